// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FileSystem.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// A new logo at each boot, done by Windows 95's own real-mode DOS: the boot drive gets a
// folder \ZEPHLOGO with the entries' logos numbered in their order, NEXT.BAT that puts the
// next entry's logos in place and moves a marker file on (NEXT.001, NEXT.002, ... and back to
// NEXT.001), a record of ours, and AUTOEXEC.BAT one line that calls NEXT.BAT. These are the
// rules on bytes alone; core/RotationPlan.h reads and writes the files.

inline const QString RotationFolderName = QStringLiteral("ZEPHLOGO");
inline const QString NextBatchName = QStringLiteral("NEXT.BAT");
inline const QString RotationRecordName = QStringLiteral("ROTATION.JSN");
inline constexpr qint64 MaxRotationRecordSize = 64 * 1024;
// The markers NEXT.001 to NEXT.999.
inline constexpr int MaxRotationPositions = 999;
// Larger than any AUTOEXEC.BAT that is a batch file.
inline constexpr qint64 MaxAutoexecSize = 256 * 1024;

// "C:\ZEPHLOGO", and a file in it.
QString rotationFolder(QChar drive);
QString rotationFile(QChar drive, const QString& name);
// The copy of a kind's logo for the entry at a position (1-based): LOGO001.SYS, LOGOW001.SYS,
// LOGOS001.SYS.
QString rotationDataName(int position, int kind);
// The marker that says which position comes next: NEXT.001; NEXT.000 before the first start.
QString rotationMarkerName(int position);
// A name that a rotation of ours puts in its folder.
bool isRotationFileName(const QString& name);
// The position the one marker among the names says comes next (0: the first start after
// install); nothing when there is no marker, more than one, or one past the count.
std::optional<int> rotationNext(const QStringList& names, int count);

struct RotationEntry {
    QString file;                // the catalogue file it came from ("cntlv03.dat")
    std::array<bool, 3> kinds{}; // the logos it has
};

struct Rotation {
    QChar drive;               // the boot drive, as DOS names it
    QString windowsDir;        // as DOS names it ("C:\WINDOWS"); empty when unknown
    bool autoexecMade = false; // there was no AUTOEXEC.BAT before
    QList<RotationEntry> entries;
    // The entries (1-based) in the order of the starts; empty: each once, in their order.
    QList<int> order;
};

// The entry of each start's position: the order, or each entry once.
QList<int> rotationPositions(const Rotation& rotation);
// The entries once in their order, then further shuffles of them, as many as the marker names
// allow (999 positions) and new orders there are: no order twice, no entry twice in a row,
// neither at a seam nor where the last position comes round to the first.
QList<int> rotationOrder(int count, QRandomGenerator& generator);

// The record kept in the folder, and the rotation it holds; nothing for any file that is not
// a record of ours.
QByteArray rotationRecord(const Rotation& rotation);
std::optional<Rotation> readRotationRecord(const QByteArray& bytes);

// NEXT.BAT for the rotation. Each line runs silently (a leading @, output to NUL) and only
// where its file is there; a logo that is read-only, hidden or system (`kept`, per kind) is
// freed by the Windows directory's ATTRIB.EXE for the copy and given its attributes back.
// Nothing, with `why`, when a path cannot be written in a DOS batch line.
std::optional<QByteArray> nextBatch(const Rotation& rotation, const std::array<DosAttributes, 3>& kept,
                                    QString* why = nullptr);

// The line of ours in AUTOEXEC.BAT, without its line end.
QByteArray rotationLine(QChar drive);

// Text a DOS batch file may hold: any byte but NUL up to the end-of-file mark, up to which
// DOS reads.
bool isPlainText(const QByteArray& bytes);

struct AutoexecEdit {
    enum Verdict { Done, NotText, ChangedLine };
    Verdict verdict = Done;
    QByteArray bytes;     // the file after the edit
    bool hadLine = false; // our line was there
    int changedLine = 0;  // 1-based: a line that calls NEXT.BAT and is not ours as we wrote it
    QByteArray changedText;
};
// Our line first in the file (made when there is none), CR LF; the rest byte for byte. A file
// that has it already stays as it is.
AutoexecEdit addRotationLine(const std::optional<QByteArray>& file, QChar drive);
// Every line of ours taken out, with its line end; nothing else changes.
AutoexecEdit removeRotationLine(const QByteArray& file, QChar drive);

// The room, in bytes of whole clusters, that the boots of the rotation need beyond what the
// logos in place take now: each COPY frees the logo it replaces first, so a logo that is not
// there yet (a fresh Windows 95 has no LOGO.SYS) or a larger one takes more. Per position,
// the size of each kind's copy (-1: the entry has none); per kind, the logo's size now (-1:
// none there).
qint64 bootRoom(const QList<std::array<qint64, 3>>& entries, const std::array<qint64, 3>& installed,
                qint64 cluster);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FileSystem.h"
#include "core/Rotation.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

// The rotation on a disk, through the file interface: what the boot drive holds of one, the
// plan of an install built from the catalogue and the disk before a byte is written, and the
// steps of install and remove. Each step says what it did or why it failed; the command tells
// the user.

// What the boot drive holds of a rotation.
struct RotationDisk {
    QChar drive;
    bool ready = false;    // the boot drive could be read
    bool folder = false;   // \ZEPHLOGO is a folder there
    bool inTheWay = false; // \ZEPHLOGO is a file
    QStringList files;     // the folder's files
    QStringList foreign;   // files and folders in it that are none of ours
    QStringList names;     // all its files and folders
    std::optional<Rotation> record;
    bool recordBroken = false; // a record file that is none of ours
    std::optional<int> next;
    std::optional<QByteArray> autoexec;
    bool autoexecTooLarge = false;
    AutoexecEdit scan;       // AUTOEXEC.BAT with our line taken out
    bool logoHidden = false; // MSDOS.SYS has Logo=0
    std::optional<FileSystem::Space> space;
    qint64 bootRoom = 0; // what the boots still need, with the rotation's files as they are
    QStringList unfreed; // logos made read-only, hidden or system since, which NEXT.BAT leaves so

    // Ours only by our own record: a folder of that name without one, empty or not, is the
    // user's, whatever its files are called.
    bool ours() const { return folder && record.has_value(); }
    // AUTOEXEC.BAT is there and no batch file we may edit.
    bool autoexecUnreadable() const
    {
        return autoexec && (autoexecTooLarge || scan.verdict == AutoexecEdit::NotText);
    }
    // Set up and called at boot.
    bool setUp() const
    {
        return record && files.contains(NextBatchName, Qt::CaseInsensitive) && scan.hadLine;
    }
    // The boots need more room than the drive has.
    bool shortOfRoom() const { return ours() && space && space->freeBytes < bootRoom; }
};
// Only a drive that is ready is read.
RotationDisk readRotationDisk(const FileSystem& fs, QChar drive);

// What keeps a rotation from working, the first of them that holds.
enum class RotationProblem { None, NotReady, ChangedLine, NotOurs, NoLine, NoMarker, LineWithoutFolder };
RotationProblem rotationProblem(const RotationDisk& disk);

// "C:\AUTOEXEC.BAT"
QString autoexecPath(QChar drive);

// A catalogue entry (1-based) with its data of the kinds asked for.
struct RotationChoice {
    int entry = 0;
    std::array<QByteArray, 3> data;
    std::array<bool, 3> has{};
};
struct RotationChoices {
    QList<RotationChoice> taken;   // shuffled
    int lacking = 0;               // an entry named that has none of the kinds: nothing is taken
    std::array<bool, 3> rotated{}; // the kinds some entry has
};
// The entries named, or the whole catalogue when none is, each with the data of the kinds it
// has; a shuffled order, the same for a generator's seed.
RotationChoices chooseRotationEntries(const FileSystem& fs, const QList<int>& named,
                                      const std::array<bool, 3>& kinds, QRandomGenerator& generator);

// An install worked out before the first byte is written.
struct RotationPlan {
    enum Refusal {
        Ready,
        InTheWay,
        NotOurs,
        Foreign,
        NotText,
        ChangedLine,
        ReadOnlyAutoexec,
        NoBatch,
        NoRoom
    };
    Refusal refusal = Ready;
    QString why; // NoBatch: why NEXT.BAT cannot be written
    RotationDisk disk;
    QList<RotationChoice> taken;
    std::array<bool, 3> rotated{};
    Rotation rotation;
    AutoexecEdit edit; // AUTOEXEC.BAT with our line
    QByteArray batch;
    QByteArray record;
    // In whole clusters: the rotation's files, and what its boots copy into place.
    qint64 filesRoom = 0;
    qint64 bootsRoom = 0;
    qint64 freeBytes = 0;
};
RotationPlan planRotation(const FileSystem& fs, QChar drive, const QString& windowsDir,
                          const RotationChoices& choices, QRandomGenerator& generator);

// The backup of a kind, as install takes it: only where none is, never over one.
struct RotationBackup {
    enum Result { NotRotated, Kept, NoLogo, Taken, KeptThere, Failed };
    Result result = NotRotated;
    QString backup; // where it is or was to go; empty when no place could be found
    QString because;
};
RotationBackup takeRotationBackup(FileSystem& fs, int kind, bool rotated);

// The rotation's files, then AUTOEXEC.BAT last: a boot calls nothing until all is in place.
struct RotationWrite {
    enum Step { Written, MakeFolder, WriteFile, RemoveFile };
    Step failed = Written;
    QString path;
    QString because;
    bool stopped = false;  // a signal asked to stop before the step
    bool tookBack = false; // the run made the folder, and what it wrote has gone again
    QString autoexec;      // "kept", "added" or "made"
};
RotationWrite writeRotation(FileSystem& fs, const RotationPlan& plan);

// Remove: AUTOEXEC.BAT first, then the folder, NEXT.BAT first and the record last.
struct RotationAutoexecUndo {
    QString result = QStringLiteral("untouched"); // "deleted", "restored"
    bool failed = false;
    QString because;
};
RotationAutoexecUndo undoRotationAutoexec(FileSystem& fs, const RotationDisk& disk);
struct RotationFolderUndo {
    QList<std::pair<QString, QString>> unremoved; // a file that could not be removed, and why
    bool removed = false;                         // the folder has gone
    QString because;                              // why the folder stays
    bool recordBack = false;                      // emptied but not removed, and the record put back
};
RotationFolderUndo removeRotationFolder(FileSystem& fs, const RotationDisk& disk);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FileSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// One program directory serves many disks. The three backups in the program directory belong
// to the one disk its record (disk.jsn) names; every other disk's backups are kept in a folder
// of their own (disks\1, disks\2, ...) beside a record naming that disk. A record is written
// before any backup is put beside it and names one disk for good, so that no backup is ever
// beside a record of another disk. Backups in the program directory without a record were
// made before backups were kept per disk: they belong to no known disk.

inline const QString DiskRecordName = QStringLiteral("disk.jsn");
inline const QString DiskFoldersName = QStringLiteral("disks");
inline constexpr qint64 MaxDiskRecordSize = 64 * 1024;

// How a recorded disk compares with the disk a drive is now. A disk image is the file at its
// path with the same FAT serial and label; one at another path is the same disk moved only when
// nothing is left at the recorded path (a copy beside the original is another disk). A folder
// is its path, or the same folder moved on its host volume.
enum class DiskMatch { Same, Moved, Other };
DiskMatch matchDisk(const DiskIdentity& recorded, const DiskIdentity& now, bool recordedPathExists);

QByteArray diskRecord(const DiskIdentity& disk);
// Nothing for anything that is not a record of ours.
std::optional<DiskIdentity> readDiskRecord(const QByteArray& bytes);

// The disk for the user: "disk image /home/me/a.img (FAT serial 1234-ABCD, label WIN95)".
QString describeDisk(const DiskIdentity& disk);

// A folder of backups.
struct BackupPlace {
    QString folder;                   // the program directory, or one of its disk folders
    std::optional<DiskIdentity> disk; // its record; nothing when there is none
    bool main = false;                // the program directory itself
    bool unreadable = false;          // it has a record that cannot be read as ours
    QString file(int kind) const;
};
// The program directory first, then its disk folders in number order.
QList<BackupPlace> backupPlaces();

// What the program directory holds for the disk that one kind's logo is on now.
struct DiskBackups {
    std::optional<DiskIdentity> disk; // that disk; nothing when it cannot be told
    QString why;                      // why not
    std::optional<BackupPlace> own;   // where this disk's backups are kept, if anywhere yet
    bool moved = false;               // its record names the disk at another path
    QString ownFile;                  // this disk's backup of the kind, when it can be opened
    QString unrecorded;               // a backup of the kind that records no disk
    QList<BackupPlace> others;        // other disks' places that hold a backup of the kind
    QString unreadable;               // a record that cannot be read: whose its backups are is not known
};
// The drive the kind's logo is on: the boot drive's for all when no Windows directory is known.
std::optional<QChar> logoDrive(int kind);
DiskBackups diskBackups(int kind);

// A moved disk's record is given its new path, so that a disk put at the old one later is not
// taken for it. Were the write lost, the old record still names this disk.
void followMovedDisk(const DiskBackups& found);

// Where the kind's backup of this disk is, or would go as far as can be told before it is
// taken: its place's file, the program directory's while that is nobody's; else empty.
QString backupFileFor(const DiskBackups& found, int kind);

// Where the backup of the kind for the disk it is on now goes: that disk's place, made with
// its record first when it has none. Nothing, with why, when the disk cannot be told, a record
// cannot be read (the disk's own place might be the one behind it), or the place cannot be made. A moved
// disk's record is rewritten with its new path.
std::optional<QString> backupDestination(int kind, QString* why, bool* moved = nullptr);

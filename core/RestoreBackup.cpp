// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RestoreBackup.h"

#include "core/Backups.h"
#include "core/FileSystem.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

RestoreOutcome RestoreBackup(int kind, const RestoreSource& source, QString* why)
{
    // Only the start-up logo can do without the directory, as it goes to the boot drive's root.
    if (kind != StartUpLogo && shared().WindowsDir.isEmpty())
        return RestoreOutcome::NoWindowsDirectory;
    FileSystem& fs = fileSystem();
    const QString target = installedLogoPath(kind);
    // Settled before any disk is asked about. `why` is left alone, since nothing went wrong.
    if (fs.isSameFile(source.file, target))
        return RestoreOutcome::BackupIsInstalled;
    // Asked again now: the drive may have become another disk since the backup was chosen.
    const DiskBackups found = diskBackups(kind);
    if (!found.disk) {
        if (why)
            *why = found.why;
        return RestoreOutcome::UnknownDisk;
    }
    // Names are compared without regard to case, as DOS does. The test for an empty ownFile keeps
    // an empty source from passing as the disk's own backup.
    const bool own = !found.ownFile.isEmpty() && found.ownFile.compare(source.file, Qt::CaseInsensitive) == 0;
    if (!own) {
        // Looked through before source.unrecorded is considered: the user's consent covers a
        // backup without a record, not one known to be from another disk.
        for (const BackupPlace& other : found.others) {
            if (other.file(kind).compare(source.file, Qt::CaseInsensitive) != 0)
                continue;
            if (why)
                *why =
                    Message(QStringLiteral(
                                "the backup %1 was taken from %2, not from %3, the disk of %4: it is not put "
                                "onto another disk"),
                            QStringLiteral(
                                "ﾊﾞｯｸｱｯﾌﾟ %1 は %2 から取ったもので、%4 のある %3 のものではありません。"
                                "他のディスクには回復しません。"))
                        .arg(source.file, describeDisk(*other.disk), describeDisk(*found.disk), target);
            return RestoreOutcome::OtherDisk;
        }
        const bool unrecorded = found.unrecorded.compare(source.file, Qt::CaseInsensitive) == 0;
        // Refused only while the user has not been asked; with source.unrecorded set, the copy
        // below goes ahead.
        if (unrecorded && !source.unrecorded) {
            if (why)
                *why = Message(QStringLiteral("the backup %1 records no disk it was taken from: it may not "
                                              "be %2's"),
                               QStringLiteral("ﾊﾞｯｸｱｯﾌﾟ %1 にはどのディスクから取ったかの記録がありません。"
                                              "%2 のものとは限りません。"))
                           .arg(source.file, describeDisk(*found.disk));
            return RestoreOutcome::Unrecorded;
        }
    }
    if (!fs.copyFile(source.file, target, why))
        return RestoreOutcome::Failed;
    // Only after a copy that succeeded, and only for this disk's own backup: an unrecorded one
    // that was allowed is restored without this step.
    if (own)
        followMovedDisk(found);
    return RestoreOutcome::Restored;
}

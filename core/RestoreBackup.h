// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Restored; the backup is the installed logo itself (the program in the boot drive's root or
// the Windows directory), nothing done; no Windows directory, where the shut-down logos would
// have no place but the current drive's root; the backup is another disk's; it records no disk
// and that was not allowed; the disk the logo is on cannot be told; the copy failed.
enum class RestoreOutcome {
    Restored,
    BackupIsInstalled,
    NoWindowsDirectory,
    OtherDisk,
    Unrecorded,
    UnknownDisk,
    Failed
};

struct RestoreSource {
    QString file;            // the backup
    bool unrecorded = false; // it may record no disk: the user was asked
};

// Copies the backup over the kind's installed logo, only onto the disk it was taken from.
// `why` says why not, naming both disks for another disk's backup.
RestoreOutcome RestoreBackup(int kind, const RestoreSource& source, QString* why = nullptr);

#pragma once

#include <QString>

enum class RestoreOutcome { Restored, BackupIsInstalled, NoWindowsDirectory, Failed };

// Copies the kind's backup from the program directory over the installed logo. With the
// program in the boot drive's root or the Windows directory the backup is the installed logo
// itself, and nothing is done; nor without a Windows directory, where the shut-down logos would
// have no place but the current drive's root.
RestoreOutcome RestoreBackup(int kind, QString* why = nullptr);

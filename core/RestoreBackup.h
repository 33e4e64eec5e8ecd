#pragma once

#include <QString>

enum class RestoreOutcome { Restored, BackupIsInstalled, Failed };

// Copies the kind's backup from the program directory over the installed logo. With the
// program in the boot drive's root or the Windows directory the backup is the installed logo
// itself, and nothing is done.
RestoreOutcome RestoreBackup(int kind, QString* why = nullptr);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StartUp.h"

#include "core/Backups.h"
#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"

void SettleSettings(bool readDrives)
{
    if (readDrives)
        GetWindowsDir();
    // Last, so that C replaces whatever drive the settings named. Other machine types keep theirs.
    if (shared().isDosV())
        shared().setBootDrive(QStringLiteral("C"));
}

void TidyWorkFiles(bool onDrives)
{
    FileSystem& fs = fileSystem();
    fs.tidyWorkFiles(fs.programDirectory());
    if (!onDrives)
        return;
    // Other disks' backups are written in folders of their own.
    for (const BackupPlace& place : backupPlaces()) {
        if (!place.main)
            fs.tidyWorkFiles(place.folder);
    }
    fs.tidyWorkFiles(shared().BootDrive + QStringLiteral(":\\"));
    // The directory may still be unknown; an empty path is not passed on.
    if (!shared().WindowsDir.isEmpty())
        fs.tidyWorkFiles(shared().WindowsDir);
}

StartUpPath StartUp(const StartUpWindows& windows)
{
    // The settings come first: SettleSettings goes by MachineType, and TidyWorkFiles by the
    // BootDrive and WindowsDir that are settled by then. A first run and a wrong format return
    // before both.
    switch (ReadSettings()) {
    case ReadOutcome::NotOpened:
        windows.openEnvironment();
        return StartUpPath::FirstRun;
    case ReadOutcome::WrongFormat:
        return StartUpPath::WrongFormat;
    case ReadOutcome::Read:
        break;
    }
    SettleSettings();
    TidyWorkFiles();
    windows.openMain();
    return StartUpPath::Main;
}

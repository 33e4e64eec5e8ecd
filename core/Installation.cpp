// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"

#include "core/Backups.h"
#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/Interruption.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

#include <QHash>

// Works out the files for each logo kind and carries out an installation, one kind at a time.
// InstallLogos first notes why a drive involved refuses writing, then takes each kind through the
// optional backup and the copy of its data file. A kind that fails has its outcome set and the
// loop moves on, so an earlier kind's new logo stays when a later one fails.
std::array<QString, 3> dataFiles(const QString& catalogueFile)
{
    const QString programDir = fileSystem().programDirectory();
    std::array<QString, 3> files;
    for (int kind : LogoKinds)
        files[kind] = joinDir(programDir, dataFileName(kind, shared().MachineType, catalogueFile));
    return files;
}

InstallFiles installFiles(const QString& catalogueFile)
{
    InstallFiles files;
    files.data = dataFiles(catalogueFile);
    for (int kind : LogoKinds) {
        files.installed[kind] = installedLogoPath(kind);
        files.backup[kind] = backupFileFor(diskBackups(kind), kind);
    }
    return files;
}

std::array<InstallOutcome, 3>
InstallLogos(const QString& catalogueFile, const InstallRequest& request,
             const std::function<void(int kind, const QString& why)>& reportFailure)
{
    // The data and installed paths are fixed here for the whole run; the backup path is not used,
    // since backupDestination works it out afresh just before each backup.
    const InstallFiles files = installFiles(catalogueFile);
    FileSystem& fs = fileSystem();
    std::array<InstallOutcome, 3> outcome{};
    // Why each drive cannot be written, looked at once: a disk that another program holds is
    // still read, and no backup is taken of it while it may be read half-written.
    QHash<QChar, QString> unwritable;
    for (int kind : LogoKinds) {
        if (!request.change[kind] || !hasDriveLetter(files.installed[kind]))
            continue;
        // Upper case makes c: and C: share one entry, so each drive is asked once.
        const QChar drive = files.installed[kind].at(0).toUpper();
        if (unwritable.contains(drive))
            continue;
        const FileSystem::DriveState state = fs.driveState(drive);
        // An empty reason lets the kind go on. An unreadable drive gets one too, which leaves the
        // backup or the copy to give its own error.
        unwritable.insert(drive, state.readable && !state.writable ? state.why : QString());
    }
    for (int kind : LogoKinds) {
        if (!request.change[kind])
            continue;
        if (stopRequested()) {
            outcome[kind] = InstallOutcome::Stopped;
            continue;
        }
        QString why;
        if (hasDriveLetter(files.installed[kind])) {
            why = unwritable.value(files.installed[kind].at(0).toUpper());
            if (!why.isEmpty()) {
                outcome[kind] = InstallOutcome::Failed;
                reportFailure(kind, why);
                continue;
            }
        }
        // Created stands for no obstacle here, so a kind without a requested backup passes both
        // backup checks below and goes on to the copy.
        CreateResult backup = CreateResult::Created;
        if (request.backup[kind]) {
            // This disk's own backup, wherever another disk's of the kind may be.
            const std::optional<QString> destination = backupDestination(kind, &why);
            // Without a destination, why already holds the reason from backupDestination, which
            // the Failed branch reports.
            backup = destination ? fs.copyToNewFile(files.installed[kind], *destination, &why)
                                 : CreateResult::Failed;
        }
        if (backup == CreateResult::Existed) {
            // Made by another window or run since the dialog looked. It stays; without a
            // backup of its own the logo installed now must stay too.
            outcome[kind] = InstallOutcome::BackupAppeared;
            reportFailure(kind,
                          Message(QStringLiteral("a backup %1 was made meanwhile: it was kept, and this logo "
                                                 "was left as it is"),
                                  QStringLiteral("その間にﾊﾞｯｸｱｯﾌﾟ %1 が作られていました。そのﾊﾞｯｸｱｯﾌﾟを"
                                                 "残し、このロゴは変更しませんでした。"))
                              .arg(logoFileName(kind)));
            continue;
        }
        if (backup == CreateResult::Failed) {
            outcome[kind] = InstallOutcome::BackupFailed;
            reportFailure(kind, why);
            continue;
        }
        // A stop requested during the backup is caught here: the new backup stays, and the
        // installed logo is left untouched.
        if (stopRequested()) {
            outcome[kind] = InstallOutcome::Stopped;
            continue;
        }
        const bool ok = fs.copyFile(files.data[kind], files.installed[kind], &why);
        outcome[kind] = ok ? InstallOutcome::Installed : InstallOutcome::Failed;
        if (!ok)
            reportFailure(kind, why);
    }
    return outcome;
}

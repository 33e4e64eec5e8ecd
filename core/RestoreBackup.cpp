/*
 * Copies one kind's backup over its installed logo, once the cases with no place for it or nothing
 * to copy are ruled out.
 */
#include "core/RestoreBackup.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

RestoreOutcome RestoreBackup(int kind, QString* why)
{
    if (kind != StartUpLogo && shared().WindowsDir.isEmpty())
        return RestoreOutcome::NoWindowsDirectory;
    FileSystem& fs = fileSystem();
    const QString source = backupPath(kind, fs.programDirectory());
    const QString target = installedLogoPath(kind);
    // Checked before the copy, which would otherwise have one file as source and target.
    if (fs.isSameFile(source, target))
        return RestoreOutcome::BackupIsInstalled;
    return fs.copyFile(source, target, why) ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}

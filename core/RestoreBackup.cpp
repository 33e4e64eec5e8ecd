#include "core/RestoreBackup.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"

RestoreOutcome RestoreBackup(int kind, QString* why)
{
    FileSystem& fs = fileSystem();
    const QString source = backupPath(kind, fs.programDirectory());
    const QString target = installedLogoPath(kind);
    if (fs.isSameFile(source, target))
        return RestoreOutcome::BackupIsInstalled;
    return fs.copyFile(source, target, why) ? RestoreOutcome::Restored : RestoreOutcome::Failed;
}

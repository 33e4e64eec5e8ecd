#include "core/Installation.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"

InstallFiles installFiles(const QString& catalogueFile)
{
    const SharedState& s = shared();
    const QString programDir = fileSystem().programDirectory();
    InstallFiles files;
    for (int kind : LogoKinds) {
        files.data[kind] = joinDir(programDir, dataFileName(kind, s.MachineType, catalogueFile));
        files.installed[kind] = installedLogoPath(kind);
        files.backup[kind] = backupPath(kind, programDir);
    }
    return files;
}

void InstallLogos(const QString& catalogueFile, const InstallRequest& request,
                  const std::function<void(int kind, const QString& why)>& reportFailure)
{
    const InstallFiles files = installFiles(catalogueFile);
    FileSystem& fs = fileSystem();
    for (int kind : LogoKinds) {
        if (!request.change[kind])
            continue;
        QString why;
        // A backup that appeared since the dialog looked (another window's) is the older one:
        // it stays, and this one is not taken.
        const bool backedUp =
            !request.backup[kind] ||
            fs.copyToNewFile(files.installed[kind], files.backup[kind], &why) != CreateResult::Failed;
        const bool ok = backedUp && fs.copyFile(files.data[kind], files.installed[kind], &why);
        if (!ok)
            reportFailure(kind, why);
    }
}

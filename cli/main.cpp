#include "cli/Cli.h"
#include "hostfs/DiskImage.h"
#include "hostfs/DriveMap.h"
#include "hostfs/FatImageVolume.h"
#include "hostfs/HostFileSystem.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The drives as the windows find them; absolute, for the run moves to the program directory.
    const DriveMap drives(QFileInfo(DriveMap::defaultDosdevices()).absoluteFilePath());
    std::unique_ptr<HostFileSystem> files;

    CliHost host;
    host.defaultProgramDir = QCoreApplication::applicationDirPath();
    host.openFiles = [&](const QString& programDir) {
        files = std::make_unique<HostFileSystem>(drives, programDir);
        setFileSystem(files.get());
    };
    host.imageInUse = [&](QChar drive) {
        const std::unique_ptr<Volume> volume = drives.volume(drive);
        const auto* image = dynamic_cast<const FatImageVolume*>(volume.get());
        return image && imageInUseByOthers(image->location().image) ? image->location().image : QString();
    };
    const int status = Cli(host).run(QCoreApplication::arguments());
    setFileSystem(nullptr);
    return status;
}

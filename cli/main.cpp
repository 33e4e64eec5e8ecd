#include "cli/Cli.h"
#include "hostfs/HostFileSystem.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The drives as the windows find them; absolute, for the run moves to the program directory.
    DriveMap drives(QFileInfo(DriveMap::defaultDosdevices()).absoluteFilePath());
    drives.followLinksInto(DriveMap::defaultShippedFolder());
    std::unique_ptr<HostFileSystem> files;

    CliHost host;
    host.defaultProgramDir = HostFileSystem::defaultProgramHostDir();
    host.openFiles = [&](const QString& programDir, const QList<GivenDrive>& given) {
        DriveMap map = drives;
        for (const GivenDrive& drive : given)
            map.give(drive.letter, drive.target);
        files = std::make_unique<HostFileSystem>(map, programDir);
        setFileSystem(files.get());
    };
    const int status = Cli(host).run(QCoreApplication::arguments());
    setFileSystem(nullptr);
    return status;
}

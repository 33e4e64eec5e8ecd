// Runs one installation of catalogue entry cntlv01.dat with backups, for the kill tests:
// crash_installer DOSDEVICES PROGRAM-DIR [--no-backups]
#include "core/Installation.h"
#include "core/SharedState.h"
#include "hostfs/HostFileSystem.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    const bool backups = argc == 3;
    QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
    HostFileSystem files(DriveMap(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]));
    setFileSystem(&files);
    shared().MachineType = 1;
    shared().setBootDrive(QStringLiteral("C"));
    shared().WindowsDir = QStringLiteral("C:\\WINDOWS");
    int failures = 0;
    InstallLogos(QStringLiteral("cntlv01.dat"), {{true, true, true}, {backups, backups, backups}},
                 [&](int, const QString&) { ++failures; });
    return failures;
}

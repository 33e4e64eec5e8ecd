// Runs one file operation of the program on a prepared world, for the kill tests:
// crash_installer DOSDEVICES PROGRAM-DIR OPERATION
// OPERATION: install, install-no-backups, restore, delete, settings, or start-up (the tidying
// a start does).
#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString operation = QString::fromLocal8Bit(argv[3]);
    QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
    HostFileSystem files(DriveMap(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]));
    setFileSystem(&files);
    shared().MachineType = 1;
    shared().setBootDrive(QStringLiteral("C"));
    shared().WindowsDir = QStringLiteral("C:\\WINDOWS");
    int failures = 0;
    if (operation.startsWith(QStringLiteral("install"))) {
        const bool backups = operation == QStringLiteral("install");
        InstallLogos(QStringLiteral("cntlv01.dat"), {{true, true, true}, {backups, backups, backups}},
                     [&](int, const QString&) { ++failures; });
    } else if (operation == QStringLiteral("restore") || operation == QStringLiteral("delete")) {
        const QString programDir = files.programDirectory();
        for (int kind : LogoKinds) {
            const QString backup = backupPath(kind, programDir);
            const bool ok = operation == QStringLiteral("restore")
                                ? files.copyFile(backup, installedLogoPath(kind))
                                : files.removeFile(backup);
            failures += ok ? 0 : 1;
        }
    } else if (operation == QStringLiteral("settings")) {
        failures += WriteSettings() ? 0 : 1;
    } else if (operation == QStringLiteral("start-up")) {
        TidyWorkFiles();
    } else {
        return 2;
    }
    return failures;
}

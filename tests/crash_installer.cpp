// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one file operation of the program on a prepared world, for the kill tests:
// crash_installer DOSDEVICES PROGRAM-DIR OPERATION
// OPERATION: install, install-no-backups, restore, delete, settings, or start-up (the tidying
// a start does).
// crash_installer late-tool CONTAINER OFFSET
// exports the container and dies at once, leaving a tool that is still starting: a child that
// holds only the export's O_PATH descriptor and the lease it was forked with, and only later
// opens the raw data through it and writes "late tool" at OFFSET.
#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/containers/DiskTrust.h"
#include "hostfs/containers/QemuExport.h"
#include "hostfs/process/ToolRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {
int lateTool(const QString& container, off_t offset)
{
    const DiskVetting v = vetDisk(QFileInfo(container).canonicalFilePath(), QDeadlineTimer(20000));
    if (!v.chain)
        return 3;
    QemuExport::Started s = QemuExport::start(*v.chain, QDeadlineTimer(20000));
    if (!s)
        return 4;
    const int pathFd = (*s)->rawPathFd();
    // Taken as the program takes it for each tool it starts, and handed on by the fork.
    if (ToolRunner::takeLease((*s)->leaseFd()) < 0)
        return 5;
    if (::fork() == 0) {
        // Long enough for the guard to see the program gone and look for tools.
        ::usleep(600000);
        const QByteArray through = "/dev/fd/" + QByteArray::number(pathFd);
        const int fd = ::open(through.constData(), O_RDWR);
        const char words[] = "late tool";
        const bool wrote =
            fd >= 0 && ::pwrite(fd, words, sizeof words - 1, offset) == sizeof words - 1 && ::fsync(fd) == 0;
        ::_exit(wrote ? 0 : 1);
    }
    // Dead as a killed program is: nothing is said to the guard.
    ::_exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "late-tool")
        return lateTool(QString::fromLocal8Bit(argv[2]), off_t(QByteArray(argv[3]).toLongLong()));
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "core/Interruption.h"
#include "hostfs/HostFileSystem.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The first signal asks the work to stop between two files; a second ends the run at once,
// which leaves at worst a work file that the next run tidies.
extern "C" void stopSignal(int signal)
{
    if (stopRequested() != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    requestStop(signal);
}

// A closed standard stream gets /dev/null in its place, so that no file opened later takes
// its number and the output lands in it. Whether standard output was closed.
bool holdStandardStreams()
{
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        outputClosed = outputClosed || fd == 1;
    }
    return outputClosed;
}
} // namespace

int main(int argc, char** argv)
{
    const bool outputClosed = holdStandardStreams();
    struct sigaction stop {};
    stop.sa_handler = stopSignal;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    QCoreApplication app(argc, argv);
    // The drives as the windows find them; absolute, for the run moves to the program directory.
    DriveMap drives(QFileInfo(DriveMap::defaultDosdevices()).absoluteFilePath());
    drives.followLinksInto(DriveMap::defaultShippedFolder());
    std::unique_ptr<HostFileSystem> files;

    CliHost host;
    host.defaultProgramDir = HostFileSystem::defaultProgramHostDir();
    host.unusableProgramDir = unusableProgramFolder;
    host.outputClosed = outputClosed;
    host.outputTerminal = ::isatty(1) == 1;
    host.errorsTerminal = ::isatty(2) == 1;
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

/*
 * Builds a map of DOS drives, wraps it in a file system and makes that global. Start-up then runs
 * with two ways to open a window, one of which reaches Form1 through Form4. A settings file in the
 * wrong format ends the program with 1.
 */
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/OffThread.h"
#include "ui/Icon.h"
#include "ui/Services.h"
#include "ui/Toolkit.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM4/Form4.h"

#include <QApplication>
#include <QCursor>

#include <cstdio>
#include <utility>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const FontDatabaseWarmUp fonts;
    applyLookAndFeel();
    QApplication::setWindowIcon(programIcon());
    DriveMap drives(DriveMap::defaultDosdevices());
    drives.followLinksInto(DriveMap::defaultShippedFolder());
    HostFileSystem files(std::move(drives), HostFileSystem::defaultProgramHostDir());
    setFileSystem(&files);
    // Disk image work runs in a worker while the windows wait, painting but taking no input.
    OffThread::setBusyHook([](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });

    const StartUpPath path = StartUp({[] { Form4::open([] { Form1::open(); }); }, [] { Form1::open(); }});
    if (path == StartUpPath::WrongFormat) {
        std::fputs("zephlogo: cntl.ini is not a settings file of this version\n", stderr);
        return 1;
    }
    // A quit requested before exec() has no effect on it, so an end reached during start-up must
    // bypass the loop.
    const int code = programEnded() ? programExitCode() : QApplication::exec();
    // Its readers go before the file system they read.
    delete Form1::instance();
    return code;
}

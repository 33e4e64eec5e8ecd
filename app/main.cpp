// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/process/OffThread.h"
#include "hostfs/process/ToolRunner.h"
#include "ui/Icon.h"
#include "ui/Services.h"
#include "ui/Toolkit.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM4/Form4.h"

#include <QApplication>
#include <QCursor>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when its platform plugin finds no display; say so before it tries.
bool noDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 &&
        std::strncmp(platform, "wayland", 7) != 0)
        return false;
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "Usage: zephlogo [--help] [--version]\n"
                "Installs the Windows 95 start-up and shut-down logos onto the drives of a Wine prefix\n"
                "and onto emulator disk images. The windows are in Japanese.\n"
                "From a terminal, use zephlogo-cli; see zephlogo(1).\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("zephlogo " ZEPHLOGO_VERSION "\n", stdout);
            return 0;
        }
    }
    if (noDisplay()) {
        std::fputs("zephlogo: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset): "
                   "start it from a desktop session, or use zephlogo-cli\n",
                   stderr);
        return 1;
    }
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
    const int code = programEnded() ? programExitCode() : QApplication::exec();
    // The program ends at once: what is still being read is of no use now, and its tools are
    // stopped rather than waited for, while a write goes on to its end.
    ToolRunner::stopReading();
    // Its readers go before the file system they read.
    delete Form1::instance();
    return code;
}

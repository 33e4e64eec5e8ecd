// SPDX-License-Identifier: GPL-3.0-or-later
// zephlogo-maker: makes, checks, adds, plays and exports Windows 95 logos. This program is its
// help and check, on Qt Core alone; the other commands are in its module for pictures, loaded from
// the program's own folder when one of them runs: linking libvips, Qt Gui and their 120
// libraries took 23 of the 26 ms of a --help.
#include "logo/Files.h"
#include "logo/LogoFile.h"
#include "maker/Command.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
using namespace maker;

// The end of check's line for a good logo, starting with its own comma. With 256 palette entries
// and rotation from 224 it gives ", entries 224 to 255 rotate"; a logo whose firstAnimated is 0
// and that does not rotate gets nothing.
QString animationNote(const IndexedPicture& logo)
{
    if (const std::optional<int> first = firstRotating(logo))
        return QStringLiteral(", entries %1 to %2 rotate").arg(*first).arg(logo.palette.size() - 1);
    if (logo.firstAnimated != 0)
        return QStringLiteral(", not animated (biClrImportant %1 is past the last entry)")
            .arg(logo.firstAnimated);
    return {};
}

int check(const QStringList& arguments)
{
    const Command& command = *findCommand(QStringLiteral("check"));
    const Parsed parsed = parse(command, arguments, {});
    if (parsed.exit)
        return *parsed.exit;
    const QStringList files = parsed.parser->positionalArguments();
    if (files.isEmpty())
        return usage(QStringLiteral("check needs at least one file"), &command);
    bool all = true;
    for (const QString& file : files) {
        const ReadFile read = readRegularFile(file, MaxLogoBytes);
        // A file that could not be read becomes a failed check with the read error as its reason,
        // so both kinds of failure are reported alike below.
        const CheckResult result =
            read.error.isEmpty() ? checkLogo(read.bytes) : CheckResult{false, read.error, std::nullopt};
        if (result.ok) {
            // readLogo's result is dereferenced without a test, which relies on checkLogo having
            // just accepted the same bytes.
            std::printf("%s: ok, %s logo%s\n", qPrintable(file),
                        result.series == Series::DosV ? "DOS/V" : "PC-98",
                        qPrintable(animationNote(*readLogo(read.bytes))));
        } else {
            std::printf("%s: %s\n", qPrintable(file), qPrintable(result.reason));
            // One bad file does not stop the loop: the rest are still reported, and only the exit
            // status remembers the failure.
            all = false;
        }
    }
    return all ? 0 : 1;
}

// Runs `command` in the module in the folder of this program's file, never one that the
// environment or the working directory names.
int runModule(const QString& command, const QStringList& arguments, int argc, char** argv)
{
    const char* const name = "modules/zephlogo-maker-pictures.so";
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return fail(QStringLiteral("cannot find its own program file (/proc/self/exe: %1); is /proc mounted?")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    std::string path(self, size_t(length));
    path.erase(path.rfind('/') + 1);
    path += name;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<ModuleCommand>(::dlsym(module, ModuleEntry)) : nullptr;
    if (!entry) {
        const char* why = ::dlerror();
        return fail(QStringLiteral("cannot load its part for pictures (%1): install ZEPHLOGO again")
                        .arg(QString::fromLocal8Bit(why ? why : path.c_str())));
    }
    return entry(command, arguments, argc, argv);
}
} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (arguments.isEmpty())
        return usage(QStringLiteral("no command"));
    const QString command = arguments.takeFirst();
    if (command == u"--help" || command == u"-h" || command == u"help") {
        if (!arguments.isEmpty()) {
            if (const Command* c = findCommand(arguments.first()))
                return help(*c);
            return usage(QStringLiteral("no command ") + arguments.first());
        }
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    }
    if (command == u"play")
        return runModule(command, arguments, argc, argv);
    // The image plugins' own warnings would break the one-line errors.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "zephlogo-maker: %s\n", qPrintable(message));
    });
    const std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    if (command == u"check")
        return check(arguments);
    if (command == u"convert" || command == u"add" || command == u"export")
        return runModule(command, arguments, argc, argv);
    return usage(QStringLiteral("unknown command ") + command);
}

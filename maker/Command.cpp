// SPDX-License-Identifier: GPL-3.0-or-later
#include "maker/Command.h"

#include <cstdio>

namespace maker {
namespace {
// Keeps the help of the commands in one table and turns it into usage text, and parses a command's
// options. parse prints through usage or help when the command is already done, and those two
// build their text from the same table entries that usageText lists. fail, usage and help hand
// back an exit status (1, 2 and 0) instead of ending the process, so callers must return it. Each
// text in the table ends with its own newline, because the printing code adds none.
const Command Commands[] = {
    {"check", "FILE...",
     "      Says for each file whether Windows 95 shows it as a logo, and if not, why; for a\n"
     "      start-up logo also which palette entries rotate. Exit status 0 only when all pass.\n"},
    {"convert",
     "--series dosv|pc98 --kind startup|shutting-down|shutdown\n"
     "          [--fill | --stretch] [--background COLOUR] [--animate-from N\n"
     "          [--band-colors FROM[,TO]] [--under-band]] [--force] IN OUT",
     "      Makes a logo from a picture in PNG, JPEG, GIF, BMP, TIFF, WebP, HEIC or AVIF,\n"
     "      turned upright as its EXIF orientation says and its colour profile converted to\n"
     "      sRGB. The picture is fitted into the 4:3 screen with a border (--fill: fills it,\n"
     "      cropping; --stretch: stretched over it, for a picture drawn for the whole\n"
     "      screen). --background COLOUR shows through transparent pixels and is the border\n"
     "      (black when not given). --animate-from N (DOS/V start-up): palette entries N to\n"
     "      255 rotate in a band along the bottom, and the picture keeps to the entries below\n"
     "      N and to the screen above the band (--under-band: the picture takes the whole\n"
     "      screen and the band covers its bottom). The band is a light moving in the\n"
     "      picture's brightest hue; --band-colors FROM,TO sets its two ends, --band-colors\n"
     "      COLOUR a light of that colour. A COLOUR is a name (navy) or #RRGGBB. OUT is\n"
     "      replaced only when it is a regular file you may write, and keeps its mode; a\n"
     "      symbolic link only with --force, which replaces the file it points to.\n"},
    {"add", "PROGRAM-DIR --series dosv|pc98 --title TITLE [--convert]\n          STARTUP SHUTTING SHUTDOWN",
     "      Adds a catalogue entry to a ZEPHLOGO program directory under the next free\n"
     "      number, and says what it did with each file. A logo file of the series goes in\n"
     "      byte for byte; any other picture is converted. A bitmap of a logo's size that\n"
     "      fails the check is refused with the reason, unless --convert: then it is\n"
     "      converted as a picture of the whole screen. Nothing is written on a refusal.\n"},
    {"play", "FILE", "      Plays a start-up logo as Windows 95 shows it on a 4:3 screen. Esc closes.\n"},
    {"export", "[--force] LOGO OUT",
     "      Writes the logo as Windows 95 shows it on a 4:3 screen of 640 x 480, as play\n"
     "      shows it: a start-up logo whose palette rotates as one turn of its band, 55 ms a\n"
     "      step, looping for ever; any other logo as one still picture. OUT's name says the\n"
     "      format: .png (an animated PNG), .gif or .webp (lossless). Every picture has the\n"
     "      logo's colours exactly. OUT is replaced as convert replaces it, never when it is\n"
     "      LOGO itself.\n"},
};

// The two leading spaces are the indent of the list in usageText; usage and help cut them off with
// mid(2), so "  play FILE" becomes "Usage: zephlogo-maker play FILE".
QString commandHelp(const Command& c)
{
    // One arg() call fills all three places in a single pass, so a percent sign and digit within a
    // text would be left as it is.
    return QStringLiteral("  %1 %2\n%3")
        .arg(QLatin1StringView(c.name), QLatin1StringView(c.synopsis), QLatin1StringView(c.text));
}

} // namespace

// The match is exact and case counts: "Convert" gives null. The pointer is into the static table,
// so nobody frees it.
const Command* findCommand(const QString& name)
{
    for (const Command& c : Commands) {
        if (name == QLatin1StringView(c.name))
            return &c;
    }
    return nullptr;
}

QString usageText()
{
    QString text = QStringLiteral(
        "Usage: zephlogo-maker COMMAND ...\n"
        "Makes, checks, plays and exports Windows 95 start-up and shut-down logos for ZEPHLOGO.\n"
        "zephlogo-maker COMMAND --help says more of one.\n\n");
    for (const Command& c : Commands)
        text += commandHelp(c);
    return text;
}

// The message is an argument of %s, not the format, so a percent sign in a file name prints as it
// stands.
int fail(const QString& message)
{
    std::fprintf(stderr, "zephlogo-maker: %s\n", qPrintable(message));
    return 1;
}

int usage(const QString& message, const Command* command)
{
    // With no command to blame, as for an unknown command name, the whole list follows the
    // message.
    const QString help =
        command ? QStringLiteral("Usage: zephlogo-maker ") + commandHelp(*command).mid(2) : usageText();
    std::fprintf(stderr, "zephlogo-maker: %s\n\n%s", qPrintable(message), qPrintable(help));
    return 2;
}

int help(const Command& command)
{
    std::fputs(qPrintable(QStringLiteral("Usage: zephlogo-maker ") + commandHelp(command).mid(2)), stdout);
    return 0;
}

// Takes the arguments after the command's name. Callers must return a set exit before they read
// any value. An empty exit says only that the options are known and have their values; checking
// those values and counting the files is the command's work.
Parsed parse(const Command& command, const QStringList& arguments, const QList<QCommandLineOption>& options)
{
    // QCommandLineParser cannot be copied or moved, so a pointer carries it back to the caller.
    Parsed parsed{std::make_unique<QCommandLineParser>(), std::nullopt};
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parsed.parser->addOptions(options);
    parsed.parser->addOption(helpOption);
    // Without a program name in front, the parser would skip the first real argument. parse() only
    // reports an error, where process() would end the program itself. Errors are tested first, so
    // --help beside an unknown option gives status 2.
    if (!parsed.parser->parse(QStringList{QStringLiteral("zephlogo-maker")} +
                              arguments)) // the first is the program
        parsed.exit = usage(parsed.parser->errorText(), &command);
    else if (parsed.parser->isSet(helpOption))
        parsed.exit = help(command);
    return parsed;
}

} // namespace maker

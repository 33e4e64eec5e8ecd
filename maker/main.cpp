// SPDX-License-Identifier: GPL-3.0-or-later
// zephlogo-maker: makes, checks, adds and plays Windows 95 logos.
#include "logo/AddEntry.h"
#include "logo/Convert.h"
#include "logo/Files.h"
#include "logo/LogoFile.h"
#include "maker/PlayWindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

namespace {
struct Command {
    const char* name;
    const char* synopsis; // the arguments, wrapped
    const char* text;     // what it does, indented
};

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
};

const Command* findCommand(const QString& name)
{
    for (const Command& c : Commands) {
        if (name == QLatin1StringView(c.name))
            return &c;
    }
    return nullptr;
}

QString commandHelp(const Command& c)
{
    return QStringLiteral("  %1 %2\n%3")
        .arg(QLatin1StringView(c.name), QLatin1StringView(c.synopsis), QLatin1StringView(c.text));
}

QString usageText()
{
    QString text =
        QStringLiteral("Usage: zephlogo-maker COMMAND ...\n"
                       "Makes, checks and plays Windows 95 start-up and shut-down logos for ZEPHLOGO.\n"
                       "zephlogo-maker COMMAND --help says more of one.\n\n");
    for (const Command& c : Commands)
        text += commandHelp(c);
    return text;
}

int fail(const QString& message)
{
    std::fprintf(stderr, "zephlogo-maker: %s\n", qPrintable(message));
    return 1;
}

int usage(const QString& message, const Command* command = nullptr)
{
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

// Every command's parser: its options, --help, and "--" before file names that begin with "-".
struct Parsed {
    std::unique_ptr<QCommandLineParser> parser;
    std::optional<int> exit; // set when the command is done: help shown, or a usage error
};

Parsed parse(const Command& command, const QStringList& arguments, const QList<QCommandLineOption>& options)
{
    Parsed parsed{std::make_unique<QCommandLineParser>(), std::nullopt};
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parsed.parser->addOptions(options);
    parsed.parser->addOption(helpOption);
    if (!parsed.parser->parse(QStringList{QStringLiteral("zephlogo-maker")} +
                              arguments)) // the first is the program
        parsed.exit = usage(parsed.parser->errorText(), &command);
    else if (parsed.parser->isSet(helpOption))
        parsed.exit = help(command);
    return parsed;
}

std::optional<Series> parseSeries(const QString& text)
{
    if (text == u"dosv")
        return Series::DosV;
    if (text == u"pc98")
        return Series::Pc98;
    return std::nullopt;
}

std::optional<Kind> parseKind(const QString& text)
{
    if (text == u"startup")
        return Kind::StartUp;
    if (text == u"shutting-down")
        return Kind::ShuttingDown;
    if (text == u"shutdown")
        return Kind::ShutDown;
    return std::nullopt;
}

std::optional<QColor> parseColour(const QString& text)
{
    const QColor colour = QColor::fromString(text.trimmed());
    if (!colour.isValid())
        return std::nullopt;
    return QColor(colour.rgb()); // the screen has no transparency
}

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
        const CheckResult result =
            read.error.isEmpty() ? checkLogo(read.bytes) : CheckResult{false, read.error, std::nullopt};
        if (result.ok) {
            std::printf("%s: ok, %s logo%s\n", qPrintable(file),
                        result.series == Series::DosV ? "DOS/V" : "PC-98",
                        qPrintable(animationNote(*readLogo(read.bytes))));
        } else {
            std::printf("%s: %s\n", qPrintable(file), qPrintable(result.reason));
            all = false;
        }
    }
    return all ? 0 : 1;
}

int convert(const QStringList& arguments)
{
    const Command& command = *findCommand(QStringLiteral("convert"));
    const QCommandLineOption series(QStringLiteral("series"), QString(), QStringLiteral("series"));
    const QCommandLineOption kind(QStringLiteral("kind"), QString(), QStringLiteral("kind"));
    const QCommandLineOption fill(QStringLiteral("fill"));
    const QCommandLineOption stretch(QStringLiteral("stretch"));
    const QCommandLineOption animate(QStringLiteral("animate-from"), QString(), QStringLiteral("N"));
    const QCommandLineOption background(QStringLiteral("background"), QString(), QStringLiteral("colour"));
    const QCommandLineOption bandColours(QStringLiteral("band-colors"), QString(), QStringLiteral("colours"));
    const QCommandLineOption underBand(QStringLiteral("under-band"));
    const QCommandLineOption force(QStringLiteral("force"));
    const Parsed parsed =
        parse(command, arguments,
              {series, kind, fill, stretch, animate, background, bandColours, underBand, force});
    if (parsed.exit)
        return *parsed.exit;
    const QCommandLineParser& parser = *parsed.parser;
    ConvertOptions options;
    const std::optional<Series> s = parseSeries(parser.value(series));
    const std::optional<Kind> k = parseKind(parser.value(kind));
    if (!s)
        return usage(QStringLiteral("--series must be dosv or pc98"), &command);
    if (!k)
        return usage(QStringLiteral("--kind must be startup, shutting-down or shutdown"), &command);
    if (parser.positionalArguments().size() != 2)
        return usage(QStringLiteral("convert needs IN and OUT"), &command);
    options.series = *s;
    options.kind = *k;
    if (parser.isSet(fill) && parser.isSet(stretch))
        return usage(QStringLiteral("--fill and --stretch exclude each other"), &command);
    options.fit = parser.isSet(fill) ? Fit::Fill : parser.isSet(stretch) ? Fit::Stretch : Fit::Fit;
    if (parser.isSet(background)) {
        const std::optional<QColor> colour = parseColour(parser.value(background));
        if (!colour)
            return usage(QStringLiteral("--background: not a colour: ") + parser.value(background), &command);
        options.background = *colour;
    }
    if (parser.isSet(animate)) {
        bool ok = false;
        options.animateFrom = parser.value(animate).toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--animate-from needs a number"), &command);
    } else if (parser.isSet(bandColours) || parser.isSet(underBand)) {
        return usage(QStringLiteral("--band-colors and --under-band go with --animate-from"), &command);
    }
    options.aboveBand = !parser.isSet(underBand);
    if (parser.isSet(bandColours)) {
        const QStringList parts = parser.value(bandColours).split(u',');
        std::vector<QColor> colours;
        for (const QString& part : parts) {
            if (const std::optional<QColor> colour = parseColour(part))
                colours.push_back(*colour);
        }
        if (parts.size() > 2 || colours.size() != size_t(parts.size()))
            return usage(QStringLiteral("--band-colors needs one or two colours, as navy,#80c0ff"), &command);
        // One colour: a light of it, rising from its dark shade.
        options.bandTo = colours.back();
        options.bandFrom = colours.size() == 2
                               ? colours.front()
                               : QColor::fromHsvF(colours.front().hsvHueF(), colours.front().hsvSaturationF(),
                                                  colours.front().valueF() * 0.3f);
    }
    const QString in = parser.positionalArguments().at(0);
    const QString out = parser.positionalArguments().at(1);
    const Converted converted = convertFile(in, options);
    if (!converted.logo)
        return fail(in + QStringLiteral(": ") + converted.error);
    const QString error = replaceFile(out, bmpBytes(*converted.logo), parser.isSet(force));
    if (!error.isEmpty())
        return fail(out + QStringLiteral(": ") + error);
    const IndexedPicture& logo = *converted.logo;
    if (!converted.note.isEmpty())
        std::printf("%s: %s\n", qPrintable(in), qPrintable(converted.note));
    std::fputs(qPrintable(QStringLiteral("wrote %1: a %2 logo of %3x%4 in %5 colours\n")
                              .arg(out, parser.value(kind))
                              .arg(logo.width)
                              .arg(logo.height)
                              .arg(1 << logo.bitsPerPixel)),
               stdout);
    return 0;
}

int add(const QStringList& arguments)
{
    const Command& command = *findCommand(QStringLiteral("add"));
    const QCommandLineOption series(QStringLiteral("series"), QString(), QStringLiteral("series"));
    const QCommandLineOption title(QStringLiteral("title"), QString(), QStringLiteral("title"));
    const QCommandLineOption convertOption(QStringLiteral("convert"));
    const Parsed parsed = parse(command, arguments, {series, title, convertOption});
    if (parsed.exit)
        return *parsed.exit;
    const QCommandLineParser& parser = *parsed.parser;
    const std::optional<Series> s = parseSeries(parser.value(series));
    if (!s)
        return usage(QStringLiteral("--series must be dosv or pc98"), &command);
    if (!parser.isSet(title) || parser.value(title).isEmpty())
        return usage(QStringLiteral("add needs a --title"), &command);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 4)
        return usage(QStringLiteral("add needs PROGRAM-DIR and three logos"), &command);
    AddOptions options;
    options.convertFailedLogos = parser.isSet(convertOption);
    const AddResult result = addEntry(positional.at(0), *s, parser.value(title), positional.mid(1), options);
    if (!result.ok)
        return fail(result.error);
    for (const QString& note : result.notes)
        std::printf("%s\n", qPrintable(note));
    std::printf("added %s\n", qPrintable(result.catalogueFile));
    return 0;
}

int play(int argc, char** argv, const QStringList& arguments)
{
    const Command& command = *findCommand(QStringLiteral("play"));
    const Parsed parsed = parse(command, arguments, {});
    if (parsed.exit)
        return *parsed.exit;
    const QStringList files = parsed.parser->positionalArguments();
    if (files.size() != 1)
        return usage(QStringLiteral("play needs one file"), &command);
    const ReadFile read = readRegularFile(files.first(), MaxLogoBytes);
    if (!read.error.isEmpty())
        return fail(files.first() + QStringLiteral(": ") + read.error);
    const CheckResult result = checkLogo(read.bytes);
    if (!result.ok)
        return fail(files.first() + QStringLiteral(": ") + result.reason);
    QApplication app(argc, argv);
    PlayWindow window(*readLogo(read.bytes));
    window.show();
    return QApplication::exec();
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
        return play(argc, argv, arguments);
    // The image plugins' own warnings would break the one-line errors.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "zephlogo-maker: %s\n", qPrintable(message));
    });
    const std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    if (command == u"check")
        return check(arguments);
    if (command == u"convert")
        return convert(arguments);
    if (command == u"add")
        return add(arguments);
    return usage(QStringLiteral("unknown command ") + command);
}

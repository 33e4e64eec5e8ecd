// SPDX-License-Identifier: GPL-3.0-or-later
// The module of zephlogo-maker for pictures: convert, add, play and export, on Qt Gui, Qt Widgets and
// libvips. The program loads it from its own folder for these commands only, so that its help
// and check start as fast as any Qt Core program.
#include "logo/AddEntry.h"
#include "logo/Convert.h"
#include "logo/Export.h"
#include "logo/Files.h"
#include "logo/LogoFile.h"
#include "maker/Command.h"
#include "maker/PlayWindow.h"

#include <QApplication>
#include <QScopeGuard>
#include <QThreadPool>

#include <cstdio>
#include <type_traits>

namespace {
using namespace maker;

// Runs the commands that work on pictures, from their arguments to a written file or an open
// window. The exported function at the end picks the command by name and returns its exit status.
// Each command first lets parse deal with --help and unknown options, then checks its own values
// and reports a wrong one through usage (status 2), and only then calls on logo/, whose failures
// go through fail (status 1). The small parsers return nothing for a word they do not know, which
// the caller turns into a usage error. convert and exportCommand build their whole output in
// memory and replace OUT last.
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

// Takes a name or a # form, as QColor::fromString does. Trimming lets the second colour of "navy,
// #80c0ff" through with its space.
std::optional<QColor> parseColour(const QString& text)
{
    const QColor colour = QColor::fromString(text.trimmed());
    if (!colour.isValid())
        return std::nullopt;
    // rgb() drops the alpha: #80ff0000, a half transparent red, becomes plain red, and
    // "transparent" becomes black.
    return QColor(colour.rgb()); // the screen has no transparency
}

// All usage checks come before convertFile, so a wrong command line costs no conversion and leaves
// OUT alone.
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
    // An option left out has an empty value, which matches no word, so a missing --series or
    // --kind is caught by the same test as a wrong one.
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
    // Both at once were refused above, so the order of the tests does not matter; with neither,
    // the picture is fitted with a border.
    options.fit = parser.isSet(fill) ? Fit::Fill : parser.isSet(stretch) ? Fit::Stretch : Fit::Fit;
    if (parser.isSet(background)) {
        const std::optional<QColor> colour = parseColour(parser.value(background));
        if (!colour)
            return usage(QStringLiteral("--background: not a colour: ") + parser.value(background), &command);
        options.background = *colour;
    }
    if (parser.isSet(animate)) {
        bool ok = false;
        // toInt takes the whole text or nothing: "200" gives 200, while "200x" leaves ok false.
        options.animateFrom = parser.value(animate).toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--animate-from needs a number"), &command);
    } else if (parser.isSet(bandColours) || parser.isSet(underBand)) {
        // These two only shape the rotating band, so without --animate-from they are refused
        // rather than silently ignored.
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
        // split keeps empty parts, and a part that is no colour adds nothing to colours, so the
        // counts differ when any part is bad: "navy," gives two parts but one colour. Past this
        // test colours holds one or two entries, which back() and front() below rely on.
        if (parts.size() > 2 || colours.size() != size_t(parts.size()))
            return usage(QStringLiteral("--band-colors needs one or two colours, as navy,#80c0ff"), &command);
        // One colour: a light of it, rising from its dark shade.
        options.bandTo = colours.back();
        // A single #80c0ff is the band's end; its start has the same hue and saturation, with the
        // value brought from 1.0 down to 0.3.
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
    // The first step that touches OUT, taken once the logo is complete in memory. An empty string
    // means success; errors from here name OUT, those of the conversion name IN.
    const QString error = replaceFile(out, bmpBytes(*converted.logo), parser.isSet(force));
    if (!error.isEmpty())
        return fail(out + QStringLiteral(": ") + error);
    const IndexedPicture& logo = *converted.logo;
    if (!converted.note.isEmpty())
        std::printf("%s: %s\n", qPrintable(in), qPrintable(converted.note));
    // The shift turns the depth into a number of colours: 4 bits give 16, 8 bits give 256.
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
    // isSet alone would accept a --title followed by an empty argument.
    if (!parser.isSet(title) || parser.value(title).isEmpty())
        return usage(QStringLiteral("add needs a --title"), &command);
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 4)
        return usage(QStringLiteral("add needs PROGRAM-DIR and three logos"), &command);
    AddOptions options;
    options.convertFailedLogos = parser.isSet(convertOption);
    // The count of four makes at(0) valid and leaves exactly three files after mid(1), which must
    // stay in the order start-up, shutting down, shut down.
    const AddResult result = addEntry(positional.at(0), *s, parser.value(title), positional.mid(1), options);
    if (!result.ok)
        return fail(result.error);
    for (const QString& note : result.notes)
        std::printf("%s\n", qPrintable(note));
    std::printf("added %s\n", qPrintable(result.catalogueFile));
    return 0;
}

// export is a C++ keyword, so the function cannot bear the command's bare name.
int exportCommand(const QStringList& arguments)
{
    const Command& command = *findCommand(QStringLiteral("export"));
    const QCommandLineOption force(QStringLiteral("force"));
    const Parsed parsed = parse(command, arguments, {force});
    if (parsed.exit)
        return *parsed.exit;
    const QStringList positional = parsed.parser->positionalArguments();
    if (positional.size() != 2)
        return usage(QStringLiteral("export needs LOGO and OUT"), &command);
    const QString& in = positional.at(0);
    const QString& out = positional.at(1);
    // The format comes from OUT's name alone and is settled before LOGO is read, so an unknown
    // ending is a usage error.
    const std::optional<ExportFormat> format = exportFormat(out);
    if (!format)
        return usage(QStringLiteral("OUT must be %1: %2").arg(QLatin1StringView(ExportNames), out), &command);
    const ReadFile read = readRegularFile(in, MaxLogoBytes);
    if (!read.error.isEmpty())
        return fail(in + QStringLiteral(": ") + read.error);
    const CheckResult result = checkLogo(read.bytes);
    if (!result.ok)
        return fail(in + QStringLiteral(": ") + result.reason);
    // Tested before anything is written, since the export would replace its own source. --force
    // does not lift this.
    if (sameFile(in, out))
        return fail(out + QStringLiteral(": is the logo itself; not replaced"));
    // The result is dereferenced without a test, relying on checkLogo having passed these same
    // bytes; keep the check ahead of it.
    const IndexedPicture logo = *readLogo(read.bytes);
    const Exported exported = exportLogo(logo, *format);
    if (!exported.error.isEmpty())
        return fail(out + QStringLiteral(": ") + exported.error);
    const QString error = replaceFile(out, exported.bytes, parsed.parser->isSet(force));
    if (!error.isEmpty())
        return fail(out + QStringLiteral(": ") + error);
    const int count = frameCount(logo);
    if (count == 1) {
        std::printf("wrote %s: 640x480, one still picture\n", qPrintable(out));
        return 0;
    }
    // A GIF counts in hundredths of a second.
    const int unit = *format == ExportFormat::Gif ? 10 : 1;
    // frameDelay counts in steps of unit milliseconds, so multiplying by unit brings the sum back
    // to milliseconds for either format. For example, 200 delays of 55 ms make 11000, printed as
    // 11.00 s.
    int turn = 0;
    for (int k = 0; k < count; ++k)
        turn += frameDelay(k, unit) * unit;
    std::printf("wrote %s: 640x480, %d pictures looping, a turn of %.2f s\n", qPrintable(out), count,
                turn / 1000.0);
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
    // Reading and checking come before the QApplication, so a bad file is reported without needing
    // a display.
    const ReadFile read = readRegularFile(files.first(), MaxLogoBytes);
    if (!read.error.isEmpty())
        return fail(files.first() + QStringLiteral(": ") + read.error);
    const CheckResult result = checkLogo(read.bytes);
    if (!result.ok)
        return fail(files.first() + QStringLiteral(": ") + result.reason);
    // Qt allows one application object at a time, and main makes none before it runs play. The
    // window is declared after it because a widget needs it to exist, and so is also destroyed
    // first.
    QApplication app(argc, argv);
    PlayWindow window(*readLogo(read.bytes));
    window.show();
    // Runs the window's timer and painting until it is closed; the loop's status becomes the
    // command's.
    return QApplication::exec();
}
} // namespace

// The name must equal ModuleEntry, which the program looks up with dlsym, and extern "C" keeps it
// unmangled. When the interface or the commands change, the number has to change in both places.
extern "C" Q_DECL_EXPORT int zephlogo_maker_command_2(const QString& command, const QStringList& arguments,
                                                      int argc, char** argv)
{
    // Qt hands large pictures to its global thread pool (scaling, painting, conversions), whose
    // threads would otherwise still be winding down when the program exits.
    const auto poolDone = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
    if (command == u"convert")
        return convert(arguments);
    if (command == u"add")
        return add(arguments);
    if (command == u"export")
        return exportCommand(arguments);
    // Any name not tested above runs as play, so a new command needs its own test before this
    // line.
    return play(argc, argv, arguments);
}
// The program casts the looked-up symbol to ModuleCommand, which nothing can check at run time; a
// signature that drifts apart stops the build here instead.
static_assert(std::is_same_v<decltype(&zephlogo_maker_command_2), maker::ModuleCommand>);

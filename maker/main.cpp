// zephlogo-maker: makes, checks, adds and plays Windows 95 logos.
#include "logo/AddEntry.h"
#include "logo/Convert.h"
#include "logo/LogoFile.h"
#include "maker/PlayWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <memory>

namespace {
const char Usage[] = "Usage: zephlogo-maker COMMAND ...\n"
                     "Makes, checks and plays Windows 95 start-up and shut-down logos for ZEPHLOGO.\n"
                     "\n"
                     "  check FILE...\n"
                     "      Says for each file whether Windows 95 shows it as a logo, and if not, why.\n"
                     "      Exit status 0 only when all pass.\n"
                     "  convert --series dosv|pc98 --kind startup|shutting-down|shutdown\n"
                     "          [--fill | --stretch] [--animate-from N] IN OUT\n"
                     "      Makes a logo from any picture Qt can read. The picture is fitted into the 4:3\n"
                     "      screen with a border (--fill: fills it, cropping; --stretch: stretched over it,\n"
                     "      for a picture drawn for the whole screen). --animate-from N (DOS/V start-up):\n"
                     "      palette entries N to 255 rotate in a band along the bottom; the picture keeps\n"
                     "      to entries below N.\n"
                     "  add PROGRAM-DIR --series dosv|pc98 --title TITLE STARTUP SHUTTING SHUTDOWN\n"
                     "      Adds a catalogue entry to a ZEPHLOGO program directory under the next free\n"
                     "      number. Each of the three may be a logo file or any picture.\n"
                     "  play FILE\n"
                     "      Plays a start-up logo as Windows 95 shows it. Esc closes.\n";

int fail(const QString& message)
{
    std::fprintf(stderr, "zephlogo-maker: %s\n", qPrintable(message));
    return 1;
}

int usage(const QString& message)
{
    std::fprintf(stderr, "zephlogo-maker: %s\n\n%s", qPrintable(message), Usage);
    return 2;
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

QByteArray readFile(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return {};
    }
    return f.readAll();
}

int check(const QStringList& files)
{
    if (files.isEmpty())
        return usage(QStringLiteral("check needs at least one file"));
    bool all = true;
    for (const QString& file : files) {
        QString error;
        const QByteArray bytes = readFile(file, &error);
        const CheckResult result =
            error.isEmpty() ? checkLogo(bytes) : CheckResult{false, error, std::nullopt};
        if (result.ok) {
            const bool animated = result.series == Series::DosV && quint8(bytes.at(50)) != 0;
            std::printf(
                "%s: ok, %s logo%s\n", qPrintable(file), result.series == Series::DosV ? "DOS/V" : "PC-98",
                animated ? qPrintable(QStringLiteral(", entries %1 to 255 rotate").arg(quint8(bytes.at(50))))
                         : "");
        } else {
            std::printf("%s: %s\n", qPrintable(file), qPrintable(result.reason));
            all = false;
        }
    }
    return all ? 0 : 1;
}

int convert(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption series(QStringLiteral("series"), QString(), QStringLiteral("series"));
    const QCommandLineOption kind(QStringLiteral("kind"), QString(), QStringLiteral("kind"));
    const QCommandLineOption fill(QStringLiteral("fill"));
    const QCommandLineOption stretch(QStringLiteral("stretch"));
    const QCommandLineOption animate(QStringLiteral("animate-from"), QString(), QStringLiteral("N"));
    parser.addOptions({series, kind, fill, stretch, animate});
    if (!parser.parse(QStringList{QStringLiteral("zephlogo-maker")} + arguments)) // the first is the program
        return usage(parser.errorText());
    ConvertOptions options;
    const std::optional<Series> s = parseSeries(parser.value(series));
    const std::optional<Kind> k = parseKind(parser.value(kind));
    if (!s)
        return usage(QStringLiteral("--series must be dosv or pc98"));
    if (!k)
        return usage(QStringLiteral("--kind must be startup, shutting-down or shutdown"));
    if (parser.positionalArguments().size() != 2)
        return usage(QStringLiteral("convert needs IN and OUT"));
    options.series = *s;
    options.kind = *k;
    if (parser.isSet(fill) && parser.isSet(stretch))
        return usage(QStringLiteral("--fill and --stretch exclude each other"));
    options.fit = parser.isSet(fill) ? Fit::Fill : parser.isSet(stretch) ? Fit::Stretch : Fit::Fit;
    if (parser.isSet(animate)) {
        bool ok = false;
        options.animateFrom = parser.value(animate).toInt(&ok);
        if (!ok)
            return usage(QStringLiteral("--animate-from needs a number"));
    }
    const QString in = parser.positionalArguments().at(0);
    const QString out = parser.positionalArguments().at(1);
    const Loaded loaded = readPicture(in);
    if (loaded.picture.isNull())
        return fail(in + QStringLiteral(": ") + loaded.error);
    const Converted converted = convertPicture(loaded.picture, options);
    if (!converted.logo)
        return fail(in + QStringLiteral(": ") + converted.error);
    const QByteArray bytes = bmpBytes(*converted.logo);
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(out + QStringLiteral(": cannot write: ") + file.errorString());
    return 0;
}

int add(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption series(QStringLiteral("series"), QString(), QStringLiteral("series"));
    const QCommandLineOption title(QStringLiteral("title"), QString(), QStringLiteral("title"));
    parser.addOptions({series, title});
    if (!parser.parse(QStringList{QStringLiteral("zephlogo-maker")} + arguments)) // the first is the program
        return usage(parser.errorText());
    const std::optional<Series> s = parseSeries(parser.value(series));
    if (!s)
        return usage(QStringLiteral("--series must be dosv or pc98"));
    if (!parser.isSet(title) || parser.value(title).isEmpty())
        return usage(QStringLiteral("add needs a --title"));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 4)
        return usage(QStringLiteral("add needs PROGRAM-DIR and three logos"));
    const AddResult result = addEntry(positional.at(0), *s, parser.value(title), positional.mid(1));
    if (!result.ok)
        return fail(result.error);
    std::printf("added %s\n", qPrintable(result.catalogueFile));
    return 0;
}

int play(int argc, char** argv, const QStringList& arguments)
{
    if (arguments.size() != 1)
        return usage(QStringLiteral("play needs one file"));
    QString error;
    const QByteArray bytes = readFile(arguments.first(), &error);
    if (!error.isEmpty())
        return fail(arguments.first() + QStringLiteral(": ") + error);
    const CheckResult result = checkLogo(bytes);
    if (!result.ok)
        return fail(arguments.first() + QStringLiteral(": ") + result.reason);
    QApplication app(argc, argv);
    PlayWindow window(*readLogo(bytes));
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
        std::fputs(Usage, stdout);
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

// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the shipped catalogue, the fall-back pictures and the demo Windows 95 tree.
#include "Scenes.h"
#include "logo/AddEntry.h"
#include "logo/Convert.h"
#include "logo/LogoFile.h"
#include "ui/Icon.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStringEncoder>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {
// Writes up to three outputs, each only when its option is given: the logo catalogue, a demo
// Windows 95 tree and the program's icons. For the catalogue, each theme is painted by drawScene,
// turned into BMP bytes by logo() and saved with a preview and a line in doc.ini. A theme's place
// in its list gives both its file number and its random seed, so inserting one in the middle
// renames and redraws those after it. Failures collect in a flag that becomes the exit code.
const QList<Theme> DosVThemes = {
    {QStringLiteral("夜明けの海"), QColor(30, 40, 110), QColor(255, 160, 100), Ground::Sea,
     QColor(40, 80, 150), Orb::Sun, QColor(255, 220, 120), Particles::Clouds, QColor(255, 200, 190),
     QColor(255, 120, 40), QColor(255, 240, 160)},
    {QStringLiteral("さくら並木"), QColor(130, 170, 240), QColor(255, 220, 235), Ground::Hills,
     QColor(120, 170, 90), Orb::None, QColor(), Particles::Petals, QColor(255, 170, 200),
     QColor(255, 120, 170), QColor(255, 230, 240)},
    {QStringLiteral("星降る夜"), QColor(5, 5, 30), QColor(30, 40, 100), Ground::Mountains, QColor(20, 30, 60),
     Orb::Moon, QColor(250, 250, 210), Particles::Stars, QColor(255, 255, 230), QColor(40, 60, 200),
     QColor(200, 220, 255)},
    {QStringLiteral("霊峰の朝"), QColor(90, 140, 220), QColor(230, 200, 180), Ground::Mountains,
     QColor(90, 100, 140), Orb::Sun, QColor(255, 250, 200), Particles::Clouds, QColor(255, 255, 255),
     QColor(60, 120, 255), QColor(220, 240, 255)},
    {QStringLiteral("夏の入道雲"), QColor(20, 110, 230), QColor(160, 220, 255), Ground::Sea,
     QColor(20, 120, 180), Orb::Sun, QColor(255, 255, 220), Particles::Clouds, QColor(255, 255, 255),
     QColor(0, 160, 255), QColor(200, 255, 255)},
    {QStringLiteral("紅葉の山"), QColor(240, 170, 90), QColor(255, 230, 170), Ground::Mountains,
     QColor(170, 60, 30), Orb::None, QColor(), Particles::Leaves, QColor(220, 70, 20), QColor(200, 40, 0),
     QColor(255, 200, 60)},
    {QStringLiteral("雪の結晶"), QColor(140, 170, 210), QColor(240, 245, 255), Ground::Hills,
     QColor(235, 240, 250), Orb::None, QColor(), Particles::Snow, QColor(255, 255, 255),
     QColor(120, 160, 255), QColor(255, 255, 255)},
    {QStringLiteral("金魚の夢"), QColor(20, 80, 140), QColor(60, 160, 200), Ground::Sea, QColor(10, 60, 110),
     Orb::None, QColor(), Particles::Bubbles, QColor(200, 240, 255), QColor(255, 60, 30),
     QColor(255, 200, 120)},
    {QStringLiteral("極光"), QColor(0, 10, 30), QColor(20, 120, 90), Ground::Forest, QColor(10, 40, 30),
     Orb::None, QColor(), Particles::Stars, QColor(200, 255, 230), QColor(0, 255, 140), QColor(140, 60, 255)},
    {QStringLiteral("竹林の小径"), QColor(170, 220, 160), QColor(230, 250, 210), Ground::Forest,
     QColor(40, 120, 50), Orb::None, QColor(), Particles::Leaves, QColor(120, 190, 80), QColor(40, 160, 40),
     QColor(220, 255, 160)},
    {QStringLiteral("宇宙の旅"), QColor(0, 0, 10), QColor(30, 0, 60), Ground::Hills, QColor(60, 50, 80),
     Orb::Planet, QColor(230, 170, 90), Particles::Stars, QColor(255, 255, 255), QColor(120, 0, 255),
     QColor(255, 120, 255)},
    {QStringLiteral("港の夜景"), QColor(10, 10, 50), QColor(90, 50, 120), Ground::City, QColor(30, 30, 50),
     Orb::Moon, QColor(255, 240, 200), Particles::Stars, QColor(255, 255, 220), QColor(255, 200, 0),
     QColor(255, 80, 160)},
};

// The band colours stay invalid here because logo() reads them only for DOS/V start-up logos.
const QList<Theme> Pc98Themes = {
    {QStringLiteral("月夜の城下町"), QColor(0, 0, 60), QColor(40, 40, 140), Ground::City, QColor(20, 20, 40),
     Orb::Moon, QColor(255, 255, 160), Particles::Stars, QColor(255, 255, 255), QColor(), QColor()},
    {QStringLiteral("灯台の岬"), QColor(40, 80, 200), QColor(200, 220, 255), Ground::Sea, QColor(0, 60, 160),
     Orb::Sun, QColor(255, 255, 140), Particles::Clouds, QColor(255, 255, 255), QColor(), QColor()},
    {QStringLiteral("雪山"), QColor(100, 140, 220), QColor(240, 240, 255), Ground::Mountains,
     QColor(200, 210, 240), Orb::None, QColor(), Particles::Snow, QColor(255, 255, 255), QColor(), QColor()},
    {QStringLiteral("桜吹雪"), QColor(120, 160, 255), QColor(255, 210, 230), Ground::Hills,
     QColor(60, 160, 60), Orb::None, QColor(), Particles::Petals, QColor(255, 150, 200), QColor(), QColor()},
    {QStringLiteral("満天の星"), QColor(0, 0, 20), QColor(20, 20, 80), Ground::Forest, QColor(10, 30, 10),
     Orb::None, QColor(), Particles::Stars, QColor(255, 255, 200), QColor(), QColor()},
    {QStringLiteral("夕焼け小焼け"), QColor(120, 40, 100), QColor(255, 150, 60), Ground::Hills,
     QColor(60, 30, 30), Orb::Sun, QColor(255, 90, 40), Particles::Clouds, QColor(255, 190, 150), QColor(),
     QColor()},
};

constexpr int FirstAnimated = 236; // entries 236 … 255 rotate in the start-up logos, as in the stock one

bool writeFile(const QString& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and puts it in place on commit. If the open or the
    // write fails, commit is not reached and a file already at that path keeps its old content.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        std::fprintf(stderr, "zephlogo-assets: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A screen drawn at 640 × 400, as a logo of the series.
QByteArray logo(const QImage& screen, Series series, Kind kind, const Theme* animated = nullptr)
{
    ConvertOptions options;
    options.series = series;
    options.kind = kind;
    options.fit = Fit::Stretch;
    // Callers may pass a theme for any screen; the rotating colours are set up only for a DOS/V
    // start-up logo. A null theme gives a still picture.
    if (animated && series == Series::DosV && kind == Kind::StartUp) {
        options.animateFrom = FirstAnimated;
        options.bandFrom = animated->bandFrom;
        options.bandTo = animated->bandTo;
    }
    const Converted converted = convertPicture(screen, options);
    // A failed conversion comes back as an empty array, so callers can tell it from a bitmap by
    // isEmpty().
    return converted.logo ? bmpBytes(*converted.logo) : QByteArray();
}

bool writeCatalogue(const QString& dir)
{
    QString doc;
    bool ok = true;
    // Writes one series: 'v' stands for DOS/V and 'n' for PC-98, and the letter goes into the file
    // names. The lambda adds to doc and ok by reference, so both calls feed the same index and the
    // same result.
    auto entry = [&](const QList<Theme>& themes, QChar series) {
        for (int i = 0; i < themes.size(); ++i) {
            const Theme& t = themes[i];
            // Numbers start at 1 and have two digits: the first DOS/V theme has the suffix v01.dat
            // and so the files cntlv01.dat, datav01.dat, datwv01.dat and datsv01.dat.
            const QString number = QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
            const QString suffix = QString(series) + number + QStringLiteral(".dat");
            std::array<QByteArray, 3> logos;
            // screens and kinds run in parallel: index 0 is start-up, 1 is shutting down, 2 is the
            // power-off screen. The writes below rely on that order.
            const std::array<Screen, 3> screens = {Screen::StartUp, Screen::ShuttingDown, Screen::ShutDown};
            const std::array<Kind, 3> kinds = {Kind::StartUp, Kind::ShuttingDown, Kind::ShutDown};
            const Series s = series == u'v' ? Series::DosV : Series::Pc98;
            // The seed depends on the theme and not on the screen, so the three screens of a theme
            // share the same scenery. DOS/V seeds start at 1000 and PC-98 seeds at 0, which keeps
            // the two lists apart.
            for (int k = 0; k < 3; ++k)
                logos[k] = logo(drawScene(t, screens[k], 1000 * (series == u'v') + i), s, kinds[k], &t);
            // The preview is made from the finished start-up logo, so this has to follow the loop
            // above.
            const QByteArray preview = previewBytes(logos[0]);
            // An empty preview is not written and marks the run as failed. With &= the remaining
            // files are still attempted after a failure.
            ok &= !preview.isEmpty() && writeFile(dir + QStringLiteral("/cntl") + suffix, preview);
            ok &= writeFile(dir + QStringLiteral("/data") + suffix, logos[0]);
            ok &= writeFile(dir + QStringLiteral("/datw") + suffix, logos[1]);
            ok &= writeFile(dir + QStringLiteral("/dats") + suffix, logos[2]);
            // Passing both values in one arg() call fills the places in a single pass, so a
            // percent sign and digit in a title would not be taken for a place marker.
            doc += QStringLiteral("\"cntl%1\",\"%2\"\r\n").arg(suffix, t.title);
        }
    };
    entry(DosVThemes, u'v');
    entry(Pc98Themes, u'n');
    QStringEncoder sjis("Shift_JIS");
    // encode() returns a lazy object, and the conversion to QByteArray does the work. With auto
    // here, hasError() below would be asked before anything had been encoded.
    const QByteArray docBytes = sjis.encode(doc);
    if (sjis.hasError()) {
        std::fprintf(stderr, "zephlogo-assets: a title is not Shift-JIS\n");
        return false;
    }
    ok &= writeFile(dir + QStringLiteral("/doc.ini"), docBytes);
    // No theme is passed, so the standard logo is converted without rotating colours.
    ok &= writeFile(dir + QStringLiteral("/default.dat"),
                    logo(drawStandardStartUp(), Series::DosV, Kind::StartUp));
    ok &= writeFile(dir + QStringLiteral("/nf.dat"), bmpBytes(*quantizePicture(drawMissingPicture(), 256)));
    return ok;
}

// A small Windows 95 tree on drive C:, with Z: on "/" as in a fresh prefix. Left alone when
// it exists, so that what the user did in it survives a rebuild.
bool writeDemoPrefix(const QString& prefix)
{
    const QDir root(prefix);
    // The dosdevices directory is the marker for an existing tree. Removing only that directory
    // makes the next run write MSDOS.SYS and both logos again.
    if (root.exists(QStringLiteral("dosdevices")))
        return true;
    if (!root.mkpath(QStringLiteral("drive_c/WINDOWS")) || !root.mkpath(QStringLiteral("dosdevices")))
        return false;
    // Lines end in CR LF, as DOS text files do; the doubled backslashes are C++ escapes for single
    // ones.
    const QByteArray msdos =
        "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n\r\n"
        "[Options]\r\nBootMulti=1\r\nBootGUI=1\r\nLogo=1\r\n";
    bool ok = writeFile(prefix + QStringLiteral("/drive_c/MSDOS.SYS"), msdos);
    // Only the two shutdown screens are written; the demo tree gets no start-up logo file.
    ok &= writeFile(prefix + QStringLiteral("/drive_c/WINDOWS/logow.sys"),
                    logo(drawStandardScreen(Screen::ShuttingDown), Series::DosV, Kind::ShuttingDown));
    ok &= writeFile(prefix + QStringLiteral("/drive_c/WINDOWS/logos.sys"),
                    logo(drawStandardScreen(Screen::ShutDown), Series::DosV, Kind::ShutDown));
    // The target is relative to dosdevices, so the prefix can be moved as a whole. symlink() does
    // not replace an existing name, which is why this belongs to a tree being built for the first
    // time.
    ok &= ::symlink("../drive_c", QFile::encodeName(prefix + QStringLiteral("/dosdevices/c:")).constData()) ==
          0;
    ok &= ::symlink("/", QFile::encodeName(prefix + QStringLiteral("/dosdevices/z:")).constData()) == 0;
    return ok;
}
// The program's icon in the sizes desktops ask for, as an icon theme lays them out.
bool writeIcons(const QString& dir)
{
    bool ok = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Both %2 places take the size: 16 gives hicolor/16x16/apps under the output directory.
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(dir).arg(size);
        ok &= QDir().mkpath(folder) && drawProgramIcon(size).save(folder + QStringLiteral("/zephlogo.png"));
    }
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    // Qt needs a QGuiApplication before fonts can be used, and the scenes draw text into images.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws ZEPHLOGO's catalogue and demo prefix."));
    parser.addHelpOption();
    const QCommandLineOption programDir(QStringLiteral("program-dir"), QStringLiteral("Catalogue output."),
                                        QStringLiteral("dir"));
    const QCommandLineOption demoPrefix(QStringLiteral("demo-prefix"), QStringLiteral("Demo prefix output."),
                                        QStringLiteral("dir"));
    const QCommandLineOption icons(QStringLiteral("icons"), QStringLiteral("Icon theme output."),
                                   QStringLiteral("dir"));
    parser.addOption(programDir);
    parser.addOption(demoPrefix);
    parser.addOption(icons);
    // process() ends the program itself for --help and for unknown options, so the code below sees
    // only a valid command line.
    parser.process(app);

    // The options are independent and may be combined; with none of them nothing is written and
    // the exit code is 0.
    bool ok = true;
    if (parser.isSet(programDir)) {
        QDir().mkpath(parser.value(programDir));
        ok &= writeCatalogue(parser.value(programDir));
    }
    if (parser.isSet(demoPrefix))
        ok &= writeDemoPrefix(parser.value(demoPrefix));
    if (parser.isSet(icons))
        ok &= writeIcons(parser.value(icons));
    return ok ? 0 : 1;
}

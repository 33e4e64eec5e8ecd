// SPDX-License-Identifier: GPL-3.0-or-later
// Converting pictures to logos: the fitting, the band and its colours, transparency, the border, playing.
#include "MakerSupport.h"

#include "maker/PlayWindow.h"

#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
// Feeds generated pictures through the logo converter, either in-process with convertPicture() or
// through the command line with runMaker(), and checks the pixels, palette and bytes that come
// out. Qt Test runs each slot as a test and pairs a slot with the one of the same name ending in
// `_data`, whose table rows it then fetches with QFETCH, so column names and types must match on
// both sides. The class has no fields: a test builds its own options, picture and temporary
// folder, so tests can run alone or in any order. The last tests leave conversion aside: they
// check palette rotation, the play window and, against a slow exact filter written here, the
// quality of the resizing.
class TestMakerConvert : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void convertPassesCheck_data();
    void convertPassesCheck();
    void animatedBand();
    void animationRules_data();
    void animationRules();
    void transparency_data();
    void transparency();
    void bandIsVisible_data();
    void bandIsVisible();
    void bandColoursOption_data();
    void bandColoursOption();
    void pictureAboveBand_data();
    void pictureAboveBand();
    void pc98SpendsEveryEntry();
    void playShowsFourByThree();
    void rotation();
    void resampling_data();
    void resampling();
};

using namespace maker_test;

// Crosses both series with the three kinds and three ways of fitting, 18 rows in all. The shapes
// are far from 4:3 on purpose: 1600 x 500 is too wide and 300 x 900 too tall, so fitting has to
// leave a border and filling has to cut.
void TestMakerConvert::convertPassesCheck_data()
{
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("fit");
    QTest::addColumn<QSize>("size");
    for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 3; ++k) {
            const char* name = s == 0 ? "DOS/V" : "PC-98";
            QTest::addRow("%s kind %d fitted, wide", name, k) << s << k << int(Fit::Fit) << QSize(1600, 500);
            QTest::addRow("%s kind %d filled, tall", name, k) << s << k << int(Fit::Fill) << QSize(300, 900);
            QTest::addRow("%s kind %d stretched", name, k) << s << k << int(Fit::Stretch) << QSize(640, 400);
        }
    }
}

void TestMakerConvert::convertPassesCheck()
{
    QFETCH(int, series);
    QFETCH(int, kind);
    QFETCH(int, fit);
    QFETCH(QSize, size);
    ConvertOptions options;
    options.series = Series(series);
    options.kind = Kind(kind);
    options.fit = Fit(fit);
    const Converted converted = convertPicture(photo(size), options);
    QVERIFY2(converted.logo, qPrintable(converted.error));
    const QByteArray bytes = bmpBytes(*converted.logo);
    const CheckResult result = checkLogo(bytes, Series(series));
    QVERIFY2(result.ok, qPrintable(result.reason));
    // In a BMP with the usual 40-byte info header, byte 50 starts the little-endian count of
    // important colours. No animation is asked for here, so it has to be zero.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 50), 0u);
    const IndexedPicture& logo = *converted.logo;
    if (Fit(fit) == Fit::Fit) {
        // The border of a fitted picture is entry 0, black.
        QCOMPARE(logo.palette[0], qRgb(0, 0, 0));
        // A picture of 3.2:1 fitted to a 4:3 screen leaves its border above and below, so both the
        // first and the last stored pixel lie in it.
        QCOMPARE(int(logo.pixels[0]), 0);
        QCOMPARE(int(logo.pixels[logo.pixels.size() - 1]), 0);
    }
    // Something of the picture is left: more than a handful of colours are used.
    QSet<char> used(logo.pixels.cbegin(), logo.pixels.cend());
    // Eight is a bound that a PC-98 logo can pass too, with its 16 colours.
    QVERIFY(used.size() > 8);
}

void TestMakerConvert::animatedBand()
{
    ConvertOptions options;
    options.animateFrom = 200;
    options.bandFrom = Qt::blue;
    options.bandTo = Qt::white;
    const Converted converted = convertPicture(photo(QSize(800, 600)), options);
    QVERIFY(converted.logo);
    const IndexedPicture& logo = *converted.logo;
    QCOMPARE(logo.firstAnimated, 200u);
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            // Pixels are stored as char, which may be signed: without the cast, index 200 would
            // read as -56 and pass the test for the picture's part.
            const int index = quint8(logo.pixels[qsizetype(y) * logo.width + x]);
            if (y < logo.height - BandRows)
                QVERIFY2(index < 200, "the picture keeps out of the rotating range");
            else
                QVERIFY(index >= 200);
        }
    }
    // The band's first entry is exactly bandFrom, not a blend of the two colours.
    QCOMPARE(logo.palette[200], QColor(Qt::blue).rgb());
    QVERIFY(checkLogo(bmpBytes(logo)).ok);
}

// Rows on both sides of each limit. 236 gives a range of 20 entries and 255 a range of one, while
// 256 lies past the end of a 256-entry palette. The PC-98 and shut-down rows are refused for their
// series or kind, not for the number.
void TestMakerConvert::animationRules_data()
{
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("ok");
    QTest::newRow("DOS/V start-up from 236") << int(Series::DosV) << int(Kind::StartUp) << 236 << true;
    QTest::newRow("last entry alone") << int(Series::DosV) << int(Kind::StartUp) << 255 << true;
    QTest::newRow("PC-98") << int(Series::Pc98) << int(Kind::StartUp) << 10 << false;
    QTest::newRow("shut-down logo") << int(Series::DosV) << int(Kind::ShutDown) << 236 << false;
    QTest::newRow("from 1") << int(Series::DosV) << int(Kind::StartUp) << 1 << false;
    QTest::newRow("from 256") << int(Series::DosV) << int(Kind::StartUp) << 256 << false;
}

void TestMakerConvert::animationRules()
{
    QFETCH(int, series);
    QFETCH(int, kind);
    QFETCH(int, from);
    QFETCH(bool, ok);
    ConvertOptions options;
    options.series = Series(series);
    options.kind = Kind(kind);
    options.animateFrom = from;
    const Converted converted = convertPicture(photo(QSize(320, 240)), options);
    // A result holds either a logo or an error text, not both and not neither; these two lines
    // together check that.
    QCOMPARE(bool(converted.logo), ok);
    QCOMPARE(converted.error.isEmpty(), ok);
}

void TestMakerConvert::transparency_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("fill");
    QTest::newRow("black by default") << QStringList() << QColor(Qt::black) << false;
    QTest::newRow("--background white")
        << QStringList{u"--background"_qs, u"white"_qs} << QColor(Qt::white) << false;
    QTest::newRow("--background #336699, filled")
        << QStringList{u"--background"_qs, u"#336699"_qs, u"--fill"_qs} << QColor(0x33, 0x66, 0x99) << true;
}

void TestMakerConvert::transparency()
{
    QFETCH(QStringList, options);
    QFETCH(QColor, background);
    QFETCH(bool, fill);
    // Left half opaque, right half transparent over green that must not show; a soft edge
    // between them.
    QImage picture(400, 300, QImage::Format_ARGB32);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            // Alpha falls over 40 columns: 255 up to x = 180, 127 at x = 200, and 0 from x = 220
            // on, where the clamp stops it going negative.
            const int alpha = std::clamp((220 - x) * 255 / 40, 0, 255);
            // Fully transparent pixels still carry green, so a converter that merely dropped the
            // alpha channel would show it and fail the comparison below.
            picture.setPixel(x, y, alpha > 0 ? qRgba(230, 40, 40, alpha) : qRgba(0, 255, 0, 0));
        }
    }
    QTemporaryDir dir;
    QVERIFY(picture.save(dir.filePath(u"in.png"_qs)));
    // The file names are relative, so they depend on the program being run in the temporary
    // folder.
    const Run run = runMaker(
        dir.path(), QStringList{u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs} +
                        options + QStringList{u"in.png"_qs, u"out.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // One line says what was written, so that a script's log shows it.
    QCOMPARE(run.out.count('\n'), 1);
    QVERIFY2(run.out.startsWith("wrote out.sys: a shutdown logo of 320x400 in "), run.out.constData());
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"out.sys"_qs)));
    QVERIFY(logo);
    QImage expected(400, 300, QImage::Format_RGB32);
    expected.fill(background);
    // Qt's own blending over the background gives the reference. The painter is a temporary that
    // ends with this statement, so the image is finished before it is compared.
    QPainter(&expected).drawImage(0, 0, picture);
    const double d = difference(onScreen(*logo), expected);
    // The bound can't be zero: the logo has 320 x 400 pixels and a limited palette, so it matches
    // the 400 x 300 reference only closely.
    QVERIFY2(d < 10, qPrintable(QString::number(d)));
    if (!fill) // fitted: the border is the background too
        QCOMPARE(logo->palette[0], background.rgb());
}

void TestMakerConvert::bandIsVisible_data()
{
    QTest::addColumn<QImage>("picture");
    QImage darkEdged(800, 600, QImage::Format_RGB32);
    darkEdged.fill(Qt::black);
    // The photo sits in the middle, with 200 black columns on either side and 150 black rows above
    // and below.
    QPainter(&darkEdged).drawImage(200, 150, photo(QSize(400, 300)));
    QImage black(800, 600, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(800, 600, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("a picture with black edges") << darkEdged;
    QTest::newRow("all black") << black;
    QTest::newRow("all white") << white;
    QTest::newRow("a photo") << photo(QSize(800, 600));
}

// No band colours are set, so the converter has to choose them itself. The black picture offers no
// bright colour and the white one no dark colour, yet the band needs both.
void TestMakerConvert::bandIsVisible()
{
    QFETCH(QImage, picture);
    ConvertOptions options;
    options.animateFrom = 236;
    const Converted converted = convertPicture(picture, options);
    QVERIFY(converted.logo);
    // Each starts at the opposite extreme, so the first palette entry replaces both.
    float darkest = 1, lightest = 0;
    for (int i = 236; i < 256; ++i) {
        const QColor c(converted.logo->palette[i]);
        darkest = std::min(darkest, c.valueF());
        lightest = std::max(lightest, c.valueF());
    }
    // A light that moves: bright at its peak, dark at its foot, whatever the picture.
    QVERIFY2(lightest >= 0.9f && darkest <= 0.4f, qPrintable(u"%1 to %2"_qs.arg(darkest).arg(lightest)));
}

// An invalid QColor as foot marks a row whose option has to be refused. For a single colour the
// foot keeps the hue at full saturation with 0.3 of the brightness: navy has blue at 128, so its
// foot has blue at about 38.
void TestMakerConvert::bandColoursOption_data()
{
    QTest::addColumn<QString>("colours");
    QTest::addColumn<QColor>("foot");
    QTest::addColumn<QColor>("peak");
    QTest::newRow("two") << u"red,#ffff00"_qs << QColor(Qt::red) << QColor(Qt::yellow);
    QTest::newRow("one: a light of it")
        << u"navy"_qs
        << QColor::fromHsvF(QColor(Qt::darkBlue).hsvHueF(), 1, 0.3f * QColor(0, 0, 128).valueF())
        << QColor(0, 0, 128);
    QTest::newRow("not a colour") << u"red,nocolour"_qs << QColor() << QColor();
    QTest::newRow("three") << u"red,green,blue"_qs << QColor() << QColor();
}

void TestMakerConvert::bandColoursOption()
{
    QFETCH(QString, colours);
    QFETCH(QColor, foot);
    QFETCH(QColor, peak);
    QTemporaryDir dir;
    QVERIFY(photo(QSize(640, 480)).save(dir.filePath(u"in.png"_qs)));
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"startup"_qs, u"--animate-from"_qs, u"236"_qs, u"--band-colors"_qs,
                                          colours, u"in.png"_qs, u"logo.sys"_qs});
    if (!foot.isValid()) {
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"--band-colors"), qPrintable(run.err));
        // A refused option must not leave an output file behind.
        QVERIFY(!QFileInfo::exists(dir.filePath(u"logo.sys"_qs)));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // Names are compared, not QColor objects, because QColor's equality also looks at the colour
    // model and the expected foot may be given as HSV.
    QCOMPARE(QColor(logo->palette[236]).name(), foot.name());
    // The range 236 to 255 has 20 entries, so the peak is halfway, at 236 + 10.
    QCOMPARE(QColor(logo->palette[246]).name(), peak.name());
}

void TestMakerConvert::pictureAboveBand_data()
{
    QTest::addColumn<bool>("aboveBand");
    QTest::newRow("above the band") << true;
    QTest::newRow("under the band") << false;
}

void TestMakerConvert::pictureAboveBand()
{
    QFETCH(bool, aboveBand);
    // A 4:3 picture whose bottom 5 % is a red bar.
    QImage picture = photo(QSize(800, 600));
    // Rows 570 to 599 of 600, so the bar starts at 95 % of the picture's height. The part above
    // the band is 91 % of the screen (436.8 of 480): a picture over the full height has its bar
    // hidden under the band, while one fitted above the band shows it.
    QPainter(&picture).fillRect(0, 570, 800, 30, QColor(255, 0, 0));
    ConvertOptions options;
    options.animateFrom = 236;
    options.aboveBand = aboveBand;
    const Converted converted = convertPicture(picture, options);
    QVERIFY(converted.logo);
    const IndexedPicture& logo = *converted.logo;
    const int visible = logo.height - BandRows;
    int red = 0;
    for (int x = 0; x < logo.width; ++x) {
        // Looks three rows above the band. With 400 rows, 364 of them visible, this is row 361; a
        // bar squeezed into the visible part starts near row 346 and so crosses it.
        const QColor c(logo.palette[quint8(logo.pixels[qsizetype(visible - 3) * logo.width + x])]);
        // Adds 1 for a red pixel. The loose limits allow for the shift that resizing and a reduced
        // palette bring.
        red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
    const QRect placed = pictureRect(logo, visible);
    if (aboveBand) {
        QVERIFY2(red > logo.width / 2, "the bottom of the picture shows");
        // Fitted into the 640 × 436.8 part of the screen above the band: 291 of 320 columns.
        QVERIFY2(std::abs(placed.width() - 291) <= 2, qPrintable(QString::number(placed.width())));
        QCOMPARE(placed.top(), 0);
    } else {
        QCOMPARE(red, 0);
        QCOMPARE(placed.width(), logo.width);
    }
}

// With only 16 colours, an entry kept for a border that isn't there would be a visible loss, so
// all 16 must be used and none may be black.
void TestMakerConvert::pc98SpendsEveryEntry()
{
    // A 4:3 picture fills the screen: no border, and nothing in it is black.
    ConvertOptions options;
    options.series = Series::Pc98;
    options.kind = Kind::ShutDown;
    const Converted converted = convertPicture(photo(QSize(800, 600)), options);
    QVERIFY(converted.logo);
    const QSet<char> used(converted.logo->pixels.cbegin(), converted.logo->pixels.cend());
    QCOMPARE(used.size(), 16);
    QVERIFY(!converted.logo->palette.contains(qRgb(0, 0, 0)));

    // With a border, entry 0 is its colour.
    const Converted bordered = convertPicture(photo(QSize(1200, 400)), options);
    QVERIFY(bordered.logo);
    QCOMPARE(bordered.logo->palette[0], qRgb(0, 0, 0));
    QCOMPARE(int(bordered.logo->pixels[0]), 0);
}

void TestMakerConvert::playShowsFourByThree()
{
    // A circle on a 4:3 picture, played: round on the screen.
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        // The inner block ends the painter before the picture is handed to the converter.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.drawEllipse(QPoint(400, 300), 200, 200);
    }
    const Converted converted = convertPicture(picture, {});
    QVERIFY(converted.logo);
    PlayWindow window(*converted.logo);
    // grab() renders the widget without showing it.
    const QImage shown = window.grab().toImage();
    QCOMPARE(shown.size(), QSize(640, 480));
    QRect disc;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Grows the bounding box of all pixels brighter than middle grey, which cuts the soft
            // edge about halfway.
            if (qGray(shown.pixel(x, y)) > 128)
                disc |= QRect(x, y, 1, 1);
        }
    }
    // A logo of 320 x 400 pixels holds this disc about 160 wide and 267 high, a ratio of 0.6; only
    // playing it stretched to 640 x 480 makes it round again. If nothing bright were shown, the
    // ratio would be NaN and the check below would fail.
    const double ratio = double(disc.width()) / disc.height();
    QVERIFY2(std::abs(ratio - 1.0) < 0.03, qPrintable(QString::number(ratio)));
}

void TestMakerConvert::rotation()
{
    QList<QRgb> palette;
    // Every entry gets its own grey, so an entry moved to the wrong place can't go unnoticed.
    for (int i = 0; i < 256; ++i)
        palette.append(qRgb(i, i, i));
    const QList<QRgb> before = palette;
    rotatePalette(palette, 250);
    for (int i = 0; i < 250; ++i)
        QCOMPARE(palette[i], before[i]);
    // One step moves each entry of the range down by one, and the first wraps round to the end:
    // 250 takes the colour of 251, and 255 that of 250.
    for (int i = 250; i < 255; ++i)
        QCOMPARE(palette[i], before[i + 1]);
    QCOMPARE(palette[255], before[250]);
    QList<QRgb> still = before;
    rotatePalette(still, 0); // no animation
    QCOMPARE(still, before);

    IndexedPicture logo = blank(Series::DosV);
    logo.firstAnimated = 236;
    PlayWindow window(logo);
    QCOMPARE(window.size(), QSize(640, 480));
    // One step by hand, without waiting for a timer, has to rotate the window's palette just as
    // rotatePalette() does and leave entries below 236 alone.
    window.step();
    QCOMPARE(window.logo().palette[236], logo.palette[237]);
    QCOMPARE(window.logo().palette[255], logo.palette[236]);
    QCOMPARE(window.logo().palette[10], logo.palette[10]);
}

namespace {
// The Lanczos filter (a = 3) along one axis, in double precision, its support widened as it
// reduces, edges repeated: what the maker's resampling is measured against.
std::vector<double> lanczosAxis(const std::vector<double>& in, QSize size, int length, bool horizontal)
{
    const int inLength = horizontal ? size.width() : size.height();
    const int others = horizontal ? size.height() : size.width();
    // Reducing 1280 to 320 gives a scale of 4 and a filter reaching 12 source pixels each way.
    // Enlarging 80 to 320 gives 0.25, but the reach stays at 3, as a narrower filter would miss
    // source pixels.
    const double scale = double(inLength) / length, widen = std::max(1.0, scale);
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    std::vector<double> out(size_t(length) * size_t(others) * 3);
    for (int o = 0; o < length; ++o) {
        // Pixel centres lie at half steps. At a scale of 4, output pixel 0 is centred on 1.5, the
        // middle of source pixels 0 to 3; leaving out the halves would shift the picture.
        const double centre = (o + 0.5) * scale - 0.5;
        double total = 0;
        std::vector<std::pair<int, double>> taps;
        for (int i = int(std::floor(centre - 3 * widen)); i <= int(std::ceil(centre + 3 * widen)); ++i) {
            const double t = (i - centre) / widen;
            const double w = std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0;
            // Taps beyond an edge are kept and pointed at the edge pixel, so it counts several
            // times.
            taps.push_back({std::clamp(i, 0, inLength - 1), w});
            total += w;
        }
        for (int k = 0; k < others; ++k) {
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                // The taps depend only on the output position, so one set serves all lines and
                // channels.
                for (const auto& [i, w] : taps)
                    v += w *
                         in[(horizontal ? size_t(k) * size.width() + i : size_t(i) * size.width() + k) * 3 +
                            c];
                const int outWidth = horizontal ? length : size.width();
                // Dividing by the sum of the weights keeps a flat area at its exact value, since
                // the sampled weights don't add up to a round number.
                out[(horizontal ? size_t(k) * outWidth + o : size_t(o) * outWidth + k) * 3 + c] = v / total;
            }
        }
    }
    return out;
}

// Peak signal to noise of `got` against `picture` resampled exactly to its size, in dB.
double psnrAgainstLanczos(const QImage& picture, const QImage& got)
{
    std::vector<double> v;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            v.insert(v.end(), {double(qRed(c)), double(qGreen(c)), double(qBlue(c))});
        }
    }
    const std::vector<double> h = lanczosAxis(v, picture.size(), got.width(), true);
    // The second pass has to be told the size the first one left: already the new width, still the
    // old height. Values between the passes are neither rounded nor clamped.
    const std::vector<double> hv = lanczosAxis(h, QSize(got.width(), picture.height()), got.height(), false);
    double error = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb c = got.pixel(x, y);
            const size_t at = (size_t(y) * got.width() + x) * 3;
            // The filter has negative lobes and can overshoot 0 to 255 at sharp edges. An 8-bit
            // picture can't hold that, so the wanted value is clamped before it is compared.
            for (const auto& [value, wanted] : {std::pair{qRed(c), hv[at]}, std::pair{qGreen(c), hv[at + 1]},
                                                std::pair{qBlue(c), hv[at + 2]}})
                error += std::pow(value - std::clamp(wanted, 0.0, 255.0), 2);
        }
    }
    // The mean is taken over pixels and channels. A mean squared error of 1 gives about 48.1 dB;
    // an exact match divides by zero and gives infinity, which passes any minimum.
    return 10 * std::log10(255.0 * 255.0 / (error / (got.width() * got.height() * 3.0)));
}
} // namespace

void TestMakerConvert::resampling_data()
{
    // Stretched over a DOS/V shut-down logo's 320 × 400 pixels.
    QTest::addColumn<QSize>("size");
    // The least peak signal to noise against the exact filter, in dB: a few below what the
    // maker reaches, above what bicubic enlarging did (45.6, 42.1, 53.0 and 56.1).
    QTest::addColumn<double>("least");
    QTest::newRow("200 x 150: enlarged both ways") << QSize(200, 150) << 50.0;
    QTest::newRow("80 x 60: enlarged four and more times") << QSize(80, 60) << 46.0;
    QTest::newRow("640 x 150: reduced across, enlarged down") << QSize(640, 150) << 56.0;
    QTest::newRow("160 x 800: enlarged across, reduced down") << QSize(160, 800) << 58.0;
    QTest::newRow("1280 x 960: reduced both ways") << QSize(1280, 960) << 54.0;
}

void TestMakerConvert::resampling()
{
    QFETCH(QSize, size);
    QFETCH(double, least);
    const QImage picture = photo(size);
    ConvertOptions options;
    options.kind = Kind::ShutDown;
    options.fit = Fit::Stretch;
    // Measured on the framed picture instead of a finished logo, so that the loss from reducing
    // colours doesn't hide the quality of the resizing. Stretching leaves no border, which the
    // reference filter doesn't know about.
    const QImage framed = framePicture(picture, options);
    QCOMPARE(framed.size(), QSize(320, 400));
    const double psnr = psnrAgainstLanczos(picture, framed);
    QVERIFY2(psnr >= least, qPrintable(u"%1 dB"_qs.arg(psnr)));
}

// Supplies main() and the application object that PlayWindow needs as a widget. The .moc include
// after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMakerConvert)
#include "tst_maker_convert.moc"

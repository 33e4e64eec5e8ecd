// SPDX-License-Identifier: GPL-3.0-or-later
// Reading pictures: formats, orientation, colour profiles, damaged and hostile files.
#include "MakerSupport.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Hands pictures to the maker's reader that are whole, cut short, or claim more than they hold,
// and checks that each comes out right or is refused with its reason. Some tests call readPicture
// or convertFile in this process; others run the program itself, for its message, its exit status
// and, by way of peakMemory, its memory. Qt, heif-enc and ImageMagick write the ordinary files,
// and the helpers here build or patch the rest byte by byte. In the tables with a message column
// an empty message means that the picture has to be accepted.
extern char** environ;
// The class has no fields: each test works in a temporary directory of its own, so any of them can
// be run alone and in any order.
class TestMakerPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pictureFormats_data();
    void pictureFormats();
    void truncatedPictures_data();
    void truncatedPictures();
    void exifOrientation_data();
    void exifOrientation();
    void largePicture();
    void phoneAndCameraFormats_data();
    void phoneAndCameraFormats();
    void colourProfile();
    void metadataWithinBounds_data();
    void metadataWithinBounds();
    void pixelDataWithinBounds_data();
    void pixelDataWithinBounds();
    void jpegWithoutEndMarker_data();
    void jpegWithoutEndMarker();
    void animatedPictures_data();
    void animatedPictures();
    void decodedWholeWithinBounds_data();
    void decodedWholeWithinBounds();
    void nclxColours_data();
    void nclxColours();
    void decodingWithinBounds_data();
    void decodingWithinBounds();
    void heicGrids_data();
    void heicGrids();
    void codedLargerThanHeader_data();
    void codedLargerThanHeader();
};

using namespace maker_test;

void TestMakerPictures::pictureFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(QSize(400, 300));
    // A format that Qt has no writer for gives empty bytes here, which the test reports as missing
    // plugins rather than as a refusal.
    QTest::newRow("PNG") << u"in.png"_qs << encoded(picture, "png");
    QTest::newRow("JPEG") << u"in.jpg"_qs << encoded(picture, "jpeg");
    QTest::newRow("GIF") << u"in.gif"_qs << gifBytes(picture);
    QTest::newRow("BMP") << u"in.bmp"_qs << encoded(picture, "bmp");
    QTest::newRow("TIFF") << u"in.tif"_qs << encoded(picture, "tiff");
    QTest::newRow("WebP") << u"in.webp"_qs << encoded(picture, "webp");
}

void TestMakerPictures::pictureFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QVERIFY2(!bytes.isEmpty(),
             "no writer: Qt's image format plugins (qt6-image-formats-plugins) are missing");
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(name), bytes));
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"startup"_qs, name, u"logo.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // A logo has 256 colours at most and a size of its own, and some of the formats lose detail,
    // so the picture comes back only nearly the same; 12 is the bound for that.
    const double d = difference(onScreen(*logo), photo(QSize(400, 300)));
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMakerPictures::truncatedPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(QSize(400, 300));
    // Four files by two cuts, eight rows: one cut loses much of the pixels, the other only the
    // very end, which a lenient decoder may let pass.
    for (const auto& [name, bytes] :
         {std::pair{u"cut.jpg"_qs, encoded(picture, "jpeg")}, std::pair{u"cut.gif"_qs, gifBytes(picture)},
          std::pair{u"cut.bmp"_qs, encoded(picture, "bmp")},
          std::pair{u"cut.png"_qs, encoded(picture, "png")}}) {
        QTest::addRow("%s, 60 %%", qPrintable(name)) << name << bytes.left(bytes.size() * 6 / 10);
        // A PNG's closing IEND chunk takes 12 of the 30 bytes, so the cut also reaches into what
        // comes before it.
        QTest::addRow("%s, all but the last 30 bytes", qPrintable(name))
            << name << bytes.left(bytes.size() - 30);
    }
}

void TestMakerPictures::truncatedPictures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(name), bytes));
    const Loaded loaded = readPicture(dir.filePath(name));
    // A null picture and a reason are both required, as a decoder may fill the lost part with some
    // colour and report nothing.
    QVERIFY2(loaded.picture.isNull(), "a picture cut short is read as whole");
    QVERIFY(!loaded.error.isEmpty());
    if (!name.endsWith(u".png")) // libpng says it in its own words
        QVERIFY2(loaded.error.contains(u"truncated"), qPrintable(loaded.error));
}

void TestMakerPictures::exifOrientation_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    // How the camera stored the upright picture, and the tag that turns it back.
    QTest::newRow("1, as it is") << 1 << QSize(400, 300);
    QTest::newRow("2, mirrored") << 2 << QSize(400, 300);
    QTest::newRow("3, upside down") << 3 << QSize(400, 300);
    QTest::newRow("4, upside down mirrored") << 4 << QSize(400, 300);
    QTest::newRow("5, transposed") << 5 << QSize(400, 300);
    QTest::newRow("6, turned left") << 6 << QSize(400, 300);
    QTest::newRow("7, transversed") << 7 << QSize(400, 300);
    QTest::newRow("8, turned right") << 8 << QSize(400, 300);
    // The one row many times larger than a logo, so the tag has to be obeyed after scaled-down
    // decoding as well.
    QTest::newRow("6, a large photo decoded scaled down") << 6 << QSize(4000, 3000);
}

void TestMakerPictures::exifOrientation()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    const QImage upright = photo(size);
    // The stored picture is the upright one turned by the inverse of what the tag asks for. Tag 6
    // asks for a quarter turn clockwise, so the picture is stored turned by -90, anticlockwise in
    // Qt's downward y; tag 8 is the opposite. The others are their own inverses: 5 swaps x and y,
    // 7 swaps and negates them, and transformed shifts the result back to start at 0,0. Tag 1
    // keeps the copy made here.
    QImage stored = upright;
    if (orientation == 2)
        stored = upright.mirrored(true, false);
    else if (orientation == 3)
        stored = upright.transformed(QTransform().rotate(180));
    else if (orientation == 6)
        stored = upright.transformed(QTransform().rotate(-90));
    else if (orientation == 8)
        stored = upright.transformed(QTransform().rotate(90));
    else if (orientation == 4)
        stored = upright.mirrored(false, true);
    else if (orientation == 5)
        stored = upright.transformed(QTransform(0, 1, 1, 0, 0, 0));
    else if (orientation == 7)
        stored = upright.transformed(QTransform(0, -1, -1, 0, 0, 0));
    QTemporaryDir dir;
    const QString file = dir.filePath(u"phone.jpg"_qs);
    QVERIFY(writeFile(file, withOrientation(encoded(stored, "jpeg"), orientation)));
    const std::optional<IndexedPicture> logo = convertedFile(file);
    QVERIFY(logo);
    // Measured against the upright photo, so a tag ignored or obeyed the wrong way round shows as
    // a large difference.
    const double d = difference(onScreen(*logo), upright);
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMakerPictures::largePicture()
{
    // 9000 × 9000 is within the maker's 100 million pixels, and more than Qt allows by default.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"large.png"_qs);
    // 81 million pixels at 4 bytes each are 324 MB, against the 256 MB that QImageReader allows by
    // default.
    QVERIFY(writeFile(file, onePng(9000, 9000, qRgb(200, 100, 50))));
    const Loaded loaded = readPicture(file);
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    QCOMPARE(loaded.picture.size(), QSize(9000, 9000));
    QCOMPARE(loaded.picture.pixel(4500, 4500), qRgb(200, 100, 50));
}

namespace {
// Runs a program to its end; its exit status and its peak resident memory in kB (the status -2
// when GNU time is missing). The resident memory, not the address space: AddressSanitizer
// reserves terabytes of that. GNU time starts it: a program spawned straight from here starts
// with this process's own peak, which the kernel counts as the program's.
std::pair<int, long> peakMemory(const QStringList& arguments)
{
    const QString time = u"/usr/bin/time"_qs;
    // -2 can be neither an exit status, 0 to 255, nor the -1 of a failed start, so callers can
    // tell the missing tool and skip.
    if (!QFileInfo(time).isExecutable())
        return {-2, 0};
    QTemporaryDir dir;
    const QString report = dir.filePath(u"peak"_qs);
    // %M is the peak resident memory in kB. -o sends it to a file of its own, apart from whatever
    // the program prints.
    std::vector<QByteArray> bytes{QFile::encodeName(time), "-f", "%M", "-o", QFile::encodeName(report)};
    for (const QString& a : arguments)
        bytes.push_back(QFile::encodeName(a));
    // The pointers lead into the arrays of bytes, which therefore must not change or grow until
    // the spawn. posix_spawn wants a null pointer as the end of the list.
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, 0};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return {-1, 0};
    // "Command exited with non-zero status N" comes before it when the program fails.
    const QList<QByteArray> lines = readFile(report).trimmed().split('\n');
    // GNU time ends with the status of the program it ran, so this is the maker's own. The memory
    // is on the last line.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines.last().trimmed().toLong()};
}

// A table-driven CRC-32, for chunks of many megabytes.
quint32 crcUpdate(quint32 crc, const char* data, qsizetype length)
{
    // Built at the first call and kept. Entry i is byte i taken through eight steps of the
    // reflected polynomial, so that the loop below needs one look-up for each byte.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // No inversion at either end: a caller starts with 0xFFFFFFFF, may pass the data in as many
    // pieces as it likes, and inverts the last value itself.
    for (qsizetype i = 0; i < length; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

// `png` with a tEXt chunk of `megabytes` MB after its header, written straight to `path`.
bool writeWithText(const QString& path, const QByteArray& png, int megabytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // 8 bytes of signature and 25 of IHDR: length 4, type 4, data 13, CRC 4. IHDR has to stay the
    // first chunk.
    const qsizetype afterHeader = 8 + 25;
    const QByteArray keyword("Comment\0", 8);
    const QByteArray piece(1 << 20, 'x');
    // For 200 MB this is 8 + 200 * 1048576 = 209715208. A PNG chunk's length must stay below 2^31,
    // so megabytes can go up to 2047.
    const quint32 length = quint32(keyword.size() + qsizetype(megabytes) * piece.size());
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(length, head.data());
    // A chunk's CRC covers its type and data but not its length.
    quint32 crc = crcUpdate(0xFFFFFFFFu, "tEXt", 4);
    crc = crcUpdate(crc, keyword.constData(), keyword.size());
    // 16 is the length, the type and the keyword: 4 + 4 + 8.
    bool ok = f.write(png.left(afterHeader)) == afterHeader && f.write(head + "tEXt" + keyword) == 16;
    // The same 1 MB goes out again and again, so the test never holds the whole chunk; the first
    // failed write ends the loop.
    for (int i = 0; ok && i < megabytes; ++i) {
        crc = crcUpdate(crc, piece.constData(), piece.size());
        ok = f.write(piece) == piece.size();
    }
    QByteArray tail(4, '\0');
    qToBigEndian<quint32>(~crc, tail.data());
    return ok && f.write(tail) == 4 && f.write(png.mid(afterHeader)) == png.size() - afterHeader;
}

// Runs a general tool; false when it is missing or fails.
bool tool(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess p;
    p.start(program, arguments);
    // exitCode means nothing after a crash, so exitStatus is asked too. A tool that takes more
    // than 60 s counts as failed.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// CIE L*a*b* of an sRGB colour, D65.
std::array<double, 3> lab(QRgb c)
{
    auto linear = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const double r = linear(qRed(c)), g = linear(qGreen(c)), b = linear(qBlue(c));
    // X and Z are divided by the D65 white, so white has X, Y and Z near 1 and comes out as L 100,
    // a 0, b 0, within rounding.
    const double X = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double Z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))};
}

// An Adobe RGB (1998) colour in sRGB, by the two colour spaces' published primaries and curves.
QRgb adobeToSrgb(int r, int g, int b)
{
    auto linear = [](int v) { return std::pow(v / 255.0, 563.0 / 256.0); };
    const double R = linear(r), G = linear(g), B = linear(b);
    const double X = 0.5767309 * R + 0.1855540 * G + 0.1881852 * B;
    const double Y = 0.2973769 * R + 0.6273491 * G + 0.0752741 * B;
    const double Z = 0.0270343 * R + 0.0706872 * G + 0.9911085 * B;
    const double lr = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double lg = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double lb = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    auto encode = [](double v) {
        // Adobe RGB holds colours outside sRGB, whose values fall below 0 or above 1. They are cut
        // here, as qRgb keeps only the low 8 bits and would turn 256 into 0.
        v = std::clamp(v, 0.0, 1.0);
        return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
    };
    return qRgb(encode(lr), encode(lg), encode(lb));
}
} // namespace

void TestMakerPictures::phoneAndCameraFormats_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("HEIC, from heif-enc") << u"heic"_qs;
    QTest::newRow("AVIF, from heif-enc") << u"avif"_qs;
    QTest::newRow("10-bit HEIC, from heif-enc") << u"heic10"_qs;
    QTest::newRow("WebP") << u"webp"_qs;
    QTest::newRow("TIFF") << u"tiff"_qs;
    QTest::newRow("16-bit PNG") << u"png16"_qs;
    QTest::newRow("CMYK JPEG, from ImageMagick") << u"cmyk"_qs;
    QTest::newRow("greyscale JPEG") << u"grey"_qs;
}

void TestMakerPictures::phoneAndCameraFormats()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QImage picture = photo(QSize(400, 300));
    const QString png = dir.filePath(u"in.png"_qs);
    QVERIFY(picture.save(png));
    // Names such as in.heic10, in.png16 and in.grey do not tell the format, so the reader has to
    // go by the contents. ImageMagick chooses the output format by the suffix, hence cmyk.jpg.
    const QString file = dir.filePath(kind == u"cmyk" ? u"cmyk.jpg"_qs : u"in."_qs + kind);
    if (kind == u"heic10") {
        const QString png16 = dir.filePath(u"in16.png"_qs);
        QVERIFY(picture.convertToFormat(QImage::Format_RGBA64).save(png16, "PNG"));
        const QString heic = dir.filePath(u"in.heic"_qs);
        QVERIFY2(tool(u"heif-enc"_qs, {u"-b"_qs, u"10"_qs, u"-q"_qs, u"90"_qs, u"-o"_qs, heic, png16}),
                 "heif-enc failed or is missing (Debian: libheif-examples)");
        QVERIFY(QFile::rename(heic, file));
    } else if (kind == u"heic" || kind == u"avif") {
        QStringList arguments{u"-q"_qs, u"90"_qs, u"-o"_qs, file, png};
        if (kind == u"avif")
            arguments.prepend(u"-A"_qs);
        QVERIFY2(tool(u"heif-enc"_qs, arguments), "heif-enc failed or is missing (Debian: libheif-examples)");
    } else if (kind == u"cmyk") {
        QVERIFY2(tool(u"convert"_qs, {png, u"-colorspace"_qs, u"CMYK"_qs, u"-quality"_qs, u"95"_qs, file}),
                 "ImageMagick's convert failed or is missing (Debian: imagemagick)");
    } else if (kind == u"grey") {
        // The grey version takes the photo's place, as the result is compared with picture at the
        // end.
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
        QVERIFY(picture.save(file, "JPEG", 95));
    } else if (kind == u"png16") {
        QVERIFY(picture.convertToFormat(QImage::Format_RGBA64).save(file, "PNG"));
        // Byte 24 follows the signature (8), IHDR's length and type (8), and width and height (8).
        // The check makes sure that the file is of 16 bits at all.
        QCOMPARE(int(readFile(file).at(24)), 16); // IHDR's bit depth
    } else {
        QVERIFY2(picture.save(file, kind.toLatin1().constData(), 95),
                 "Qt's image format plugins are missing");
    }
    ConvertOptions options;
    options.kind = Kind::ShutDown;
    const Converted converted = convertFile(file, options);
    QVERIFY2(converted.logo, qPrintable(converted.error));
    QVERIFY(checkLogo(bmpBytes(*converted.logo)).ok);
    // ImageMagick makes CMYK by the plain formula, libvips reads a CMYK JPEG without a profile
    // through a press profile: their colours part somewhat, an inverted or a mixed-up channel
    // far more.
    const double d = difference(onScreen(*converted.logo), picture);
    QVERIFY2(d < (kind == u"cmyk" ? 20 : 8), qPrintable(QString::number(d)));
}

void TestMakerPictures::colourProfile()
{
    // Three bars of Adobe RGB (1998) colours, the profile embedded: each must come out as the
    // same colour in sRGB, within a ΔE of 2.
    const QByteArray profile = readFile(u"/usr/share/color/icc/colord/AdobeRGB1998.icc"_qs);
    QVERIFY2(!profile.isEmpty(), "no Adobe RGB profile (Debian: colord-data)");
    // The bars' colours as Adobe RGB numbers. The first one's red of 200 is about 231 in sRGB, so
    // a reader that ignored the profile would miss by far more than the bound.
    const std::array<std::array<int, 3>, 3> adobe = {{{200, 60, 40}, {60, 170, 90}, {70, 90, 190}}};
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int i = 0; i < 3; ++i)
        QPainter(&picture).fillRect(i * 100, 0, 100, 200, QColor(adobe[i][0], adobe[i][1], adobe[i][2]));
    // Only labels the picture: setColorSpace leaves the numbers as they are, so the bars mean
    // Adobe RGB colours from here on.
    picture.setColorSpace(QColorSpace::fromIccProfile(profile));
    QVERIFY(picture.colorSpace().isValid());
    QTemporaryDir dir;
    for (const char* format : {"png", "jpg"}) {
        const QString file = dir.filePath(u"adobe."_qs + QLatin1StringView(format));
        // Without a format name Qt goes by the suffix. Quality 100 keeps the JPEG's own loss small
        // against the bound of 2.
        QVERIFY(picture.save(file, nullptr, 100));
        // Bytes 36 to 39 of an ICC profile are its fixed signature. A JPEG carries the profile as
        // it is, a PNG compresses it into an iCCP chunk, so there the chunk's name is looked for.
        QVERIFY2(readFile(file).contains(QByteArray::fromRawData(profile.constData() + 36, 4)) ||
                     readFile(file).contains("iCCP"),
                 "the profile was not written");
        ConvertOptions options;
        options.kind = Kind::ShutDown;
        options.fit = Fit::Stretch;
        const Converted converted = convertFile(file, options);
        QVERIFY2(converted.logo, qPrintable(converted.error));
        const QImage shown = toImage(*converted.logo);
        for (int i = 0; i < 3; ++i) {
            // The middles of the three bars, at 1/6, 3/6 and 5/6 of the width, as Stretch gives
            // each bar a third of it: columns 53, 160 and 266 of 320.
            const QRgb got = shown.pixel(shown.width() * (2 * i + 1) / 6, shown.height() / 2);
            const QRgb wanted = adobeToSrgb(adobe[i][0], adobe[i][1], adobe[i][2]);
            const auto a = lab(got), b = lab(wanted);
            const double dE = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
            QVERIFY2(dE < 2, qPrintable(u"%1, bar %2: %3 for %4, ΔE %5"_qs.arg(QLatin1StringView(format))
                                            .arg(i)
                                            .arg(QColor(got).name(), QColor(wanted).name())
                                            .arg(dE)));
        }
    }
}

void TestMakerPictures::metadataWithinBounds_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("a 64 x 48 PNG with 200 MB of text") << u"text.png"_qs << 0 << QString();
    // Says 900 million pixels, nine times the maker's limit of 100 million.
    QTest::newRow("a 30000 x 30000 PNG header") << u"huge.png"_qs << 1 << u"too large (30000 x 30000)"_qs;
}

void TestMakerPictures::metadataWithinBounds()
{
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QByteArray small = onePng(64, 48, qRgb(200, 100, 50));
    QVERIFY(writeFile(dir.filePath(u"small.png"_qs), small));
    if (file == u"text.png") {
        QVERIFY(writeWithText(dir.filePath(file), small, 200));
    } else {
        QByteArray huge = small;
        // IHDR's width is at byte 16, its height at 20. The CRC at 29 covers the 17 bytes from 12
        // on (type 4, data 13) and has to be made anew, or the file could be refused as damaged
        // and not for its size.
        qToBigEndian<quint32>(30000, huge.data() + 16);
        qToBigEndian<quint32>(30000, huge.data() + 20);
        qToBigEndian<quint32>(crc32(huge.constData() + 12, 17), huge.data() + 29);
        QVERIFY(writeFile(dir.filePath(file), huge));
    }
    auto convert = [&](const QString& in) {
        return peakMemory({maker(), u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs,
                           dir.filePath(in), dir.filePath(u"out.sys"_qs)});
    };
    // The peak for the small picture takes in the program, its libraries and a sanitizer's share,
    // which vary from build to build.
    const auto [baseStatus, base] = convert(u"small.png"_qs);
    if (baseStatus == -2)
        QSKIP("GNU time is missing (Debian: time)");
    QCOMPARE(baseStatus, 0);
    // Both peaks are in kB, so the bound of 64 * 1024 is 64 MB; a reader that kept the 200 MB of
    // text would go far beyond it.
    const auto [status, peak] = convert(file);
    QCOMPARE(status, exitCode);
    // Well within 64 MB above what the same small picture takes without the metadata.
    QVERIFY2(peak - base < 64 * 1024, qPrintable(u"%1 kB against %2 kB"_qs.arg(peak).arg(base)));
    if (exitCode == 0) {
        const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"out.sys"_qs)));
        QVERIFY(logo);
        QCOMPARE(QColor(toImage(*logo).pixel(160, 200)).name(), QColor(200, 100, 50).name());
    } else {
        // Run again, as peakMemory does not catch what the program prints.
        const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                              u"shutdown"_qs, file, u"out2.sys"_qs});
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
}

namespace {
QByteArray pngHeader(int width, int height, bool interlaced)
{
    // The 13 bytes of IHDR. Compression and filter method, at 10 and 11, stay 0, the only value
    // PNG has for them. With the signature the result is 33 bytes long.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;
    header[9] = 2; // RGB
    header[12] = char(interlaced ? 1 : 0);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
}

// The zlib stream of `raw` in IDAT chunks of at most `piece` bytes.
QByteArray idats(const QByteArray& raw, int level, qsizetype piece)
{
    // qCompress puts the unpacked length, 4 bytes, before the zlib stream; PNG wants the stream
    // alone.
    const QByteArray zlib = qCompress(raw, level).mid(4);
    QByteArray out;
    // PNG lets the stream be split anywhere, so a chunk may end in the middle of a row or of a
    // compressed symbol.
    for (qsizetype at = 0; at < zlib.size(); at += piece)
        out += pngChunk("IDAT", zlib.mid(at, piece));
    return out;
}

// The rows of a picture of one colour, 8-bit RGB, unfiltered: Adam7's seven passes when
// interlaced, each pass's pixels counted one by one.
QByteArray oneColourRows(int width, int height, bool interlaced, QRgb colour)
{
    struct Pass {
        int x, y, dx, dy;
    };
    // Each pass has its first column and row and its steps: the second takes columns 4, 12, 20 of
    // rows 0, 8, 16. Without interlacing one pass takes every pixel.
    const std::vector<Pass> passes =
        interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
    QByteArray raw;
    for (const Pass& p : passes) {
        int columns = 0;
        for (int x = p.x; x < width; x += p.dx)
            ++columns;
        // A pass without columns has no rows either, not even their filter bytes. At 1 x 1 only
        // the first pass is left: 1 + 3 = 4 bytes. A pass without rows falls out by itself, as the
        // loop over y does not run.
        if (columns == 0)
            continue;
        for (int y = p.y; y < height; y += p.dy) {
            raw.append('\0');
            for (int i = 0; i < columns; ++i)
                raw.append(char(qRed(colour))).append(char(qGreen(colour))).append(char(qBlue(colour)));
        }
    }
    return raw;
}
} // namespace

void TestMakerPictures::pixelDataWithinBounds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty: read, in its one colour
    const QRgb colour = qRgb(200, 100, 50);
    const QString bomb =
        u"refused: the PNG's compressed pixel data unpacks to more than its 1 x 1 pixels need"_qs;
    // 16 kB that unpack to 16 MB: refused by what they unpack to.
    QTest::newRow("1 x 1 PNG whose pixel data unpacks to 16 MB")
        << pngHeader(1, 1, false) + idats(QByteArray(16 << 20, '\0'), 9, 1000) + pngChunk("IEND", {}) << bomb;
    // Refused by its compressed size, at the chunk's header.
    QTest::newRow("1 x 1 PNG with 1 MB of stored pixel data")
        << pngHeader(1, 1, false) + idats(QByteArray(1 << 20, '\0'), 0, 1 << 30) + pngChunk("IEND", {})
        << bomb;
    // None of these may be refused, so the bound must allow for the passes. A 7 x 5 picture takes
    // 5 * (1 + 21) = 110 bytes plain, but 105 + 11 = 116 interlaced, as its seven passes have 11
    // rows, each with a filter byte.
    for (const QSize size : {QSize(1, 1), QSize(7, 5), QSize(9, 13), QSize(300, 200)}) {
        for (const bool interlaced : {false, true}) {
            QTest::addRow("%d x %d PNG%s, pixel data in IDATs of 37 bytes", size.width(), size.height(),
                          interlaced ? ", interlaced" : "")
                << pngHeader(size.width(), size.height(), interlaced) +
                       idats(oneColourRows(size.width(), size.height(), interlaced, colour), 9, 37) +
                       pngChunk("IEND", {})
                << QString();
            // Stored data is a little larger than the pixels: zlib adds 2 bytes in front, 5 for a
            // block and 4 behind, so the 4 bytes of a 1 x 1 picture become 15. The bound on the
            // compressed size must leave room for that.
            QTest::addRow("%d x %d PNG%s, pixel data stored uncompressed", size.width(), size.height(),
                          interlaced ? ", interlaced" : "")
                << pngHeader(size.width(), size.height(), interlaced) +
                       idats(oneColourRows(size.width(), size.height(), interlaced, colour), 0, 1 << 20) +
                       pngChunk("IEND", {})
                << QString();
        }
    }
}

void TestMakerPictures::pixelDataWithinBounds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"in.png"_qs);
    QVERIFY(writeFile(file, bytes));
    const Loaded loaded = readPicture(file);
    if (!message.isEmpty()) {
        QVERIFY2(loaded.picture.isNull(), "the picture was read");
        QVERIFY2(loaded.error.startsWith(message), qPrintable(loaded.error));
        return;
    }
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    const int w = qFromBigEndian<quint32>(bytes.constData() + 16),
              h = qFromBigEndian<quint32>(bytes.constData() + 20);
    QCOMPARE(loaded.picture.size(), QSize(w, h));
    QCOMPARE(loaded.picture.pixel(w - 1, h - 1), qRgb(200, 100, 50));
}

void TestMakerPictures::jpegWithoutEndMarker_data()
{
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<int>("cut"); // bytes cut from the end
    QTest::addColumn<bool>("read");
    for (const bool progressive : {false, true}) {
        const char* kind = progressive ? "progressive" : "baseline";
        // The marker is the 2 bytes FF D9, so all of the picture's data is still there and the
        // file is to be read.
        QTest::addRow("%s, only the end marker missing", kind) << progressive << 2 << true;
        QTest::addRow("%s, the end marker and 20 bytes before it missing", kind)
            << progressive << 22 << false;
        QTest::addRow("%s, the last third missing", kind) << progressive << -3 << false;
    }
}

void TestMakerPictures::jpegWithoutEndMarker()
{
    QFETCH(bool, progressive);
    QFETCH(int, cut);
    QFETCH(bool, read);
    const QImage picture = photo(QSize(400, 300));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(90);
    QVERIFY(writer.write(picture));
    QVERIFY(bytes.endsWith("\xFF\xD9"));
    // A positive cut is a number of bytes, a negative one a fraction: -3 takes off a third, so
    // 9000 bytes lose 3000.
    bytes.chop(cut > 0 ? cut : bytes.size() / -cut);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"phone.jpg"_qs);
    QVERIFY(writeFile(file, bytes));
    const Loaded loaded = readPicture(file);
    if (!read) {
        QVERIFY2(loaded.picture.isNull(), "a picture cut short is read as whole");
        QVERIFY2(loaded.error.startsWith(u"truncated"), qPrintable(loaded.error));
        return;
    }
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    const double d = difference(loaded.picture, picture);
    QVERIFY2(d < 6, qPrintable(QString::number(d)));
    // The whole way through the convert command too.
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"shutdown"_qs, u"phone.jpg"_qs, u"logo.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
}

void TestMakerPictures::animatedPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("note"); // empty: no line about it
    QImage red(64, 48, QImage::Format_RGB32), blue(64, 48, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    blue.fill(qRgb(0, 0, 255));
    // GIF: the header and palette are 781 bytes, then the frame and the trailer.
    const QByteArray gif = gifBytes(red);
    // The first file loses its trailer, 1 byte, and the second gives its frame and trailer, so the
    // two make one GIF under the first one's header.
    QTest::newRow("GIF of two frames")
        << u"in.gif"_qs << gif.chopped(1) + gifBytes(blue).mid(781)
        << u"in.gif: an animated GIF of 2 frames: its first frame is converted"_qs;
    QTest::newRow("GIF of one frame") << u"in.gif"_qs << gif << QString();
    // APNG: the default picture is the first frame, the second in fdAT.
    auto frameControl = [](quint32 sequence) {
        // The 26 bytes of fcTL: sequence number, width, height, offsets left at 0, then the delay
        // of 1/10 s. The last two bytes, how to dispose and blend, stay 0.
        QByteArray body(26, '\0');
        qToBigEndian<quint32>(sequence, body.data());
        qToBigEndian<quint32>(64, body.data() + 4);
        qToBigEndian<quint32>(48, body.data() + 8);
        qToBigEndian<quint16>(1, body.data() + 20);
        qToBigEndian<quint16>(10, body.data() + 22);
        return pngChunk("fcTL", body);
    };
    QByteArray control(8, '\0');
    // Two frames; the play count after it stays 0, which means for ever.
    qToBigEndian<quint32>(2, control.data());
    // fcTL and fdAT chunks share one count: 0 and 1 are the two fcTL chunks, so the fdAT is number
    // 2. The number comes before its data, which otherwise is what an IDAT holds.
    const QByteArray sequence2("\0\0\0\2", 4);
    // Order matters: acTL and the first fcTL stand before IDAT, which makes the IDAT picture part
    // of the animation.
    const QByteArray apng =
        pngHeader(64, 48, false) + pngChunk("acTL", control) + frameControl(0) +
        idats(oneColourRows(64, 48, false, qRgb(255, 0, 0)), 9, 1 << 20) + frameControl(1) +
        pngChunk("fdAT", sequence2 + qCompress(oneColourRows(64, 48, false, qRgb(0, 0, 255)), 9).mid(4)) +
        pngChunk("IEND", {});
    QTest::newRow("animated PNG of two frames")
        << u"in.png"_qs << apng << u"in.png: an animated PNG: its first frame is converted"_qs;
    const QByteArray webp = encoded(red, "webp");
    QTest::newRow("WebP of one frame") << u"in.webp"_qs << webp << QString();
}

void TestMakerPictures::animatedPictures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, note);
    QVERIFY2(!bytes.isEmpty(),
             "no writer: Qt's image format plugins (qt6-image-formats-plugins) are missing");
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(name), bytes));
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"shutdown"_qs, name, u"logo.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList lines = QString::fromLocal8Bit(run.out).split(u'\n', Qt::SkipEmptyParts);
    if (note.isEmpty()) {
        QCOMPARE(lines.size(), 1);
    } else {
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), note);
    }
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // Red is the first frame and blue the second, so the colour tells which one was converted.
    const QRgb shown = toImage(*logo).pixel(160, 200);
    QVERIFY2(qRed(shown) > 240 && qBlue(shown) < 16, qPrintable(QColor(shown).name()));
}

void TestMakerPictures::decodedWholeWithinBounds_data()
{
    // Every size here stays below the limit of 100 million pixels, 96 million at 12000 x 8000, so
    // the refusal must come from what decoding whole would take, and the messages say so.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // libheif decodes a picture whole, a grid's tiles into one picture however small the file
    // (heif-enc writes this one as a grid of one tile: 3 bytes a pixel, 48 megapixels fit).
    QTest::newRow("HEIC saying 10000 x 9000")
        << u"heic"_qs << u"refused: this HEIC/HEIF picture of 10000 x 9000 is decoded whole"_qs;
    QTest::newRow("AVIF saying 8000 x 6000")
        << u"avif"_qs << u"refused: this AVIF picture of 8000 x 6000 is decoded whole"_qs;
    // libnsgif and libwebp decode a frame whole, libpng an interlaced picture, libjpeg keeps a
    // progressive picture's coefficients.
    QTest::newRow("GIF saying 10000 x 9000")
        << u"gif"_qs << u"refused: this GIF picture of 10000 x 9000 is decoded whole"_qs;
    QTest::newRow("WebP saying 12000 x 8000")
        << u"webp"_qs << u"refused: this WebP picture of 12000 x 8000 is decoded whole"_qs;
    QTest::newRow("interlaced PNG saying 12000 x 8000")
        << u"interlaced"_qs << u"refused: this PNG picture of 12000 x 8000 is decoded whole"_qs;
    QTest::newRow("progressive JPEG saying 12000 x 8000")
        << u"progressive"_qs << u"refused: this JPEG picture of 12000 x 8000 is decoded whole"_qs;
    // A picture is turned upright in memory.
    QTest::newRow("PNG of 9000 x 9000, turned by EXIF")
        << u"png"_qs << u"refused: this PNG picture of 9000 x 9000 is decoded whole"_qs;
}

void TestMakerPictures::decodedWholeWithinBounds()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"in."_qs + kind);
    const QImage small = photo(QSize(64, 48));
    // Most kinds start as a small good file in which only the size is changed, so the refusal has
    // to be made from the header.
    if (kind == u"gif") {
        QByteArray gif = gifBytes(small);
        // The screen's size follows the 6 bytes of signature. The frame starts at 781 with its
        // separator (1 byte) and position (4), so its size is at 786.
        for (const int at : {6, 786}) { // the screen, then the frame
            qToLittleEndian<quint16>(10000, gif.data() + at);
            qToLittleEndian<quint16>(9000, gif.data() + at + 2);
        }
        QVERIFY(writeFile(file, gif));
    } else if (kind == u"webp") {
        QByteArray webp = encoded(small, "webp");
        QVERIFY2(webp.mid(12, 4) == "VP8 ", "Qt's WebP writer is missing or writes another kind");
        // After RIFF and WEBP (12 bytes), the chunk's head (8), the frame tag (3) and the start
        // code (3) come width and height, at 26 and 28.
        qToLittleEndian<quint16>(12000, webp.data() + 26); // the key frame's size
        qToLittleEndian<quint16>(8000, webp.data() + 28);
        QVERIFY(writeFile(file, webp));
    } else if (kind == u"interlaced") {
        QVERIFY(writeFile(file, pngHeader(12000, 8000, true) + idats(QByteArray(1000, '\0'), 9, 1 << 20) +
                                    pngChunk("IEND", {})));
    } else if (kind == u"progressive") {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        QVERIFY(writer.write(small));
        // FF C2 opens the progressive frame header. After the marker (2), the length (2) and the
        // precision (1) comes the height and only then the width, at 5 and 7.
        const qsizetype frame = jpeg.indexOf("\xFF\xC2");
        QVERIFY(frame > 0);
        qToBigEndian<quint16>(8000, jpeg.data() + frame + 5);
        qToBigEndian<quint16>(12000, jpeg.data() + frame + 7);
        QVERIFY(writeFile(file, jpeg));
    } else if (kind == u"png") {
        // An eXIf chunk of orientation 6, the TIFF data a camera's EXIF block holds.
        const QByteArray jpeg = withOrientation(encoded(photo(QSize(8, 8)), "jpeg"), 6);
        // The APP1 segment follows the 2 bytes of FF D8, so its length is at 4. That length counts
        // its own 2 bytes and the 6 of "Exif" with two NULs, hence the TIFF data is length - 8
        // bytes from 12 on.
        const int length = (quint8(jpeg.at(4)) << 8) | quint8(jpeg.at(5));
        const QByteArray tiff = jpeg.mid(12, length - 8);
        QByteArray png = onePng(9000, 9000, qRgb(200, 100, 50));
        png.insert(33, pngChunk("eXIf", tiff));
        QVERIFY(writeFile(file, png));
        // The same picture upright is read.
        QVERIFY(writeFile(dir.filePath(u"upright.png"_qs), onePng(9000, 9000, qRgb(200, 100, 50))));
        // Shows that the turning alone makes the difference, not the size.
        const Loaded upright = readPicture(dir.filePath(u"upright.png"_qs));
        QVERIFY2(!upright.picture.isNull(), qPrintable(upright.error));
    } else {
        const QString png = dir.filePath(u"small.png"_qs);
        QVERIFY(photo(QSize(64, 48)).save(png));
        QStringList arguments{u"-q"_qs, u"50"_qs, u"-o"_qs, file, png};
        if (kind == u"avif")
            arguments.prepend(u"-A"_qs);
        QVERIFY2(tool(u"heif-enc"_qs, arguments), "heif-enc failed or is missing (Debian: libheif-examples)");
        // Its size as the header says it, in every ispe box.
        QByteArray bytes = readFile(file);
        int boxes = 0;
        // The width stands 8 bytes after the start of the type: 4 for ispe itself, 4 for version
        // and flags; the height follows at 12. All boxes are changed, as a grid and its tile have
        // one each.
        for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4), ++boxes) {
            qToBigEndian<quint32>(kind == u"heic" ? 10000 : 8000, bytes.data() + at + 8);
            qToBigEndian<quint32>(kind == u"heic" ? 9000 : 6000, bytes.data() + at + 12);
        }
        QVERIFY(boxes > 0);
        QVERIFY(writeFile(file, bytes));
    }
    const Loaded loaded = readPicture(file);
    QVERIFY2(loaded.picture.isNull(), "the picture was read");
    QVERIFY2(loaded.error.startsWith(message), qPrintable(loaded.error));
}

namespace {
// A colour of an RGB space (its primaries' matrix to XYZ, D65, and the sRGB curve) in sRGB.
QRgb toSrgb(const std::array<double, 9>& toXyz, QRgb c)
{
    auto linear = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    const double R = linear(qRed(c)), G = linear(qGreen(c)), B = linear(qBlue(c));
    // toXyz is row by row: 0 to 2 make X, 3 to 5 Y, 6 to 8 Z.
    const double X = toXyz[0] * R + toXyz[1] * G + toXyz[2] * B;
    const double Y = toXyz[3] * R + toXyz[4] * G + toXyz[5] * B;
    const double Z = toXyz[6] * R + toXyz[7] * G + toXyz[8] * B;
    auto encode = [](double v) {
        // A wide colour may lie outside sRGB: the BT.2020 row's red comes to about 1.25 and ends
        // as 255.
        v = std::clamp(v, 0.0, 1.0);
        return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
    };
    return qRgb(encode(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z),
                encode(-0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z),
                encode(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z));
}
} // namespace

void TestMakerPictures::nclxColours_data()
{
    QTest::addColumn<int>("primaries");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<QRgb>("wanted"); // of the picture's 242, 164, 59
    QTest::addColumn<QString>("message");
    const QRgb stored = qRgb(242, 164, 59);
    QTest::newRow("Display P3") << 12 << 13
                                << toSrgb({0.4865709, 0.2656677, 0.1982173, 0.2289746, 0.6917385, 0.0792869,
                                           0, 0.0451134, 1.0439444},
                                          stored)
                                << QString();
    QTest::newRow("BT.2020") << 9 << 14
                             << toSrgb({0.6369580, 0.1446169, 0.1688810, 0.2627002, 0.6779981, 0.0593017, 0,
                                        0.0280727, 1.0609851},
                                       stored)
                             << QString();
    QTest::newRow("BT.709") << 1 << 1 << stored << QString();
    QTest::newRow("unspecified") << 2 << 2 << stored << QString();
    // wanted is 0 as a filler: the test returns at the refusal, before it compares colours.
    QTest::newRow("BT.2020 PQ") << 9 << 16 << QRgb(0) << u"refused: an HDR picture (PQ)"_qs;
    QTest::newRow("BT.2020 HLG") << 9 << 18 << QRgb(0) << u"refused: an HDR picture (HLG)"_qs;
}

void TestMakerPictures::nclxColours()
{
    QFETCH(int, primaries);
    QFETCH(int, transfer);
    QFETCH(QRgb, wanted);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(242, 164, 59));
    const QString png = dir.filePath(u"in.png"_qs);
    const QString file = dir.filePath(u"in.avif"_qs);
    QVERIFY(picture.save(png));
    QVERIFY2(tool(u"heif-enc"_qs, {u"-A"_qs, u"-q"_qs, u"95"_qs, u"-o"_qs, file, png}),
             "heif-enc failed or is missing (Debian: libheif-examples)");
    // heif-enc writes an nclx box of its own (and here ignores its options for it): the
    // primaries and the curve are set in it.
    QByteArray bytes = readFile(file);
    // colr is the box's type and nclx the kind of colour description in it, 8 letters in all, so
    // the primaries are at 8 and the curve at 10, 2 bytes each.
    const qsizetype at = bytes.indexOf("colrnclx");
    QVERIFY2(at > 0, "heif-enc wrote no nclx box");
    qToBigEndian<quint16>(quint16(primaries), bytes.data() + at + 8);
    qToBigEndian<quint16>(quint16(transfer), bytes.data() + at + 10);
    QVERIFY(writeFile(file, bytes));
    const Loaded loaded = readPicture(file);
    if (!message.isEmpty()) {
        QVERIFY2(loaded.picture.isNull(), "the picture was read");
        QVERIFY2(loaded.error.startsWith(message), qPrintable(loaded.error));
        return;
    }
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    const QRgb got = loaded.picture.pixel(32, 24);
    const auto a = lab(got), b = lab(wanted);
    const double dE = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    QVERIFY2(dE < 2.5,
             qPrintable(u"%1 for %2, ΔE %3"_qs.arg(QColor(got).name(), QColor(wanted).name()).arg(dE)));
}

namespace {
// A progressive JPEG of the photo with `scans` more scans of its first component before the end
// marker, each a few bytes that say its blocks are empty (an end-of-bands run over all of them,
// by a Huffman table of that one symbol): libjpeg still goes over every block in each.
QByteArray withEmptyScans(int scans)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!writer.write(photo(QSize(400, 300))) || !jpeg.endsWith("\xFF\xD9"))
        return {};
    // The end marker has to come last, so it is taken off here and put back after the added scans.
    jpeg.chop(2);
    // AC table 3: the one code 00 for EOB14 (a run of 16384 and its 14 bits).
    jpeg += QByteArray("\xFF\xC4\x00\x14\x13\x00\x01", 7) + QByteArray(14, '\0') + "\xE0";
    // Component 1, AC table 3, coefficients 1 to 63: two runs of 32767.
    const QByteArray scan = QByteArray("\xFF\xDA\x00\x08\x01\x01\x03\x01\x3F\x00", 10) +
                            QByteArray("\x3F\xFF\x00\xCF\xFF\x00", 6);
    // A scan is 16 bytes, 10 of header and 6 of data, so 20000 of them make 320 kB. The first
    // component has 50 x 38 = 1900 blocks, fewer than the first run of 32767 covers.
    return jpeg + scan.repeated(scans) + "\xFF\xD9";
}

// An 8-bit run-length BMP of `width` x `height` grey pixels whose data ends the picture at once
// (Qt leaves the rest of it black): about 1 kB, whatever the size.
QByteArray runLengthBmp(int width, int height)
{
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette.append(char(i)).append(char(i)).append(char(i)).append('\0');
    const QByteArray data("\x00\x01", 2); // end of the picture
    // 14 bytes of file header, 40 of information header and 1024 of palette: 1078. With the 2
    // bytes of data the file has 1080.
    const int offset = 14 + 40 + int(palette.size());
    QByteArray bmp(offset, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    qToLittleEndian<quint32>(quint32(offset + data.size()), bmp.data() + 2);
    qToLittleEndian<quint32>(quint32(offset), bmp.data() + 10);
    qToLittleEndian<quint32>(40, bmp.data() + 14);
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    qToLittleEndian<qint32>(height, bmp.data() + 22);
    qToLittleEndian<quint16>(1, bmp.data() + 26);
    qToLittleEndian<quint16>(8, bmp.data() + 28);
    qToLittleEndian<quint32>(1, bmp.data() + 30); // BI_RLE8
    qToLittleEndian<quint32>(quint32(data.size()), bmp.data() + 34);
    qToLittleEndian<quint32>(256, bmp.data() + 46);
    bmp.replace(54, palette.size(), palette);
    return bmp + data;
}

// A TIFF of `pages` pages of one grey pixel each, every directory followed by its pixel.
QByteArray tiffPages(int pages)
{
    // II is little-endian, the star is the number 42, and the first directory is at byte 8, right
    // after these.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // A count of entries (2), 8 entries of 12 bytes, and the offset of the next directory (4): 102
    // bytes.
    const int directory = 2 + 8 * 12 + 4;
    for (int i = 0; i < pages; ++i) {
        // The first directory is at 8, its pixel at 8 + 102 = 110 and the next directory at 111.
        // The offsets are worked out from these lengths, so nothing may be put between a directory
        // and its pixel.
        const quint32 at = quint32(tiff.size());
        QByteArray entries(directory, '\0');
        qToLittleEndian<quint16>(8, entries.data());
        // Tag, type (3 is a 16-bit value, 4 a 32-bit one) and value. TIFF wants the tags in rising
        // order.
        const std::array<std::array<quint32, 3>, 8> tags{{{256, 3, 1},
                                                          {257, 3, 1},
                                                          {258, 3, 8},
                                                          {259, 3, 1},
                                                          {262, 3, 1},
                                                          {273, 4, at + directory},
                                                          {278, 3, 1},
                                                          {279, 4, 1}}};
        for (int e = 0; e < 8; ++e) {
            char* entry = entries.data() + 2 + 12 * e;
            qToLittleEndian<quint16>(quint16(tags[e][0]), entry);
            qToLittleEndian<quint16>(quint16(tags[e][1]), entry + 2);
            qToLittleEndian<quint32>(1, entry + 4);
            if (tags[e][1] == 3)
                qToLittleEndian<quint16>(quint16(tags[e][2]), entry + 8);
            else
                qToLittleEndian<quint32>(tags[e][2], entry + 8);
        }
        qToLittleEndian<quint32>(i + 1 < pages ? at + directory + 1 : 0, entries.data() + directory - 4);
        tiff += entries + '\x80';
    }
    return tiff;
}

// An animated WebP of `frames` frames, each Qt's WebP of one red pixel; empty when Qt writes
// another kind.
QByteArray animatedWebp(int frames)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    const QByteArray one = encoded(pixel, "webp");
    // The chunk after the 12 bytes of RIFF header goes into each frame whole, head and all, so it
    // has to be the picture's own.
    if (one.mid(12, 4) != "VP8 ")
        return {};
    // The low bytes first, cut to the width of the field: the frame and canvas fields below have 3
    // bytes.
    auto le = [](quint32 v, int bytes) {
        QByteArray out(4, '\0');
        qToLittleEndian<quint32>(v, out.data());
        return out.left(bytes);
    };
    auto chunk = [&](const char* type, QByteArray body) {
        // The size leaves out the padding byte, so the head is made before the body is padded to
        // an even length.
        const QByteArray head = QByteArray(type, 4) + le(quint32(body.size()), 4);
        if (body.size() % 2)
            body.append('\0');
        return head + body;
    };
    // Position 0,0, then width and height less one, so 0 stands for 1 pixel, then 100 ms, and a
    // byte of flags.
    const QByteArray frame =
        chunk("ANMF", le(0, 3) + le(0, 3) + le(0, 3) + le(0, 3) + le(100, 3) + '\0' + one.mid(12));
    // The flag 02 marks an animation; the canvas, too, is stored less one. ANIM's 6 bytes of 0 are
    // the background colour and a loop count meaning for ever.
    const QByteArray body = "WEBP" + chunk("VP8X", QByteArray("\x02\0\0\0", 4) + le(0, 3) + le(0, 3)) +
                            chunk("ANIM", QByteArray(6, '\0')) + frame.repeated(frames);
    return "RIFF" + le(quint32(body.size()), 4) + body;
}
} // namespace

void TestMakerPictures::decodingWithinBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty: read
    // 20000 scans of 16 bytes took libjpeg 3.5 s for a 2000 x 1500 picture.
    QTest::newRow("progressive JPEG with 20000 empty scans")
        << u"in.jpg"_qs << withEmptyScans(20000)
        << u"refused: the JPEG's scans (99 so far) go over its 400 x 300 pixels more than 64 times"_qs;
    // Each refused file has a smaller neighbour that is read, so a bound set too low shows as
    // well.
    QTest::newRow("progressive JPEG with 40 empty scans") << u"in.jpg"_qs << withEmptyScans(40) << QString();
    // libjpeg keeps every APP1, APP2, APP13 and APP14 segment in memory: 128 MB of them took
    // 314 MB.
    const QByteArray jpeg = encoded(photo(QSize(400, 300)), "jpeg");
    // A segment is FF, the marker, the length FFFF, which counts its own 2 bytes, and 65533 zeros:
    // 65537 bytes. So 400 of them are 26.2 MB and 320 are 21.0 MB, on either side of the 24 MB
    // allowed. They go in right after the 2 bytes of FF D8.
    auto segments = [&](char marker, int count) {
        const QByteArray segment =
            QByteArray("\xFF", 1) + marker + QByteArray("\xFF\xFF", 2) + QByteArray(65533, '\0');
        return jpeg.left(2) + segment.repeated(count) + jpeg.mid(2);
    };
    QTest::newRow("JPEG with 26 MB of APP1 segments")
        << u"in.jpg"_qs << segments('\xE1', 400) << u"refused: the JPEG holds more than 24 MB of metadata"_qs;
    QTest::newRow("JPEG with 20 MB of APP13 segments") << u"in.jpg"_qs << segments('\xED', 320) << QString();
    // libvips counts a TIFF's pages by walking all their directories: 200000 took 2.8 s.
    QTest::newRow("TIFF of 20000 pages of one pixel")
        << u"in.tif"_qs << tiffPages(20000) << u"refused: the TIFF has more than 10000 pages"_qs;
    QTest::newRow("TIFF of 3 pages of one pixel") << u"in.tif"_qs << tiffPages(3) << QString();
    // libvips asks libwebp for each frame by number, which walks the ones before it: 100000
    // frames of one pixel took 15 s.
    QTest::newRow("animated WebP of 20000 frames of one pixel")
        << u"in.webp"_qs << animatedWebp(20000) << u"refused: the WebP has more than 10000 frames"_qs;
    QTest::newRow("animated WebP of 3 frames of one pixel") << u"in.webp"_qs << animatedWebp(3) << QString();
    // Qt reads a BMP whole, however little data it holds: 362 MB for this one of 1 kB.
    QTest::newRow("run-length BMP of 1 kB saying 9000 x 9000")
        << u"in.bmp"_qs << runLengthBmp(9000, 9000)
        << u"refused: this BMP picture of 9000 x 9000 is decoded whole"_qs;
    QTest::newRow("run-length BMP of 1 kB saying 3000 x 2000")
        << u"in.bmp"_qs << runLengthBmp(3000, 2000) << QString();
}

void TestMakerPictures::decodingWithinBounds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY2(!bytes.isEmpty(), "Qt could not write the picture, or wrote another kind of WebP");
    QTemporaryDir dir;
    const QString file = dir.filePath(name);
    QVERIFY(writeFile(file, bytes));
    const Loaded loaded = readPicture(file);
    if (!message.isEmpty()) {
        QVERIFY2(loaded.picture.isNull(), "the picture was read");
        QVERIFY2(loaded.error.startsWith(message), qPrintable(loaded.error));
        return;
    }
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
}

namespace {
// The basic unit of a HEIC file: size, type, body. The size counts its own 8 bytes of head.
QByteArray box(const char* type, const QByteArray& body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + body.size()), out.data());
    return out + QByteArray(type, 4) + body;
}

// A box whose body starts with a version in the top byte and flags in the low 24 bits: version 2
// with flags 1 gives 02 00 00 01.
QByteArray fullBox(const char* type, int version, int flags, const QByteArray& body)
{
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(quint32(version) << 24 | quint32(flags), head.data());
    return box(type, head + body);
}

QByteArray be16(int v)
{
    QByteArray out(2, '\0');
    qToBigEndian<quint16>(quint16(v), out.data());
    return out;
}

// Takes 64 bits so that sizes and offsets can be passed as they are; only the low 32 are written.
QByteArray be32(qint64 v)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(v), out.data());
    return out;
}

// The box of `type` in `file` (the first one), whole.
QByteArray boxOf(const QByteArray& file, const char* type)
{
    // The size stands 4 bytes before the type. A type that is not found gives -1, which the test
    // for at < 4 covers, and so an empty result.
    const qsizetype at = file.indexOf(QByteArray(type, 4));
    return at < 4 ? QByteArray() : file.mid(at - 4, qFromBigEndian<quint32>(file.constData() + at - 4));
}

// A HEIC of `width` x `height` as a phone writes it: a grid of `columns` x `rows` tiles, each an
// item of its own; here all on the bytes of the one picture in `tile` (a HEIC from heif-enc),
// as a grid repeating one tile is.
QByteArray heicGrid(const QByteArray& tile, int columns, int rows, int width, int height)
{
    const QByteArray data = boxOf(tile, "mdat").mid(8);
    const int tiles = columns * rows;
    // Version 0 and flags 0, which make the size 16 bits each way, so at most 65535. Rows and
    // columns are stored less one in a byte: 40 x 40 is written as 39 and 39, and 256 is the most.
    const QByteArray grid =
        QByteArray("\0\0", 2) + char(rows - 1) + char(columns - 1) + be16(width) + be16(height);
    const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, QByteArray(4, '\0') + "pict" + QByteArray(13, '\0'));
    // Item 1 is the grid and the picture to show; the tiles are items 2 to tiles + 1.
    const QByteArray pitm = fullBox("pitm", 0, 0, be16(1));
    QByteArray infes = fullBox("infe", 2, 0, be16(1) + be16(0) + "grid" + QByteArray(1, '\0'));
    QByteArray references = be16(1) + be16(tiles);
    // A property is named by its place in ipco, counted from 1, and the top bit marks it as
    // essential: 0x83 is the third, the grid's size, 0x81 the hvcC, and 0x02 the tile's size, not
    // essential.
    QByteArray associations = be32(tiles + 1) + be16(1) + char(1) + char(0x83); // grid: its ispe
    for (int id = 2; id < tiles + 2; ++id) {
        infes += fullBox("infe", 2, 1, be16(id) + be16(0) + "hvc1" + QByteArray(1, '\0')); // hidden
        references += be16(id);
        associations += be16(id) + char(2) + char(0x81) + char(0x02); // hvcC, the tile's ispe
    }
    const QByteArray iinf = fullBox("iinf", 0, 0, be16(tiles + 1) + infes);
    const QByteArray iref = fullBox("iref", 0, 0, box("dimg", references));
    // The order counts: associations names these as 1, 2 and 3. The hvcC and the first ispe are
    // taken from the tile's file unchanged.
    const QByteArray ipco = box("ipco", boxOf(tile, "hvcC") + boxOf(tile, "ispe") +
                                            fullBox("ispe", 0, 0, be32(width) + be32(height)));
    const QByteArray iprp = box("iprp", ipco + fullBox("ipma", 0, 0, associations));
    // iloc wants offsets from the start of the file, and these depend on the size of meta itself.
    // All its fields have a fixed width, so meta(0) has the final size and serves to measure it.
    auto meta = [&](qint64 mdat) {
        QByteArray entries = be16(1) + be16(0) + be16(1) + be32(mdat) + be32(grid.size());
        // Every tile points to the same bytes, right after the grid's 8.
        for (int id = 2; id < tiles + 2; ++id)
            entries += be16(id) + be16(0) + be16(1) + be32(mdat + grid.size()) + be32(data.size());
        // 0x44 says that offsets and lengths take 4 bytes each, the 00 that there is no base
        // offset.
        const QByteArray iloc = fullBox("iloc", 0, 0, QByteArray("\x44\x00", 2) + be16(tiles + 1) + entries);
        return fullBox("meta", 0, 0, hdlr + pitm + iloc + iinf + iref + iprp);
    };
    // The last 8 are the head of mdat, which stands between meta and the grid.
    const qint64 mdat = ftyp.size() + meta(0).size() + 8;
    return ftyp + meta(mdat) + box("mdat", grid + data);
}
} // namespace

void TestMakerPictures::heicGrids_data()
{
    // The tiles are 512 x 512 and have to cover the size: 16 x 512 = 8192 for 8064 and 12 x 512 =
    // 6144 for 6048; what sticks out is cut off.
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("message"); // empty: converted
    // libheif pastes a grid's tiles into RGB planes, 3 bytes a pixel: 194 MB in all.
    QTest::newRow("48 megapixels, 16 x 12 tiles") << 16 << 12 << QSize(8064, 6048) << QString();
    QTest::newRow("24 megapixels, 12 x 8 tiles") << 12 << 8 << QSize(6000, 4000) << QString();
    // 88 kB that took 612 MB before it was bounded (229 MB of RGB planes, 8 MB of four tiles
    // decoded at once).
    QTest::newRow("80 megapixels, one tile repeated 40 x 40 times")
        << 40 << 40 << QSize(8960, 8960)
        << u"refused: this HEIC/HEIF picture of 8960 x 8960 is decoded whole, which takes about 237 MB, more "
           "than the maker's 200 MB; save it smaller first (at most about 67 megapixels)"_qs;
}

void TestMakerPictures::heicGrids()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QSize, size);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString png = dir.filePath(u"tile.png"_qs);
    QVERIFY(photo(QSize(512, 512)).save(png));
    const QString tile = dir.filePath(u"tile.heic"_qs);
    QVERIFY2(tool(u"heif-enc"_qs, {u"-q"_qs, u"50"_qs, u"-o"_qs, tile, png}),
             "heif-enc failed or is missing (Debian: libheif-examples)");
    const QByteArray tileBytes = readFile(tile);
    // heicGrid needs one picture's hvcC and mdat. An iref would mean that heif-enc made a grid or
    // another composed file, whose mdat is not a single picture.
    QVERIFY2(!boxOf(tileBytes, "hvcC").isEmpty() && !boxOf(tileBytes, "mdat").isEmpty() &&
                 boxOf(tileBytes, "iref").isEmpty(),
             "heif-enc wrote another layout than one picture");
    QVERIFY(writeFile(dir.filePath(u"in.heic"_qs),
                      heicGrid(tileBytes, columns, rows, size.width(), size.height())));
    const auto [status, peak] =
        peakMemory({maker(), u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs,
                    dir.filePath(u"in.heic"_qs), dir.filePath(u"out.sys"_qs)});
    if (status == -2)
        QSKIP("GNU time is missing (Debian: time)");
    if (!message.isEmpty()) {
        QCOMPARE(status, 1);
        const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                              u"shutdown"_qs, u"in.heic"_qs, u"out2.sys"_qs});
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        return;
    }
    QCOMPARE(status, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // In kB, so 256 MB. Sanitizers take memory of their own, so builds with them leave the check
    // out.
    QVERIFY2(peak < 256 * 1024, qPrintable(u"%1 kB"_qs.arg(peak)));
#endif
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"out.sys"_qs)));
    QVERIFY(logo);
    QVERIFY(checkLogo(bmpBytes(*logo)).ok);
    // The tiles' gradient and disc came through, not one colour.
    const QImage shown = toImage(*logo);
    QSet<QRgb> colours;
    for (int y = 0; y < shown.height(); y += 4) {
        for (int x = 0; x < shown.width(); x += 4)
            colours.insert(shown.pixel(x, y));
    }
    QVERIFY2(colours.size() > 32, qPrintable(QString::number(colours.size())));
}

void TestMakerPictures::codedLargerThanHeader_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // 8064 x 6048 coded, 640 x 480 in every ispe box: libheif and its decoders allocate from the
    // coded data (253 MB for the HEIC, 365 MB for the AVIF, before this was bounded).
    const QString single =
        u"refused: the coded data of this %1 picture is larger than its header says (640 x 480)"_qs;
    QTest::newRow("HEIC") << u"heic"_qs << single.arg(u"HEIC/HEIF"_qs);
    QTest::newRow("AVIF") << u"avif"_qs << single.arg(u"AVIF"_qs);
    // libheif bounds the coded size by one side for both: a long picture may be coded square.
    QTest::newRow("HEIC saying 8000 x 1000")
        << u"long"_qs << u"refused: this HEIC/HEIF picture of 8000 x 1000 is decoded whole"_qs;
    // The same as the tiles of a grid of 1280 x 960 (900 MB).
    QTest::newRow("HEIC grid of 2 x 2 such tiles")
        << u"grid"_qs
        << u"refused: the coded data of this HEIC/HEIF picture is larger than its header says (1280 x 960)"_qs;
    // A thumbnail of 1600 x 1200 saying 1300 x 975, which libvips would decode without a bound.
    QTest::newRow("HEIC thumbnail")
        << u"thumbnail"_qs
        << u"refused: the coded data of this HEIC/HEIF picture is larger than its header says (1300 x 975)"_qs;
    // Tiles saying they are as large as they are coded, each decoded whole.
    QTest::newRow("HEIC grid of 16 x 12 tiles saying 8064 x 6048")
        << u"bigTiles"_qs << u"refused: this HEIC/HEIF picture of 8064 x 6048 is decoded whole"_qs;
}

void TestMakerPictures::codedLargerThanHeader()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString png = dir.filePath(u"large.png"_qs);
    const bool thumbnail = kind == u"thumbnail";
    QImage large(thumbnail ? 4000 : 8064, thumbnail ? 3000 : 6048, QImage::Format_RGB888);
    large.fill(qRgb(200, 100, 50));
    QVERIFY(large.save(png));
    const QString coded = dir.filePath(kind == u"avif" ? u"coded.avif"_qs : u"coded.heic"_qs);
    const QStringList arguments =
        kind == u"avif"
            ? QStringList{u"-A"_qs, u"-q"_qs, u"10"_qs, u"-o"_qs, coded, png}
            : QStringList{u"-q"_qs, u"10"_qs, u"-p"_qs, u"preset=ultrafast"_qs, u"-o"_qs, coded, png};
    // -t asks heif-enc for a thumbnail of at most 1600 pixels a side beside the picture, 1600 x
    // 1200 from 4000 x 3000.
    QVERIFY2(tool(u"heif-enc"_qs, thumbnail ? QStringList{u"-t"_qs, u"1600"_qs} + arguments : arguments),
             "heif-enc failed or is missing (Debian: libheif-examples)");
    QByteArray bytes = readFile(coded);
    if (thumbnail) {
        // The second ispe box is the thumbnail's.
        const qsizetype at = bytes.indexOf("ispe", bytes.indexOf("ispe") + 4);
        QVERIFY2(at > 0, "heif-enc wrote no thumbnail");
        qToBigEndian<quint32>(1300, bytes.data() + at + 8);
        qToBigEndian<quint32>(975, bytes.data() + at + 12);
    }
    const bool tiles = kind == u"grid" || kind == u"bigTiles";
    if (tiles)
        QVERIFY2(boxOf(bytes, "iref").isEmpty(), "heif-enc wrote another layout than one picture");
    // The size to claim. The kinds heic, avif and grid say 640 x 480, far less than is coded;
    // bigTiles says the true size.
    const int width = kind == u"bigTiles" ? 8064 : kind == u"long" ? 8000 : 640;
    const int height = kind == u"bigTiles" ? 6048 : kind == u"long" ? 1000 : 480;
    // The thumbnail's box was changed above and counts as one; the loop is passed over by starting
    // it at -1, so the main picture keeps its true size.
    int boxes = thumbnail ? 1 : 0;
    for (qsizetype at = thumbnail ? -1 : bytes.indexOf("ispe"); at >= 0;
         at = bytes.indexOf("ispe", at + 4), ++boxes) {
        qToBigEndian<quint32>(quint32(width), bytes.data() + at + 8);
        qToBigEndian<quint32>(quint32(height), bytes.data() + at + 12);
    }
    QVERIFY(boxes > 0);
    // Only now, as heicGrid copies the first ispe box from bytes and so takes the size written
    // above into every tile.
    if (kind == u"grid")
        bytes = heicGrid(bytes, 2, 2, 1280, 960);
    else if (kind == u"bigTiles")
        bytes = heicGrid(bytes, 16, 12, 8064, 6048);
    const QString file = dir.filePath(kind == u"avif" ? u"in.avif"_qs : u"in.heic"_qs);
    QVERIFY(writeFile(file, bytes));
    // One run for the message, a second one under peakMemory for the memory.
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"shutdown"_qs, QFileInfo(file).fileName(), u"out.sys"_qs});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    const auto [status, peak] = peakMemory({maker(), u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                            u"shutdown"_qs, file, dir.filePath(u"out2.sys"_qs)});
    if (status == -2)
        QSKIP("GNU time is missing (Debian: time)");
    QCOMPARE(status, 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Refused before decoding: the program's own start-up alone.
    QVERIFY2(peak < 128 * 1024, qPrintable(u"%1 kB"_qs.arg(peak)));
#endif
}

QTEST_MAIN(TestMakerPictures)
#include "tst_maker_pictures.moc"

/*
 * Tests the logo maker at two levels: the functions that check, convert, add and play logos are
 * called directly, and the finished command is run in a temporary folder, where its exit code,
 * output and files are looked at. Helpers make the inputs by hand: good logos whose header fields
 * are then patched, and GIF, EXIF and PNG bytes put together piece by piece. Converted pictures
 * are mostly compared as a 4:3 screen would show them, with a tolerance for dithering and lossy
 * formats. The tests build their own folders and pictures, so none depends on the result of
 * another.
 */
#include "logo/AddEntry.h"
#include "logo/Convert.h"
#include "logo/LogoFile.h"
#include "maker/PlayWindow.h"

#include "MakerSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// Qt Test runs the private slots in this order and calls a _data slot before the test of the same
// name. A new table needs the two names to match, or its test finds no columns to fetch.
class TestMaker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_data();
    void check();
    void convertPassesCheck_data();
    void convertPassesCheck();
    void animatedBand();
    void animationRules_data();
    void animationRules();
    void addNumbersAndWritesDocIni();
    void addRefuses_data();
    void addRefuses();
    void rotation();
    void commandLineErrors_data();
    void commandLineErrors();
    void commandLineConvertAndCheck();
    void checkReport_data();
    void checkReport();
    void commandHelp_data();
    void commandHelp();
    void pictureFormats_data();
    void pictureFormats();
    void truncatedPictures_data();
    void truncatedPictures();
    void exifOrientation_data();
    void exifOrientation();
    void largePicture();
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
    void addTakesLogosAsTheyAre();
    void addFailedLogos_data();
    void addFailedLogos();
};

using namespace maker_test;

namespace {
// Makes a valid logo with a meaningless picture. The palette entries all differ and the pixels run
// through them in turn, so a lost, swapped or shifted entry shows up when bytes or colours are
// compared. With 256 colours, pixel 300 is entry 44.
IndexedPicture blank(Series series)
{
    const LogoFormat f = logoFormat(series);
    IndexedPicture p;
    p.width = f.width;
    p.height = f.height;
    p.bitsPerPixel = f.bitsPerPixel;
    for (int i = 0; i < f.colours; ++i)
        p.palette.append(qRgb(i, 255 - i, i / 2));
    p.pixels = QByteArray(qsizetype(f.width) * f.height, '\0');
    for (qsizetype i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = char(i % f.colours);
    return p;
}

// Works on its own copy, so one good logo can serve a whole table of broken ones. The four bytes
// at `at` must lie inside the array, as they are written straight into its buffer.
QByteArray patch32(QByteArray bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

QByteArray patch16(QByteArray bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table: start with all ones,
// shift right, apply the polynomial when a one falls out, and invert at the end. The cast to
// quint8 keeps bytes from 0x80 up from being sign-extended into the upper bits.
quint32 crc32(const char* data, int length)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The picture in a format, written by Qt; empty when Qt has no writer for it.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The writer fills `bytes` through the buffer as it goes, so a failed write may leave part of
    // a file there. That part is dropped and the caller sees an empty array.
    return writer.write(image) ? bytes : QByteArray();
}

// A GIF of the picture on a 6 × 6 × 6 colour cube. Qt writes no GIF; a clear code every 100
// pixels keeps the LZW codes 9 bits wide.
QByteArray gifBytes(const QImage& image)
{
    QByteArray out("GIF89a");
    // GIF stores its 16-bit numbers low byte first.
    auto u16 = [&](int v) {
        out.append(char(v & 255));
        out.append(char(v >> 8));
    };
    u16(image.width());
    u16(image.height());
    // 0xF7 announces a global table of 256 colours, so the next loop has to write that many
    // although the cube fills only 216. The other 40 are black and no pixel uses them.
    out.append("\xF7\0\0", 3);
    for (int i = 0; i < 256; ++i) {
        out.append(char(i < 216 ? i / 36 * 51 : 0));
        out.append(char(i < 216 ? i / 6 % 6 * 51 : 0));
        out.append(char(i < 216 ? i % 6 * 51 : 0));
    }
    out.append(',');
    u16(0);
    u16(0);
    u16(image.width());
    u16(image.height());
    out.append('\0');
    // Eight bits of data per pixel make 256 the clear code and 257 the end code, and start the
    // codes at 9 bits.
    out.append('\x08');
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs the 9-bit codes from the low bit up. Full bytes leave at once, so at most 7 bits wait
    // between calls and `bits` cannot overflow.
    auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 255));
    };
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x, ++n) {
            // A decoder adds table entries as it reads codes and goes over to 10 bits when the
            // table reaches 512. After a clear code it has 258 entries, so 100 pixels bring it to
            // 357 at most. The first pixel gets a clear code too, as the format expects.
            if (n % 100 == 0)
                code(256);
            const QRgb c = image.pixel(x, y);
            // Rounds each channel to the nearest of the six levels 0, 51 and so on to 255. A pixel
            // of 200, 100, 50 gives 4, 2 and 1, so the code is 4 × 36 + 2 × 6 + 1 = 157, which the
            // table above holds as 204, 102, 51.
            code((qRed(c) + 25) / 51 * 36 + (qGreen(c) + 25) / 51 * 6 + (qBlue(c) + 25) / 51);
        }
    }
    code(257);
    // The last code may end inside a byte; without this its upper bits would be lost.
    if (count > 0)
        data.append(char(bits & 255));
    // Image data goes out in blocks whose length has to fit one byte, so 255 at most. The zero
    // after the loop is the empty block that ends them.
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

// A JPEG with an EXIF block whose orientation tag is `orientation`, as a camera writes it.
QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    // A little-endian TIFF header. Its last four bytes say that the first directory starts at byte
    // 8, right after the header.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](int v) {
        tiff.append(char(v & 255));
        tiff.append(char(v >> 8));
    };
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            tiff.append(char((v >> (8 * i)) & 255));
    };
    u16(1);      // one entry
    u16(0x0112); // Orientation
    u16(3);      // SHORT
    u32(1);
    u16(orientation);
    // A SHORT takes only the first half of the four-byte value field. The other half must still be
    // written, or what follows would shift.
    u16(0);
    u32(0); // no further directory
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The segment length is big-endian, unlike the TIFF data inside, and counts its own two bytes:
    // 6 + 26 + 2 = 34 here.
    segment.append(char((app1.size() + 2) >> 8));
    segment.append(char((app1.size() + 2) & 255));
    // The block goes directly after the two-byte start marker; the rest of the JPEG stays as it
    // was.
    return jpeg.left(2) + segment + app1 + jpeg.mid(2);
}

// The length counts the data alone, while the CRC also covers the four letters of the type. Both
// are big-endian.
QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body.constData(), int(body.size())), crc.data());
    return chunk + body + crc;
}

// A PNG of one colour, 8-bit RGB: Qt decodes it to 4 bytes a pixel.
QByteArray onePng(int width, int height, QRgb colour)
{
    // A row is a filter byte and then three bytes a pixel. Apart from the first pixel and the
    // filter bytes, all of it is a difference of zero, so even the 243 million bytes of a 9000 ×
    // 9000 picture compress to a small file.
    const qsizetype row = 1 + 3 * qsizetype(width);
    QByteArray raw(row * height, '\0');
    raw[0] = 1; // Sub: the first pixel, then no change
    raw[1] = char(qRed(colour));
    raw[2] = char(qGreen(colour));
    raw[3] = char(qBlue(colour));
    for (int y = 1; y < height; ++y)
        raw[y * row] = 2; // Up: as the row above
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    // 8 bits a channel and colour type 2, which is RGB. The three bytes left at zero choose the
    // standard compression and filtering and no interlacing.
    header[8] = 8;
    header[9] = 2;
    // qCompress puts a 4-byte length before the zlib stream; IDAT must hold the stream alone, so
    // those bytes are cut off.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(raw, 1).mid(4)) + pngChunk("IEND", {});
}

// The logo as a 4:3 screen shows it.
QImage onScreen(const IndexedPicture& logo)
{
    // Logo pixels need not be square: a DOS/V logo of 320 × 400 grows by 2 across but only by 1.2
    // down.
    return toImage(logo).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// How far apart two pictures of the screen are: the mean difference of a channel, 0 to 255,
// on a coarse grid, so that dithering and scaling do not count.
double difference(const QImage& a, const QImage& b)
{
    // Smooth scaling to 32 × 24 averages the pixels of a cell, so a dithered area counts as the
    // colour it blends to. Both pictures must cover the same area of the screen, since the scaling
    // ignores their shapes.
    const QImage x = a.convertToFormat(QImage::Format_RGB32)
                         .scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_RGB32)
                         .scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int j = 0; j < 24; ++j) {
        for (int i = 0; i < 32; ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (32 * 24 * 3);
}

// The smallest rectangle holding the pixels that differ from the border colour.
QRect pictureRect(const IndexedPicture& logo, int rows)
{
    // Starts null and stays null when everything is border. `rows` lets the caller leave out the
    // rotating band, whose colours would otherwise count as picture.
    QRect r;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            // Compares colours and not entries, so a pixel that has exactly the border's colour
            // through another entry counts as border.
            if (logo.palette[quint8(logo.pixels[qsizetype(y) * logo.width + x])] != logo.palette[0])
                r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

// Gives nothing both when the file cannot be read and when the converter refuses the picture. The
// error text is dropped, so tests that look at it call the two steps themselves.
std::optional<IndexedPicture> convertFile(const QString& path, ConvertOptions options = {})
{
    const Loaded loaded = readPicture(path);
    if (loaded.picture.isNull())
        return std::nullopt;
    return convertPicture(loaded.picture, options).logo;
}
} // namespace

// Most rows patch one field of a good file, by its offset in the BMP headers: 10 is the start of
// the pixels, 14 the header size, 18 the width, 22 the height, 26 the planes, 28 the bits per
// pixel, 30 the compression, 46 the colours used and 50 the important colours. A logo keeps its
// first rotating entry in that last field.
void TestMaker::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    const QByteArray dosv = bmpBytes(blank(Series::DosV));
    const QByteArray pc98 = bmpBytes(blank(Series::Pc98));
    // 14 + 40 bytes of headers, 256 × 4 of palette and 320 × 400 of pixels. The offsets and the
    // truncated sizes below rest on this layout.
    QVERIFY(dosv.size() == 129078);
    QTest::newRow("DOS/V") << dosv << true << QString();
    QTest::newRow("PC-98") << pc98 << true << QString();
    QTest::newRow("DOS/V animated") << patch32(dosv, 50, 0xEC) << true << QString();
    QTest::newRow("empty") << QByteArray() << false << u"empty file"_qs;
    // Repeated to 96 bytes, more than the 54 bytes of headers, so that it is not refused for its
    // length alone.
    QTest::newRow("text") << QByteArray("Windows 95 logo, honest\n").repeated(4) << false
                          << u"not a Windows bitmap"_qs;
    QTest::newRow("OS/2 header") << patch32(dosv, 14, 12) << false << u"old OS/2 bitmap header"_qs;
    QTest::newRow("two planes") << patch16(dosv, 26, 2) << false << u"colour planes"_qs;
    QTest::newRow("wrong width") << patch32(dosv, 18, 400) << false
                                 << u"size 400 x 400; a DOS/V logo is 320 x 400"_qs;
    QTest::newRow("wrong height") << patch32(dosv, 22, 480) << false << u"size 320 x 480"_qs;
    // A negative height is how a bitmap says that its rows run from top to bottom.
    QTest::newRow("top-down") << patch32(dosv, 22, quint32(-400)) << false << u"top-down"_qs;
    QTest::newRow("24 bits") << patch16(dosv, 28, 24) << false << u"24 bits per pixel"_qs;
    QTest::newRow("RLE") << patch32(dosv, 30, 1) << false << u"compressed"_qs;
    QTest::newRow("short palette") << patch32(dosv, 46, 200) << false << u"palette of 200 colours"_qs;
    // Headers and full palette end at 54 + 1024 = 1078, so byte 100 lies among the colours.
    QTest::newRow("pixel data in the palette") << patch32(dosv, 10, 100) << false << u"inside the palette"_qs;
    QTest::newRow("truncated pixels") << dosv.left(dosv.size() - 1) << false << u"truncated: 129077 bytes"_qs;
    QTest::newRow("truncated palette") << dosv.left(300) << false << u"truncated: the palette"_qs;
    // What other tools write by default: the colour count, rotating nothing.
    QTest::newRow("DOS/V, the colour count as first rotating entry")
        << patch32(dosv, 50, 256) << true << QString();
    QTest::newRow("DOS/V, an entry far past the palette") << patch32(dosv, 50, 100000) << true << QString();
    QTest::newRow("PC-98, the colour count as first rotating entry")
        << patch32(pc98, 50, 16) << true << QString();
    // 5 lies inside the 16 entries and would start a rotation, unlike the 16 in the row before.
    QTest::newRow("PC-98 animated") << patch32(pc98, 50, 5) << false << u"do not animate"_qs;
    QTest::newRow("PC-98 size, 8 bits")
        << patch16(pc98, 28, 8) << false << u"8 bits per pixel; a PC-98 logo has 4"_qs;
    QTest::newRow("PC-98 size, 24 bits")
        << patch16(pc98, 28, 24) << false << u"24 bits per pixel; a PC-98 logo has 4"_qs;
}

void TestMaker::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    const CheckResult result = checkLogo(bytes);
    QCOMPARE(result.ok, ok);
    // The table gives only a telling part of the reason, so the words around it are free to
    // change.
    QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
    QVERIFY(!result.reason.contains(u'\n'));
    if (ok) {
        const std::optional<IndexedPicture> read = readLogo(bytes);
        QVERIFY(read);
        // Reading and writing again must give the same bytes. This also shows that odd values in
        // the rotation field, such as 100000, are kept and not tidied to 0.
        QCOMPARE(bmpBytes(*read), bytes);
    }
}

// Two series, three kinds and three ways to fit give 18 rows. The sizes make the fitting do some
// work: 1600 × 500 is wider than 4:3 and leaves bars when fitted, while 300 × 900 is taller and
// has to lose some of its height to fill the screen.
void TestMaker::convertPassesCheck_data()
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

void TestMaker::convertPassesCheck()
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
    // `animateFrom` was not set, so the rotation field must be 0; a value inside the palette would
    // make the picture's own colours rotate.
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 50), 0u);
    const IndexedPicture& logo = *converted.logo;
    if (Fit(fit) == Fit::Fit) {
        // The border of a fitted picture is entry 0, black.
        QCOMPARE(logo.palette[0], qRgb(0, 0, 0));
        // The first and last pixels are opposite corners, in the bars above and below the wide
        // picture.
        QCOMPARE(int(logo.pixels[0]), 0);
        QCOMPARE(int(logo.pixels[logo.pixels.size() - 1]), 0);
    }
    // Something of the picture is left: more than a handful of colours are used.
    QSet<char> used(logo.pixels.cbegin(), logo.pixels.cend());
    QVERIFY(used.size() > 8);
}

void TestMaker::animatedBand()
{
    ConvertOptions options;
    // Splits the palette in two: 0 to 199 for the picture, 200 to 255 for the band in the last
    // BandRows rows. A picture pixel from 200 up would change colour as the entries rotate, and a
    // band pixel below 200 would stand still.
    options.animateFrom = 200;
    options.bandFrom = Qt::blue;
    options.bandTo = Qt::white;
    const Converted converted = convertPicture(photo(QSize(800, 600)), options);
    QVERIFY(converted.logo);
    const IndexedPicture& logo = *converted.logo;
    QCOMPARE(logo.firstAnimated, 200u);
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            const int index = quint8(logo.pixels[qsizetype(y) * logo.width + x]);
            if (y < logo.height - BandRows)
                QVERIFY2(index < 200, "the picture keeps out of the rotating range");
            else
                QVERIFY(index >= 200);
        }
    }
    QCOMPARE(logo.palette[200], QColor(Qt::blue).rgb());
    QVERIFY(checkLogo(bmpBytes(logo)).ok);
}

void TestMaker::animationRules_data()
{
    QTest::addColumn<int>("series");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("ok");
    QTest::newRow("DOS/V start-up from 236") << int(Series::DosV) << int(Kind::StartUp) << 236 << true;
    // A range of one entry is accepted, although rotating it changes nothing.
    QTest::newRow("last entry alone") << int(Series::DosV) << int(Kind::StartUp) << 255 << true;
    QTest::newRow("PC-98") << int(Series::Pc98) << int(Kind::StartUp) << 10 << false;
    QTest::newRow("shut-down logo") << int(Series::DosV) << int(Kind::ShutDown) << 236 << false;
    QTest::newRow("from 1") << int(Series::DosV) << int(Kind::StartUp) << 1 << false;
    // The converter refuses 256 although checkLogo accepts it in a file. In a file it only means
    // that nothing rotates; here a rotation was asked for and could not happen.
    QTest::newRow("from 256") << int(Series::DosV) << int(Kind::StartUp) << 256 << false;
}

void TestMaker::animationRules()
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
    QCOMPARE(bool(converted.logo), ok);
    // Logo and error text exclude each other: a refusal has to say why, and a success leaves the
    // text empty.
    QCOMPARE(converted.error.isEmpty(), ok);
}

void TestMaker::addNumbersAndWritesDocIni()
{
    QTemporaryDir dir;
    const QByteArray doc("\"cntlv01.dat\",\"one\"\r\n\"cntlv02.dat\",\"two\"\r\n");
    QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), doc));
    // For DOS/V the numbers 01, 02 and 04 are taken, the last in capitals. 03 is taken only in the
    // PC-98 series, which counts for itself, so the new entry must fill the gap at 03 and not go
    // on at 05.
    for (const char* name : {"cntlv01.dat", "cntlv02.dat", "CNTLV04.DAT", "cntln03.dat"})
        QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    const QByteArray startUp = bmpBytes(blank(Series::DosV));
    QVERIFY(writeFile(dir.filePath(u"start.bmp"_qs), startUp));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"shutting.png"_qs)));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"shut.jpg"_qs)));

    const AddResult result = addEntry(
        dir.path(), Series::DosV, u"ﾃｽﾄのロゴ"_qs,
        {dir.filePath(u"start.bmp"_qs), dir.filePath(u"shutting.png"_qs), dir.filePath(u"shut.jpg"_qs)});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.catalogueFile, u"cntlv03.dat"_qs);
    QStringEncoder sjis("Shift_JIS");
    // The old lines must stay byte for byte. The new one follows them, in Shift-JIS and ended by
    // CR LF.
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)),
             doc + "\"cntlv03.dat\",\"" + QByteArray(sjis.encode(u"ﾃｽﾄのロゴ"_qs)) + "\"\r\n");
    QCOMPARE(readFile(dir.filePath(u"datav03.dat"_qs)), startUp); // a logo file is taken as it is
    QVERIFY(checkLogo(readFile(dir.filePath(u"datwv03.dat"_qs)), Series::DosV).ok);
    QVERIFY(checkLogo(readFile(dir.filePath(u"datsv03.dat"_qs)), Series::DosV).ok);
    QImage preview;
    // The format is named because the .dat suffix does not tell Qt what the file is.
    QVERIFY(preview.load(dir.filePath(u"cntlv03.dat"_qs), "BMP"));
    QCOMPARE(preview.size(), QSize(160, 120));
    // With 03 filled, 01 to 04 are in use. The answer is 5 only if CNTLV04.DAT counts despite its
    // capitals, both in the listing, where QDir's filters ignore case by default, and in the
    // search for a number.
    QCOMPARE(nextFreeNumber(QDir(dir.path()).entryList({u"cntlv*.dat"_qs}), Series::DosV), 5);
}

void TestMaker::addRefuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    QTest::newRow("double quote in the title") << u"quote"_qs << u"double quote"_qs;
    QTest::newRow("catalogue full") << u"full"_qs << u"already holds 102"_qs;
    QTest::newRow("no doc.ini") << u"no-doc"_qs << u"doc.ini: no such file"_qs;
    QTest::newRow("a picture that is not one") << u"bad-picture"_qs << u"not a picture"_qs;
    QTest::newRow("title Shift-JIS cannot hold") << u"emoji"_qs << u"Shift-JIS"_qs;
}

// Each situation spoils one thing and leaves the others valid, so that the error has a single
// cause. Whatever it is, the list of files and doc.ini must be as they were: an entry is added
// whole or not at all.
void TestMaker::addRefuses()
{
    QFETCH(QString, situation);
    QFETCH(QString, error);
    QTemporaryDir dir;
    if (situation != u"no-doc")
        QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), "\"cntln01.dat\",\"one\"\r\n"));
    if (situation == u"full") {
        // Makes cntln000.dat to cntln101.dat, which is 102 names, the number at which the series
        // counts as full.
        for (int i = 0; i < 102; ++i)
            QVERIFY(
                writeFile(dir.filePath(QStringLiteral("cntln%1.dat").arg(i, 3, 10, QLatin1Char('0'))), "x"));
    }
    const QByteArray logo = bmpBytes(blank(Series::Pc98));
    QVERIFY(writeFile(dir.filePath(u"a.bmp"_qs), logo));
    QVERIFY(writeFile(dir.filePath(u"bad.png"_qs),
                      situation == u"bad-picture" ? QByteArray("not a picture") : logo));
    const QString title = situation == u"quote"   ? u"say \"hi\""_qs
                          : situation == u"emoji" ? u"😀"_qs
                                                  : u"ok"_qs;
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    const QByteArray docBefore = readFile(dir.filePath(u"doc.ini"_qs));

    // The doubtful file comes last, after two good logos, so a refusal must leave nothing behind
    // of the work done for those.
    const AddResult result =
        addEntry(dir.path(), Series::Pc98, title,
                 {dir.filePath(u"a.bmp"_qs), dir.filePath(u"a.bmp"_qs), dir.filePath(u"bad.png"_qs)});
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)), docBefore);
}

void TestMaker::rotation()
{
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.append(qRgb(i, i, i));
    const QList<QRgb> before = palette;
    // The range moves down by one and its first colour goes to the end: entry 250 takes the colour
    // of 251, and entry 255 that of 250. Entries below the range stay put.
    rotatePalette(palette, 250);
    for (int i = 0; i < 250; ++i)
        QCOMPARE(palette[i], before[i]);
    for (int i = 250; i < 255; ++i)
        QCOMPARE(palette[i], before[i + 1]);
    QCOMPARE(palette[255], before[250]);
    QList<QRgb> still = before;
    rotatePalette(still, 0); // no animation
    QCOMPARE(still, before);

    IndexedPicture logo = blank(Series::DosV);
    logo.firstAnimated = 236;
    // The window has to rotate a palette of its own. `logo` is compared with it after the step and
    // must still hold the first state.
    PlayWindow window(logo);
    QCOMPARE(window.size(), QSize(640, 480));
    window.step();
    QCOMPARE(window.logo().palette[236], logo.palette[237]);
    QCOMPARE(window.logo().palette[255], logo.palette[236]);
    QCOMPARE(window.logo().palette[10], logo.palette[10]);
}

void TestMaker::commandLineErrors_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zero-byte") << u"empty.png"_qs << u"out.sys"_qs << u"empty file"_qs;
    QTest::newRow("not a picture") << u"text.png"_qs << u"out.sys"_qs << u"not a picture"_qs;
    QTest::newRow("truncated") << u"truncated.png"_qs << u"out.sys"_qs << u"text.png"_qs;
    QTest::newRow("huge") << u"huge.png"_qs << u"out.sys"_qs << u"too large (20000 x 20000)"_qs;
    QTest::newRow("missing") << u"missing.png"_qs << u"out.sys"_qs << u"no such file"_qs;
    QTest::newRow("output in a missing folder")
        << u"good.png"_qs << u"nowhere/out.sys"_qs << u"cannot write"_qs;
}

void TestMaker::commandLineErrors()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        photo(QSize(200, 150)).save(&buffer, "PNG");
    }
    QVERIFY(writeFile(dir.filePath(u"good.png"_qs), png));
    QVERIFY(writeFile(dir.filePath(u"empty.png"_qs), QByteArray()));
    QVERIFY(writeFile(dir.filePath(u"text.png"_qs), "just some text"));
    QVERIFY(writeFile(dir.filePath(u"truncated.png"_qs), png.left(png.size() / 2)));
    // A header that claims 20000 × 20000 pixels.
    QByteArray huge = png;
    // In a PNG the width is at byte 16 and the height at byte 20. The CRC at 29 covers the 17
    // bytes from 12 on, the chunk type and 13 bytes of header. It is made again so that the header
    // is valid and the 400 million pixels are what gets refused.
    qToBigEndian<quint32>(20000, huge.data() + 16);
    qToBigEndian<quint32>(20000, huge.data() + 20);
    qToBigEndian<quint32>(crc32(huge.constData() + 12, 17), huge.data() + 29);
    QVERIFY(writeFile(dir.filePath(u"huge.png"_qs), huge));
    // This row looks for the file's own name, whatever else the message says, so the text from its
    // table row is replaced.
    if (QByteArray(QTest::currentDataTag()) == "truncated")
        reason = u"truncated.png"_qs;

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(maker(),
                  {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"startup"_qs, input, output});
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // 1 stands for a file that could not be read or written; a wrong option value gives 2, as in
    // bandColoursOption.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY(!err.contains(u'\n'));
    QVERIFY(!QFileInfo::exists(dir.filePath(output)));
    // The five inputs made above and nothing else. Hidden files are listed too, so that a leftover
    // temporary file is noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

void TestMaker::commandLineConvertAndCheck()
{
    QTemporaryDir dir;
    QVERIFY(photo(QSize(1024, 768)).save(dir.filePath(u"in.jpg"_qs)));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(maker(), {u"convert"_qs, u"--series"_qs, u"pc98"_qs, u"--kind"_qs, u"shutdown"_qs,
                            u"--fill"_qs, u"in.jpg"_qs, u"logos.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(writeFile(dir.filePath(u"bad.sys"_qs), "nope"));
    process.start(maker(), {u"check"_qs, u"logos.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("logos.sys: ok, PC-98 logo\n"));
    process.start(maker(), {u"check"_qs, u"logos.sys"_qs, u"bad.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    // Two report lines and the empty piece after the last newline: the good file is still reported
    // when another one fails.
    QCOMPARE(process.readAllStandardOutput().split('\n').size(), 3);
    // An animated GIF gives its first frame.
    const QByteArray gif =
        QByteArray::fromHex("47494638396102000200800000000000ffffff21ff0b4e45545343415045322e30030100000021f9"
                            "04000a0000002c0000000002"
                            "0002000002040cc330050021f904000a0000002c000000000200020000020404411005003b");
    QVERIFY(writeFile(dir.filePath(u"anim.gif"_qs), gif));
    process.start(maker(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"startup"_qs,
                            u"--fill"_qs, u"--animate-from"_qs, u"240"_qs, u"anim.gif"_qs, u"logo.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    QCOMPARE(logo->firstAnimated, 240u);
    // With --fill there is no border, and the first row is above the band, so pixel 0 belongs to
    // the picture.
    QCOMPARE(logo->palette[quint8(logo->pixels[0])], qRgb(255, 255, 255)); // the first frame is white

    process.start(maker(), {u"--help"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("--animate-from"));
}

void TestMaker::checkReport_data()
{
    QTest::addColumn<int>("series");
    QTest::addColumn<quint32>("firstAnimated");
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("still") << int(Series::DosV) << 0u << QByteArray("logo.sys: ok, DOS/V logo\n");
    QTest::newRow("rotating") << int(Series::DosV) << 236u
                              << QByteArray("logo.sys: ok, DOS/V logo, entries 236 to 255 rotate\n");
    QTest::newRow("the colour count, as other tools write")
        << int(Series::DosV) << 256u
        << QByteArray("logo.sys: ok, DOS/V logo, not animated (biClrImportant 256 is past the last entry)\n");
    // The limit goes by the series: 16 is just past the end of a PC-98 palette, but would lie well
    // inside a DOS/V one.
    QTest::newRow("PC-98, the colour count")
        << int(Series::Pc98) << 16u
        << QByteArray("logo.sys: ok, PC-98 logo, not animated (biClrImportant 16 is past the last entry)\n");
}

void TestMaker::checkReport()
{
    QFETCH(int, series);
    QFETCH(quint32, firstAnimated);
    QFETCH(QByteArray, report);
    QTemporaryDir dir;
    IndexedPicture logo = blank(Series(series));
    logo.firstAnimated = firstAnimated;
    QVERIFY(writeFile(dir.filePath(u"logo.sys"_qs), bmpBytes(logo)));
    const Run run = runMaker(dir.path(), {u"check"_qs, u"logo.sys"_qs});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, report);
}

void TestMaker::commandHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("usage");
    for (const char* command : {"check", "convert", "add", "play"}) {
        const QString name = QString::fromLatin1(command);
        // The space at the end makes sure that the command's name is matched whole.
        const QByteArray usage = QByteArray("Usage: zephlogo-maker ") + command + ' ';
        QTest::addRow("%s --help", command) << QStringList{name, u"--help"_qs} << usage;
        // No x.sys exists in the empty folder, so the request for help has to win before the file
        // is looked for.
        QTest::addRow("%s -h after other arguments", command)
            << QStringList{name, u"x.sys"_qs, u"-h"_qs} << usage;
        QTest::addRow("help %s", command) << QStringList{u"help"_qs, name} << usage;
    }
}

void TestMaker::commandHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, usage);
    QTemporaryDir dir;
    const Run run = runMaker(dir.path(), arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(usage), run.out.constData());
    QVERIFY(run.err.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // After "--" it is a file name like any other.
    if (arguments.first() == u"check") {
        // Without the "--" the same word asks for help and gives exit code 0; here it must be
        // looked for on disk.
        const Run file = runMaker(dir.path(), {u"check"_qs, u"--"_qs, u"--help"_qs});
        QCOMPARE(file.exitCode, 1);
        QCOMPARE(file.out, QByteArray("--help: no such file\n"));
    }
}

void TestMaker::pictureFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(QSize(400, 300));
    QTest::newRow("PNG") << u"in.png"_qs << encoded(picture, "png");
    QTest::newRow("JPEG") << u"in.jpg"_qs << encoded(picture, "jpeg");
    QTest::newRow("GIF") << u"in.gif"_qs << gifBytes(picture);
    QTest::newRow("BMP") << u"in.bmp"_qs << encoded(picture, "bmp");
    QTest::newRow("TIFF") << u"in.tif"_qs << encoded(picture, "tiff");
    QTest::newRow("WebP") << u"in.webp"_qs << encoded(picture, "webp");
}

void TestMaker::pictureFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // A missing writer fails the row rather than skipping it, so a format cannot go untested
    // unnoticed.
    QVERIFY2(!bytes.isEmpty(),
             "no writer: Qt's image format plugins (qt6-image-formats-plugins) are missing");
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(name), bytes));
    const Run run = runMaker(dir.path(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs,
                                          u"startup"_qs, name, u"logo.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // The picture is drawn again here and not passed through the table, so photo() has to give the
    // same picture for the same size. The limit of 12 in 255 leaves room for JPEG loss, the coarse
    // GIF colours and the palette of the logo.
    const double d = difference(onScreen(*logo), photo(QSize(400, 300)));
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMaker::truncatedPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(QSize(400, 300));
    for (const auto& [name, bytes] :
         {std::pair{u"cut.jpg"_qs, encoded(picture, "jpeg")}, std::pair{u"cut.gif"_qs, gifBytes(picture)},
          std::pair{u"cut.bmp"_qs, encoded(picture, "bmp")},
          std::pair{u"cut.png"_qs, encoded(picture, "png")}}) {
        // Each format is cut twice: at 60 %, with much of the picture gone, and 30 bytes before
        // the end, where a decoder has nearly all of it. The closing chunk of a PNG takes only 12
        // bytes, so even the small cut reaches into the chunk before it.
        QTest::addRow("%s, 60 %%", qPrintable(name)) << name << bytes.left(bytes.size() * 6 / 10);
        QTest::addRow("%s, all but the last 30 bytes", qPrintable(name))
            << name << bytes.left(bytes.size() - 30);
    }
}

void TestMaker::truncatedPictures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(name), bytes));
    const Loaded loaded = readPicture(dir.filePath(name));
    // A decoder may hand back what it has so far and leave the rest blank. readPicture must turn
    // that into a null picture with an error, or half a picture would end up in a logo.
    QVERIFY2(loaded.picture.isNull(), "a picture cut short is read as whole");
    QVERIFY(!loaded.error.isEmpty());
    if (!name.endsWith(u".png")) // libpng says it in its own words
        QVERIFY2(loaded.error.contains(u"truncated"), qPrintable(loaded.error));
}

void TestMaker::exifOrientation_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    // How the camera stored the upright picture, and the tag that turns it back.
    QTest::newRow("1, as it is") << 1 << QSize(400, 300);
    QTest::newRow("2, mirrored") << 2 << QSize(400, 300);
    QTest::newRow("3, upside down") << 3 << QSize(400, 300);
    QTest::newRow("6, turned left") << 6 << QSize(400, 300);
    QTest::newRow("8, turned right") << 8 << QSize(400, 300);
    QTest::newRow("6, a large photo decoded scaled down") << 6 << QSize(4000, 3000);
}

void TestMaker::exifOrientation()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    const QImage upright = photo(size);
    QImage stored = upright;
    // Stores the picture turned the opposite way from what the tag asks for. Tag 6 tells a reader
    // to turn it 90 degrees clockwise, so it is stored turned 90 degrees anticlockwise, and tag 8
    // is the reverse. Mirroring and the half turn undo themselves.
    if (orientation == 2)
        stored = upright.mirrored(true, false);
    else if (orientation == 3)
        stored = upright.transformed(QTransform().rotate(180));
    else if (orientation == 6)
        stored = upright.transformed(QTransform().rotate(-90));
    else if (orientation == 8)
        stored = upright.transformed(QTransform().rotate(90));
    QTemporaryDir dir;
    const QString file = dir.filePath(u"phone.jpg"_qs);
    QVERIFY(writeFile(file, withOrientation(encoded(stored, "jpeg"), orientation)));
    const std::optional<IndexedPicture> logo = convertFile(file);
    QVERIFY(logo);
    // The upright picture is 4:3 and fills the screen. If the tag were ignored, a picture stored
    // under tag 6 would lie on its side between two bars, far from what is expected.
    const double d = difference(onScreen(*logo), upright);
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMaker::largePicture()
{
    // 9000 × 9000 is within the maker's 100 million pixels, and more than Qt allows by default.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"large.png"_qs);
    QVERIFY(writeFile(file, onePng(9000, 9000, qRgb(200, 100, 50))));
    const Loaded loaded = readPicture(file);
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    // The picture has to come back at its full size, 324 million bytes at 4 bytes a pixel, so a
    // reader that scales it down to save memory does not pass.
    QCOMPARE(loaded.picture.size(), QSize(9000, 9000));
    QCOMPARE(loaded.picture.pixel(4500, 4500), qRgb(200, 100, 50));
}

void TestMaker::transparency_data()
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

void TestMaker::transparency()
{
    QFETCH(QStringList, options);
    QFETCH(QColor, background);
    QFETCH(bool, fill);
    // Left half opaque, right half transparent over green that must not show; a soft edge
    // between them.
    QImage picture(400, 300, QImage::Format_ARGB32);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            // Opaque up to column 180, 127 at column 200 and clear from column 220 on. The clamp
            // holds the values outside the edge at 255 and 0.
            const int alpha = std::clamp((220 - x) * 255 / 40, 0, 255);
            picture.setPixel(x, y, alpha > 0 ? qRgba(230, 40, 40, alpha) : qRgba(0, 255, 0, 0));
        }
    }
    QTemporaryDir dir;
    QVERIFY(picture.save(dir.filePath(u"in.png"_qs)));
    const Run run = runMaker(
        dir.path(), QStringList{u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs} +
                        options + QStringList{u"in.png"_qs, u"out.sys"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"out.sys"_qs)));
    QVERIFY(logo);
    QImage expected(400, 300, QImage::Format_RGB32);
    expected.fill(background);
    // The painter is a temporary and ends with the statement, so the drawing is finished before
    // `expected` is read. Laying the picture over the background gives the blend that the soft
    // edge should have in the logo.
    QPainter(&expected).drawImage(0, 0, picture);
    const double d = difference(onScreen(*logo), expected);
    QVERIFY2(d < 10, qPrintable(QString::number(d)));
    if (!fill) // fitted: the border is the background too
        QCOMPARE(logo->palette[0], background.rgb());
}

void TestMaker::bandIsVisible_data()
{
    QTest::addColumn<QImage>("picture");
    QImage darkEdged(800, 600, QImage::Format_RGB32);
    darkEdged.fill(Qt::black);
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

void TestMaker::bandIsVisible()
{
    QFETCH(QImage, picture);
    ConvertOptions options;
    // No band colours are set, so the converter has to choose them. If it only took them from the
    // picture, the all-black and all-white rows would give a band without contrast.
    options.animateFrom = 236;
    const Converted converted = convertPicture(picture, options);
    QVERIFY(converted.logo);
    float darkest = 1, lightest = 0;
    for (int i = 236; i < 256; ++i) {
        // The value of a colour is its strongest channel, so a pure blue counts as bright as
        // white.
        const QColor c(converted.logo->palette[i]);
        darkest = std::min(darkest, c.valueF());
        lightest = std::max(lightest, c.valueF());
    }
    // A light that moves: bright at its peak, dark at its foot, whatever the picture.
    QVERIFY2(lightest >= 0.9f && darkest <= 0.4f, qPrintable(u"%1 to %2"_qs.arg(darkest).arg(lightest)));
}

void TestMaker::bandColoursOption_data()
{
    QTest::addColumn<QString>("colours");
    QTest::addColumn<QColor>("foot");
    QTest::addColumn<QColor>("peak");
    QTest::newRow("two") << u"red,#ffff00"_qs << QColor(Qt::red) << QColor(Qt::yellow);
    // A single colour is the peak. The foot keeps its hue, at full saturation and 0.3 of its
    // value: navy has blue 128, so the foot has a blue of about 38.
    QTest::newRow("one: a light of it")
        << u"navy"_qs
        << QColor::fromHsvF(QColor(Qt::darkBlue).hsvHueF(), 1, 0.3f * QColor(0, 0, 128).valueF())
        << QColor(0, 0, 128);
    // An invalid foot marks the rows that the command has to refuse.
    QTest::newRow("not a colour") << u"red,nocolour"_qs << QColor() << QColor();
    QTest::newRow("three") << u"red,green,blue"_qs << QColor() << QColor();
}

void TestMaker::bandColoursOption()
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
        // A wrong value is an error of usage, so the exit code is 2, and no logo may have been
        // written by then.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(u"--band-colors"), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"logo.sys"_qs)));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // Entry 236 is the foot, and 246, half way through the 20 rotating entries, is the peak. The
    // names compare 8-bit RGB, because a QColor made from HSV does not equal one made from RGB
    // even when they show the same colour.
    QCOMPARE(QColor(logo->palette[236]).name(), foot.name());
    QCOMPARE(QColor(logo->palette[246]).name(), peak.name());
}

void TestMaker::pictureAboveBand_data()
{
    QTest::addColumn<bool>("aboveBand");
    QTest::newRow("above the band") << true;
    QTest::newRow("under the band") << false;
}

void TestMaker::pictureAboveBand()
{
    QFETCH(bool, aboveBand);
    // A 4:3 picture whose bottom 5 % is a red bar.
    QImage picture = photo(QSize(800, 600));
    QPainter(&picture).fillRect(0, 570, 800, 30, QColor(255, 0, 0));
    ConvertOptions options;
    options.animateFrom = 236;
    options.aboveBand = aboveBand;
    const Converted converted = convertPicture(picture, options);
    QVERIFY(converted.logo);
    const IndexedPicture& logo = *converted.logo;
    const int visible = logo.height - BandRows;
    int red = 0;
    // Looks along one row, three above the band. With 364 of the 400 rows above it, that is row
    // 361. A picture fitted above the band has its bar from about row 346 on, so the row is red.
    // Spread over the whole screen, the bar starts only at row 380, under the band.
    for (int x = 0; x < logo.width; ++x) {
        const QColor c(logo.palette[quint8(logo.pixels[qsizetype(visible - 3) * logo.width + x])]);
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

void TestMaker::pc98SpendsEveryEntry()
{
    // A 4:3 picture fills the screen: no border, and nothing in it is black.
    ConvertOptions options;
    options.series = Series::Pc98;
    options.kind = Kind::ShutDown;
    const Converted converted = convertPicture(photo(QSize(800, 600)), options);
    QVERIFY(converted.logo);
    const QSet<char> used(converted.logo->pixels.cbegin(), converted.logo->pixels.cend());
    // All 16 entries in use means that none is set aside for a border that does not occur. With so
    // few colours, a reserved black would cost a sixteenth of the palette.
    QCOMPARE(used.size(), 16);
    QVERIFY(!converted.logo->palette.contains(qRgb(0, 0, 0)));

    // With a border, entry 0 is its colour.
    const Converted bordered = convertPicture(photo(QSize(1200, 400)), options);
    QVERIFY(bordered.logo);
    // 1200 × 400 is wider than 4:3 and leaves bars, so now black has to be in the palette and
    // pixel 0 has to use it.
    QCOMPARE(bordered.logo->palette[0], qRgb(0, 0, 0));
    QCOMPARE(int(bordered.logo->pixels[0]), 0);
}

void TestMaker::playShowsFourByThree()
{
    // A circle on a 4:3 picture, played: round on the screen.
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        // This circle should be 320 pixels across on the 640 × 480 window. In the logo it takes
        // 160 columns but about 267 rows, so a window that showed the logo's pixels as squares
        // would give a ratio of 0.6.
        p.drawEllipse(QPoint(400, 300), 200, 200);
    }
    const Converted converted = convertPicture(picture, {});
    QVERIFY(converted.logo);
    PlayWindow window(*converted.logo);
    // grab() paints the window into a picture without the window being shown first.
    const QImage shown = window.grab().toImage();
    QCOMPARE(shown.size(), QSize(640, 480));
    QRect disc;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Half grey is the limit, so the smoothed rim of the disc adds or takes away a pixel
            // at most or so; the 3 % allowed below is about 10 of its 320 pixels.
            if (qGray(shown.pixel(x, y)) > 128)
                disc |= QRect(x, y, 1, 1);
        }
    }
    const double ratio = double(disc.width()) / disc.height();
    QVERIFY2(std::abs(ratio - 1.0) < 0.03, qPrintable(QString::number(ratio)));
}

void TestMaker::addTakesLogosAsTheyAre()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), "\"cntlv01.dat\",\"one\"\r\n"));
    QVERIFY(writeFile(dir.filePath(u"cntlv01.dat"_qs), "x"));
    // As other tools write them: the colour count where the first rotating entry goes.
    IndexedPicture start = blank(Series::DosV);
    start.firstAnimated = 256;
    IndexedPicture shutting = blank(Series::DosV);
    // One changed colour makes the two logos differ, so the comparisons below also notice files
    // that were written in the wrong order.
    shutting.palette[0] = qRgb(1, 2, 3);
    QVERIFY(writeFile(dir.filePath(u"start.sys"_qs), bmpBytes(start)));
    QVERIFY(writeFile(dir.filePath(u"wait.sys"_qs), bmpBytes(shutting)));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"off.png"_qs)));
    // The files become datav02, datwv02 and datsv02 in the order given. Their names and the "."
    // are relative to the folder in which the command runs.
    const Run run = runMaker(dir.path(), {u"add"_qs, u"."_qs, u"--series"_qs, u"dosv"_qs, u"--title"_qs,
                                          u"mine"_qs, u"start.sys"_qs, u"wait.sys"_qs, u"off.png"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readFile(dir.filePath(u"datav02.dat"_qs)), bmpBytes(start));
    QCOMPARE(readFile(dir.filePath(u"datwv02.dat"_qs)), bmpBytes(shutting));
    QVERIFY(checkLogo(readFile(dir.filePath(u"datsv02.dat"_qs)), Series::DosV).ok);
    QCOMPARE(run.out, QByteArray("start.sys: a DOS/V logo, taken as it is\n"
                                 "wait.sys: a DOS/V logo, taken as it is\n"
                                 "off.png: a picture, converted\n"
                                 "added cntlv02.dat\n"));
}

void TestMaker::addFailedLogos_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    // Tells whether --convert gets past the refusal, which it can only where Qt is still able to
    // decode the file.
    QTest::addColumn<bool>("converts");
    QTest::newRow("24 bits") << u"deep.bmp"_qs << u"24 bits per pixel; a DOS/V logo has 8"_qs << true;
    QTest::newRow("a PC-98 logo for a DOS/V entry")
        << u"pc98.sys"_qs << u"a PC-98 logo; this entry is DOS/V"_qs << true;
    QTest::newRow("truncated") << u"cut.sys"_qs << u"truncated"_qs << false;
    QTest::newRow("compressed") << u"rle.sys"_qs << u"compressed"_qs << true;
}

void TestMaker::addFailedLogos()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(bool, converts);
    QTemporaryDir dir;
    const QByteArray doc("\"cntlv01.dat\",\"one\"\r\n");
    QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), doc));
    QVERIFY(writeFile(dir.filePath(u"cntlv01.dat"_qs), "x"));
    // Left half red, right half blue, drawn for the whole screen at the logo's size.
    QImage halves(320, 400, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    QPainter(&halves).fillRect(0, 0, 160, 400, Qt::red);
    QVERIFY(halves.save(dir.filePath(u"deep.bmp"_qs), "BMP"));
    QVERIFY(writeFile(dir.filePath(u"pc98.sys"_qs), bmpBytes(blank(Series::Pc98))));
    const QByteArray logo = bmpBytes(blank(Series::DosV));
    // 70000 of 129078 bytes: headers and palette are whole, but little more than half of the
    // pixels is there.
    QVERIFY(writeFile(dir.filePath(u"cut.sys"_qs), logo.left(70000)));
    // Claims run-length coding in an otherwise good file. Its conversion is checked only for
    // giving a readable logo, not for the colours.
    QVERIFY(writeFile(dir.filePath(u"rle.sys"_qs), patch32(logo, 30, 1)));
    QVERIFY(writeFile(dir.filePath(u"good.sys"_qs), logo));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // The file in question is the second of three, between two good ones, so the refusal comes
    // when a logo has already been accepted.
    const QStringList arguments{u"add"_qs, u"."_qs,        u"--series"_qs, u"dosv"_qs,    u"--title"_qs,
                                u"t"_qs,   u"good.sys"_qs, file,           u"good.sys"_qs};

    const Run refused = runMaker(dir.path(), arguments);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(file + u": "_qs) && refused.err.contains(reason), qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)), doc);

    // Runs in the same folder as the refused command. Since that one left nothing behind, the
    // entry still gets the number 02.
    const Run converted = runMaker(dir.path(), arguments + QStringList{u"--convert"_qs});
    if (!converts) { // Qt cannot read it either
        QCOMPARE(converted.exitCode, 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        return;
    }
    QVERIFY2(converted.exitCode == 0, qPrintable(converted.err));
    QVERIFY2(converted.out.contains(file.toUtf8() + ": not a logo as it is"), converted.out.constData());
    const std::optional<IndexedPicture> made = readLogo(readFile(dir.filePath(u"datwv02.dat"_qs)));
    QVERIFY(made);
    // Taken for a photo with square pixels, 320 × 400 would be fitted into 384 of the 640 columns,
    // with a border on both sides. The two halves would then miss their places on the screen.
    if (file == u"deep.bmp") {
        // Stretched over the whole screen as it was drawn, not squeezed into a photo's place.
        QImage expected(640, 480, QImage::Format_RGB32);
        expected.fill(Qt::blue);
        QPainter(&expected).fillRect(0, 0, 320, 480, Qt::red);
        QVERIFY(difference(onScreen(*made), expected) < 6);
    }
}

// PlayWindow has to be painted, so these tests need a full application object and not just the
// core one.
QTEST_MAIN(TestMaker)
#include "tst_maker.moc"

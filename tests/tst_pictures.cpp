// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/WindowTest.h"
#include "ui/Toolkit.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

// Checks shrinkIndexedBitmap, loadPicture and PictureBox against plainer ways to the same pixels.
// bitmap() builds indexed bitmaps in memory; the tests shrink them directly and compare with Qt's
// decoding followed by shrinkPicture, or damage them and expect a refusal. PictureBox is checked
// by rendering two boxes, one of them given a picture stretched beforehand, and comparing the
// images. A function ending in _data fills the table whose rows Qt Test feeds to the function of
// the same name without that ending. Random data come from fixed seeds, so a failure repeats.
class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shrinkMatchesQtsDecoding_data();
    void shrinkMatchesQtsDecoding();
    void refusesWhatItDoesNotRead_data();
    void refusesWhatItDoesNotRead();
    void randomBytes();
    void loadPictureByContent();
    void stretchedBeforehandDrawsTheSame_data();
    void stretchedBeforehandDrawsTheSame();
};

namespace {
// An uncompressed bitmap written field by field.
QByteArray bitmap(int width, int height, int bits, int colours, quint32 compression = 0)
{
    const int rows = std::abs(height);
    // Rows are padded to a multiple of four bytes: 99 pixels of 8 bits give (792 + 31) / 32 = 25
    // words, so 100 bytes.
    const int stride = ((width * bits + 31) / 32) * 4;
    const quint32 offset = 14 + 40 + 4 * colours;
    // The zero fill matters: fields not written below stay 0, and 4-bit pixels are ORed into these
    // bytes.
    QByteArray out(int(offset) + stride * rows, '\0');
    auto* d = reinterpret_cast<uchar*>(out.data());
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(quint32(out.size()), d + 2);
    qToLittleEndian<quint32>(offset, d + 10);
    qToLittleEndian<quint32>(40, d + 14);
    qToLittleEndian<qint32>(width, d + 18);
    // Kept signed: a negative height means that the top row is stored first.
    qToLittleEndian<qint32>(height, d + 22);
    qToLittleEndian<quint16>(1, d + 26);
    qToLittleEndian<quint16>(quint16(bits), d + 28);
    qToLittleEndian<quint32>(compression, d + 30);
    qToLittleEndian<quint32>(quint32(colours), d + 46);
    // Green is 255 - i, so no two entries share a colour and a wrong index shows. The other
    // channels wrap at 256: 37 * 7 = 259 becomes 3.
    for (int i = 0; i < colours; ++i) {
        d[54 + 4 * i] = uchar(i * 7);
        d[55 + 4 * i] = uchar(255 - i);
        d[56 + 4 * i] = uchar(i * 3);
    }
    if (colours == 0)
        return out; // a header-only picture of another depth
    // Seeded from the measurements, so the same arguments give the same bytes on every run.
    QRandomGenerator rng(quint32(width * 31 + height));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const int index = int(rng.bounded(colours));
            uchar* row = d + offset + y * stride;
            // Two 4-bit pixels share a byte, the left one in the high half: indexes 5 and 9 become
            // 0x59.
            if (bits == 8)
                row[x] = uchar(index);
            else
                row[x / 2] |= uchar(x % 2 ? index : index << 4);
        }
    }
    return out;
}

// The reference decoder. The reader finds the format from the bytes and returns a null image when
// it cannot read them.
QImage decodeWithQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}
} // namespace

void TestPictures::shrinkMatchesQtsDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("DOS/V logo") << bitmap(320, 400, 8, 256) << QSize(150, 112);
    QTest::newRow("PC-98 logo") << bitmap(640, 400, 4, 16) << QSize(153, 113);
    QTest::newRow("top-down rows") << bitmap(320, -400, 8, 256) << QSize(150, 112);
    QTest::newRow("short palette") << bitmap(99, 77, 8, 20) << QSize(40, 30);
    QTest::newRow("odd width, 4 bits") << bitmap(7, 5, 4, 16) << QSize(3, 2);
    QTest::newRow("larger than the picture") << bitmap(10, 10, 8, 256) << QSize(30, 25);
}

void TestPictures::shrinkMatchesQtsDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    const std::optional<QImage> fast = shrinkIndexedBitmap(bytes, size);
    // Ends the test here on a refusal, before the empty optional is dereferenced below.
    QVERIFY(fast);
    const QImage expected = shrinkPicture(decodeWithQt(bytes), size);
    QCOMPARE(fast->size(), size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(fast->pixel(x, y), expected.pixel(x, y));
    }
}

void TestPictures::refusesWhatItDoesNotRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // One byte short: 1078 bytes of headers and palette plus 128000 of pixels need 129078, and
    // 129077 are left.
    QByteArray truncated = bitmap(320, 400, 8, 256);
    truncated.chop(1);
    QByteArray tooManyColours = bitmap(8, 8, 4, 16);
    // Four bits can index 16 colours, so a count of 17 contradicts the depth.
    qToLittleEndian<quint32>(17, tooManyColours.data() + 46);
    QByteArray huge = bitmap(8, 8, 8, 256);
    // 20000 by 20000 pixels of 8 bits would need 400 million bytes, while the data hold 1142.
    qToLittleEndian<qint32>(20000, huge.data() + 18);
    qToLittleEndian<qint32>(20000, huge.data() + 22);
    QTest::newRow("truncated") << truncated;
    QTest::newRow("RLE") << bitmap(8, 8, 8, 256, 1);
    QTest::newRow("24 bits") << bitmap(8, 8, 24, 0);
    QTest::newRow("palette larger than the depth") << tooManyColours;
    QTest::newRow("header claims a huge picture") << huge;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a bitmap") << QByteArray(
        "GIF89a and then some more bytes than a header needs, long enough.");
}

void TestPictures::refusesWhatItDoesNotRead()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!shrinkIndexedBitmap(bytes, QSize(150, 112)));
}

void TestPictures::randomBytes()
{
    QRandomGenerator rng(3);
    QByteArray base = bitmap(64, 64, 8, 256);
    for (int round = 0; round < 2000; ++round) {
        // bounded() leaves out its upper end, so the + 1 lets the uncut bitmap occur too, as does
        // an empty one.
        QByteArray bytes = base.left(int(rng.bounded(base.size() + 1)));
        // Up to four bytes at offsets 2 to 61 change: the header fields and the first two palette
        // entries. "BM" stays, so the damage gets past a check of the signature.
        for (int i = 0; i < 4 && bytes.size() > 2; ++i)
            bytes[int(2 + rng.bounded(std::min<qsizetype>(bytes.size() - 2, 60)))] = char(rng.bounded(256));
        // Either answer is fine for damaged bytes; an accepted picture must still have the size
        // asked for.
        const std::optional<QImage> image = shrinkIndexedBitmap(bytes, QSize(20, 20));
        if (image)
            QCOMPARE(image->size(), QSize(20, 20));
    }
}

void TestPictures::loadPictureByContent()
{
    Fixture world;
    world.write(u"prog/logo.sys"_qs, bmp(Qt::red, QSize(64, 48)));
    world.write(u"prog/broken.dat"_qs, "BM not really");
    // The name differs in case from the file's, and its ending names no picture format.
    const QImage image = loadPicture(u"LOGO.SYS"_qs, QSize(16, 12));
    QCOMPARE(image.size(), QSize(16, 12));
    QCOMPARE(centreColour(image), QColor(Qt::red));
    QCOMPARE(loadPicture(u"logo.sys"_qs).size(), QSize(64, 48));
    QVERIFY(loadPicture(u"broken.dat"_qs, QSize(16, 12)).isNull());
    QVERIFY(loadPicture(u"missing.dat"_qs).isNull());
}

// PictureBox is rendered as a widget, so this program needs the application object that QTEST_MAIN
// creates.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"

void TestPictures::stretchedBeforehandDrawsTheSame_data()
{
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("repainted");
    // The preview boxes are a few pixels larger than the pictures in the cache.
    QTest::newRow("wider and taller") << QSize(153, 113) << QRect();
    QTest::newRow("same size") << QSize(150, 112) << QRect();
    QTest::newRow("smaller") << QSize(75, 56) << QRect();
    QTest::newRow("part repainted") << QSize(153, 113) << QRect(40, 30, 25, 17);
}

void TestPictures::stretchedBeforehandDrawsTheSame()
{
    QFETCH(QSize, box);
    QFETCH(QRect, repainted);
    QImage picture(150, 112, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    // Noise has no flat areas, so a shift by one pixel or another way of scaling changes the
    // result.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, rng.generate() | 0xff000000u);
    }
    PictureBox itself, beforehand;
    itself.resize(box);
    beforehand.resize(box);
    itself.setPicture(picture);
    const QImage stretched = PictureBox::stretch(picture, box);
    // Without this, a null image could make the comparison below pass through the box's own
    // stretching.
    QVERIFY(!stretched.isNull());
    beforehand.setPicture(picture, stretched);
    // The box still reports the picture it was given, not the stretched copy.
    QCOMPARE(beforehand.picture(), picture);
    // Renders the box, or one part of it moved to the image's top left corner. The fill gives
    // pixels that stay unpainted a known colour.
    const auto drawn = [](PictureBox& b, const QRect& part) {
        QImage out(part.isNull() ? b.size() : part.size(), QImage::Format_RGB32);
        out.fill(Qt::gray);
        b.render(&out, QPoint(), part.isNull() ? QRegion() : QRegion(part));
        return out;
    };
    // What the box shows when painted whole; a part repainted is that part of it.
    const QImage whole = drawn(itself, QRect());
    QCOMPARE(drawn(beforehand, repainted), repainted.isNull() ? whole : whole.copy(repainted));
    // One of another size is not used: the box stretches the picture itself.
    beforehand.setPicture(picture, PictureBox::stretch(picture, box - QSize(1, 1)));
    QCOMPARE(drawn(beforehand, QRect()), whole);
}

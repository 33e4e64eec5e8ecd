// Reading pictures: formats, orientation, colour profiles, damaged and hostile files.
#include "MakerSupport.h"

#include <QTemporaryDir>
#include <QTest>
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
};

using namespace maker_test;

void TestMakerPictures::pictureFormats_data()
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
    const double d = difference(onScreen(*logo), photo(QSize(400, 300)));
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMakerPictures::truncatedPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QImage picture = photo(QSize(400, 300));
    for (const auto& [name, bytes] :
         {std::pair{u"cut.jpg"_qs, encoded(picture, "jpeg")}, std::pair{u"cut.gif"_qs, gifBytes(picture)},
          std::pair{u"cut.bmp"_qs, encoded(picture, "bmp")},
          std::pair{u"cut.png"_qs, encoded(picture, "png")}}) {
        QTest::addRow("%s, 60 %%", qPrintable(name)) << name << bytes.left(bytes.size() * 6 / 10);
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
    QTest::newRow("6, turned left") << 6 << QSize(400, 300);
    QTest::newRow("8, turned right") << 8 << QSize(400, 300);
    QTest::newRow("6, a large photo decoded scaled down") << 6 << QSize(4000, 3000);
}

void TestMakerPictures::exifOrientation()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    const QImage upright = photo(size);
    QImage stored = upright;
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
    const std::optional<IndexedPicture> logo = convertedFile(file);
    QVERIFY(logo);
    const double d = difference(onScreen(*logo), upright);
    QVERIFY2(d < 12, qPrintable(QString::number(d)));
}

void TestMakerPictures::largePicture()
{
    // 9000 × 9000 is within the maker's 100 million pixels, and more than Qt allows by default.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"large.png"_qs);
    QVERIFY(writeFile(file, onePng(9000, 9000, qRgb(200, 100, 50))));
    const Loaded loaded = readPicture(file);
    QVERIFY2(!loaded.picture.isNull(), qPrintable(loaded.error));
    QCOMPARE(loaded.picture.size(), QSize(9000, 9000));
    QCOMPARE(loaded.picture.pixel(4500, 4500), qRgb(200, 100, 50));
}

QTEST_MAIN(TestMakerPictures)
#include "tst_maker_pictures.moc"

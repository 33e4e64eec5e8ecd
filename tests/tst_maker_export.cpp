// SPDX-License-Identifier: GPL-3.0-or-later
// export: a logo as play shows it, in animated PNG, GIF and WebP, read back by other decoders
// (Qt's GIF and WebP readers, apngdis) and compared with play's window picture by picture.
#include "MakerSupport.h"
#include "maker/PlayWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

class TestMakerExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void animation_data();
    void animation();
    void still_data();
    void still();
    void refusals_data();
    void refusals();
};

using namespace maker_test;

namespace {
// What a decoder made of an exported file.
struct Decoded {
    QList<QImage> pictures; // whole 640 × 480 pictures, as shown
    QList<int> delaysMs;
    int loops = 0; // -1: for ever
    QString error;
};

// GIF and WebP through Qt's readers.
Decoded readWithQt(const QString& path)
{
    Decoded d;
    QImageReader reader(path);
    for (QImage picture; reader.read(&picture);) {
        d.pictures.append(picture.convertToFormat(QImage::Format_RGB32));
        d.delaysMs.append(reader.nextImageDelay());
    }
    if (d.pictures.isEmpty())
        d.error = reader.errorString();
    d.loops = reader.loopCount();
    return d;
}

// An animated PNG through apngdis, which writes each picture whole with its delay; the plays
// from the acTL chunk.
Decoded readApng(const QString& path, const QString& work)
{
    Decoded d;
    const QByteArray bytes = readFile(path);
    const qsizetype actl = bytes.indexOf("acTL");
    if (actl < 0) { // a still PNG
        d.pictures.append(QImage(path).convertToFormat(QImage::Format_RGB32));
        d.delaysMs.append(0);
        return d;
    }
    d.loops = qFromBigEndian<quint32>(bytes.constData() + actl + 8) == 0 ? -1 : 1;
    QProcess apngdis;
    apngdis.setWorkingDirectory(work);
    apngdis.start(u"apngdis"_qs, {path, u"picture"_qs});
    if (!apngdis.waitForFinished(60000) || apngdis.exitCode() != 0) {
        d.error = u"apngdis: "_qs + QString::fromLocal8Bit(apngdis.readAll()) + apngdis.errorString();
        return d;
    }
    for (int k = 1;; ++k) {
        const QString name = work + QStringLiteral("/picture%1").arg(k, 2, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(name + u".png"_qs))
            break;
        d.pictures.append(QImage(name + u".png"_qs).convertToFormat(QImage::Format_RGB32));
        const QList<QByteArray> delay =
            readFile(name + u".txt"_qs).trimmed().mid(6).split('/'); // "delay=55/1000"
        d.delaysMs.append(delay.size() == 2 ? delay[0].toInt() * 1000 / delay[1].toInt() : -1);
    }
    return d;
}

Decoded decode(const QString& path, const QString& work)
{
    return path.endsWith(u".png"_qs) ? readApng(path, work) : readWithQt(path);
}

// The logo on the screen as Windows shows it: each of the 640 × 480 pixels the logo's pixel
// under its centre.
QImage reference(const IndexedPicture& logo)
{
    QImage image(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int lx = int((x + 0.5) * logo.width / 640), ly = int((y + 0.5) * logo.height / 480);
            image.setPixel(x, y, logo.palette[quint8(logo.pixels[qsizetype(ly) * logo.width + lx])]);
        }
    }
    return image;
}

// Where two pictures of the screen differ first, or empty when they do not.
QString firstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 against %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return QStringLiteral("at %1,%2: %3 against %4")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(a.pixel(x, y)).name(), QColor(b.pixel(x, y)).name());
        }
    }
    return {};
}

// A converted start-up logo: a picture and the band along the bottom, entries 236 to 255.
IndexedPicture withBand()
{
    ConvertOptions options;
    options.animateFrom = 236;
    options.aboveBand = true;
    return *convertPicture(photo(QSize(800, 600)), options).logo;
}
} // namespace

void TestMakerExport::animation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("band"); // a converted logo; else entries rotating all over it
    QTest::addColumn<QList<int>>("delays");
    const QList<int> gif{50, 60, 50, 60}; // 1/100 s: 5.5 rounded where each picture ends
    const QList<int> exact{55, 55, 55, 55};
    for (const bool band : {true, false}) {
        const char* what = band ? "band" : "all over";
        QTest::addRow("APNG, %s", what) << u"out.png"_qs << band << exact;
        QTest::addRow("GIF, %s", what) << u"out.gif"_qs << band << gif;
        QTest::addRow("WebP, %s", what) << u"out.webp"_qs << band << exact;
    }
}

void TestMakerExport::animation()
{
    QFETCH(QString, name);
    QFETCH(bool, band);
    QFETCH(QList<int>, delays);
    if (name.endsWith(u".png"_qs) && QStandardPaths::findExecutable(u"apngdis"_qs).isEmpty())
        QSKIP("apngdis reads the animated PNG: apt-get install apngdis");
    QTemporaryDir dir;
    IndexedPicture logo = band ? withBand() : blank(Series::DosV);
    logo.firstAnimated = 236;
    QVERIFY(writeFile(dir.filePath(u"start.sys"_qs), bmpBytes(logo)));
    const Run run = runMaker(dir.path(), {u"export"_qs, u"start.sys"_qs, name});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out,
             QByteArray("wrote ") + name.toUtf8() + ": 640x480, 20 pictures looping, a turn of 1.10 s\n");
    const Decoded d = decode(dir.filePath(name), dir.path());
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));

    // One turn of the 20 rotating entries, looping for ever, as long as on the screen.
    QCOMPARE(d.pictures.size(), 20);
    QCOMPARE(d.loops, -1);
    QCOMPARE(d.delaysMs.mid(0, 4), delays);
    QCOMPARE(std::accumulate(d.delaysMs.cbegin(), d.delaysMs.cend(), 0), 1100);

    // Picture by picture what play draws at each step of its rotation, and the first one the
    // logo's pixels on the 4:3 screen.
    QVERIFY2(firstDifference(d.pictures[0], reference(logo)).isEmpty(),
             qPrintable(firstDifference(d.pictures[0], reference(logo))));
    PlayWindow window(logo);
    for (int k = 0; k < 20; ++k) {
        const QString difference = firstDifference(d.pictures[k], window.grab().toImage());
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("picture %1: ").arg(k) + difference));
        window.step();
    }
    QCOMPARE(window.logo().palette, logo.palette); // a whole turn
}

void TestMakerExport::still_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("series");
    for (const char* name : {"out.png", "out.gif", "out.webp"}) {
        QTest::addRow("DOS/V %s", name) << QString::fromLatin1(name) << int(Series::DosV);
        QTest::addRow("PC-98 %s", name) << QString::fromLatin1(name) << int(Series::Pc98);
    }
}

void TestMakerExport::still()
{
    QFETCH(QString, name);
    QFETCH(int, series);
    QTemporaryDir dir;
    const IndexedPicture logo = blank(Series(series)); // no entry rotates: a shut-down logo
    QVERIFY(writeFile(dir.filePath(u"off.sys"_qs), bmpBytes(logo)));
    const Run run = runMaker(dir.path(), {u"export"_qs, u"off.sys"_qs, name});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QByteArray("wrote ") + name.toUtf8() + ": 640x480, one still picture\n");
    const Decoded d = decode(dir.filePath(name), dir.path());
    QVERIFY2(d.error.isEmpty(), qPrintable(d.error));
    QCOMPARE(d.pictures.size(), 1);
    QVERIFY2(firstDifference(d.pictures[0], reference(logo)).isEmpty(),
             qPrintable(firstDifference(d.pictures[0], reference(logo))));
    QVERIFY(firstDifference(d.pictures[0], PlayWindow(logo).grab().toImage()).isEmpty());
    QVERIFY(!readFile(dir.filePath(name)).contains("acTL"));
}

void TestMakerExport::refusals_data()
{
    QTest::addColumn<QString>("logoName");
    QTest::addColumn<QByteArray>("logo");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    IndexedPicture animated = blank(Series::DosV);
    animated.firstAnimated = 236;
    const QByteArray good = bmpBytes(animated);
    const QString names = u"OUT must be a name ending in .png, .gif or .webp: "_qs;
    QTest::newRow("JPEG") << u"start.sys"_qs << good << u"out.jpg"_qs << 2 << names + u"out.jpg"_qs;
    QTest::newRow("no suffix") << u"start.sys"_qs << good << u"gif"_qs << 2 << names + u"gif"_qs;
    QTest::newRow("suffix further in")
        << u"start.sys"_qs << good << u"out.gif.part"_qs << 2 << names + u"out.gif.part"_qs;
    QTest::newRow("24 bits") << u"start.sys"_qs << patch16(good, 28, 24) << u"out.gif"_qs << 1
                             << u"zephlogo-maker: start.sys: 24 bits per pixel"_qs;
    QTest::newRow("wrong width")
        << u"start.sys"_qs << patch32(good, 18, 400) << u"out.webp"_qs << 1
        << u"zephlogo-maker: start.sys: size 400 x 400; a DOS/V logo is 320 x 400"_qs;
    QTest::newRow("not a bitmap") << u"start.sys"_qs << QByteArray("GIF89a, honest") << u"out.png"_qs << 1
                                  << u"zephlogo-maker: start.sys: not a Windows bitmap"_qs;
    QTest::newRow("the logo itself") << u"start.png"_qs << good << u"start.png"_qs << 1
                                     << u"zephlogo-maker: start.png: is the logo itself; not replaced"_qs;
    QTest::newRow("the logo by another name")
        << u"start.gif"_qs << good << u"./start.gif"_qs << 1
        << u"zephlogo-maker: ./start.gif: is the logo itself; not replaced"_qs;
}

void TestMakerExport::refusals()
{
    QFETCH(QString, logoName);
    QFETCH(QByteArray, logo);
    QFETCH(QString, out);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(logoName), logo));
    const QByteArray before("an earlier export");
    if (out != logoName && !out.endsWith(logoName))
        QVERIFY(writeFile(dir.filePath(out), before));
    const Run run = runMaker(dir.path(), {u"export"_qs, logoName, out});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(u"zephlogo-maker: "_qs), qPrintable(run.err));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (exitCode == 2)
        QVERIFY2(run.err.contains(u"Usage: zephlogo-maker export "_qs), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // Nothing written: the logo and what was there before are as they were, and no other file.
    QCOMPARE(readFile(dir.filePath(logoName)), logo);
    if (out != logoName && !out.endsWith(logoName))
        QCOMPARE(readFile(dir.filePath(out)), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), out.endsWith(logoName) ? 1 : 2);
}

QTEST_MAIN(TestMakerExport)
#include "tst_maker_export.moc"

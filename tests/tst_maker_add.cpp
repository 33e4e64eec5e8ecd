// SPDX-License-Identifier: GPL-3.0-or-later
// Adding catalogue entries.
#include "MakerSupport.h"

#include "logo/AddEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
// Checks that adding an entry to a logo catalogue writes its three logos, its preview and its
// doc.ini line, and that a refused entry leaves the folder as it was. Two tests call addEntry()
// directly and two run the program, which also shows its messages and exit code. Each works in its
// own temporary folder, filled before the call. Tests of refusal list the folder beforehand and
// compare afterwards.
class TestMakerAdd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addNumbersAndWritesDocIni();
    void addRefuses_data();
    void addRefuses();
    void addTakesLogosAsTheyAre();
    void addFailedLogos_data();
    void addFailedLogos();
};

using namespace maker_test;

void TestMakerAdd::addNumbersAndWritesDocIni()
{
    QTemporaryDir dir;
    const QByteArray doc("\"cntlv01.dat\",\"one\"\r\n\"cntlv02.dat\",\"two\"\r\n");
    QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), doc));
    // Number 3 is the first gap for DOS/V: the upper case CNTLV04.DAT takes 4, while cntln03.dat
    // belongs to the other series and takes nothing.
    for (const char* name : {"cntlv01.dat", "cntlv02.dat", "CNTLV04.DAT", "cntln03.dat"})
        QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
    // Already a complete logo, so its bytes can be compared after the call; the two photos below
    // have to be converted.
    const QByteArray startUp = bmpBytes(blank(Series::DosV));
    QVERIFY(writeFile(dir.filePath(u"start.bmp"_qs), startUp));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"shutting.png"_qs)));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"shut.jpg"_qs)));

    // The order of the files decides their names: the first becomes datav03.dat, the second
    // datwv03.dat and the third datsv03.dat.
    const AddResult result = addEntry(
        dir.path(), Series::DosV, u"ﾃｽﾄのロゴ"_qs,
        {dir.filePath(u"start.bmp"_qs), dir.filePath(u"shutting.png"_qs), dir.filePath(u"shut.jpg"_qs)});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.catalogueFile, u"cntlv03.dat"_qs);
    // The title mixes half-width and full-width characters, and doc.ini holds it in Shift-JIS. The
    // new line is appended with CR LF, leaving the old lines untouched.
    QStringEncoder sjis("Shift_JIS");
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)),
             doc + "\"cntlv03.dat\",\"" + QByteArray(sjis.encode(u"ﾃｽﾄのロゴ"_qs)) + "\"\r\n");
    QCOMPARE(readFile(dir.filePath(u"datav03.dat"_qs)), startUp); // a logo file is taken as it is
    QVERIFY(checkLogo(readFile(dir.filePath(u"datwv03.dat"_qs)), Series::DosV).ok);
    QVERIFY(checkLogo(readFile(dir.filePath(u"datsv03.dat"_qs)), Series::DosV).ok);
    QImage preview;
    // The catalogue file is itself a small bitmap. The format is named because the .dat suffix
    // does not tell it.
    QVERIFY(preview.load(dir.filePath(u"cntlv03.dat"_qs), "BMP"));
    QCOMPARE(preview.size(), QSize(160, 120));
    // With the gap at 3 filled, 1 to 4 are all taken. The name filter of QDir ignores case by
    // default, so CNTLV04.DAT is in the list too.
    QCOMPARE(nextFreeNumber(QDir(dir.path()).entryList({u"cntlv*.dat"_qs}), Series::DosV), 5);
}

void TestMakerAdd::addRefuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("error");
    // The first column is a key that addRefuses() turns into a folder, a title or a bad file; the
    // second is a part of the message expected.
    QTest::newRow("double quote in the title") << u"quote"_qs << u"double quote"_qs;
    QTest::newRow("catalogue full") << u"full"_qs << u"already holds 102"_qs;
    QTest::newRow("no doc.ini") << u"no-doc"_qs << u"doc.ini: no such file"_qs;
    QTest::newRow("a picture that is not one") << u"bad-picture"_qs << u"not a picture"_qs;
    QTest::newRow("title Shift-JIS cannot hold") << u"emoji"_qs << u"Shift-JIS"_qs;
}

void TestMakerAdd::addRefuses()
{
    QFETCH(QString, situation);
    QFETCH(QString, error);
    QTemporaryDir dir;
    if (situation != u"no-doc")
        QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), "\"cntln01.dat\",\"one\"\r\n"));
    if (situation == u"full") {
        // Makes cntln000.dat to cntln101.dat. The doc.ini still has one line, so the limit of 102
        // is counted from the files, not from the list.
        for (int i = 0; i < 102; ++i)
            QVERIFY(
                writeFile(dir.filePath(QStringLiteral("cntln%1.dat").arg(i, 3, 10, QLatin1Char('0'))), "x"));
    }
    const QByteArray logo = bmpBytes(blank(Series::Pc98));
    QVERIFY(writeFile(dir.filePath(u"a.bmp"_qs), logo));
    // The doubtful file goes in as the last of three, so the two good logos before it must not be
    // left behind when it fails.
    QVERIFY(writeFile(dir.filePath(u"bad.png"_qs),
                      situation == u"bad-picture" ? QByteArray("not a picture") : logo));
    const QString title = situation == u"quote"   ? u"say \"hi\""_qs
                          : situation == u"emoji" ? u"😀"_qs
                                                  : u"ok"_qs;
    // Taken after all the preparation and right before the call, so any difference later comes
    // from addEntry().
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    const QByteArray docBefore = readFile(dir.filePath(u"doc.ini"_qs));

    const AddResult result =
        addEntry(dir.path(), Series::Pc98, title,
                 {dir.filePath(u"a.bmp"_qs), dir.filePath(u"a.bmp"_qs), dir.filePath(u"bad.png"_qs)});
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)), docBefore);
}

void TestMakerAdd::addTakesLogosAsTheyAre()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(u"doc.ini"_qs), "\"cntlv01.dat\",\"one\"\r\n"));
    QVERIFY(writeFile(dir.filePath(u"cntlv01.dat"_qs), "x"));
    // As other tools write them: the colour count where the first rotating entry goes.
    IndexedPicture start = blank(Series::DosV);
    // The last entry of a DOS/V palette is 255, so 256 rotates nothing. The value must still
    // survive in the copied file.
    start.firstAnimated = 256;
    IndexedPicture shutting = blank(Series::DosV);
    // One changed colour makes this logo differ from an untouched blank one, so a file rebuilt
    // from defaults would show.
    shutting.palette[0] = qRgb(1, 2, 3);
    QVERIFY(writeFile(dir.filePath(u"start.sys"_qs), bmpBytes(start)));
    QVERIFY(writeFile(dir.filePath(u"wait.sys"_qs), bmpBytes(shutting)));
    QVERIFY(photo(QSize(400, 300)).save(dir.filePath(u"off.png"_qs)));
    // The program runs inside the folder, so "." is the catalogue and the three names are relative
    // to it.
    const Run run = runMaker(dir.path(), {u"add"_qs, u"."_qs, u"--series"_qs, u"dosv"_qs, u"--title"_qs,
                                          u"mine"_qs, u"start.sys"_qs, u"wait.sys"_qs, u"off.png"_qs});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readFile(dir.filePath(u"datav02.dat"_qs)), bmpBytes(start));
    QCOMPARE(readFile(dir.filePath(u"datwv02.dat"_qs)), bmpBytes(shutting));
    QVERIFY(checkLogo(readFile(dir.filePath(u"datsv02.dat"_qs)), Series::DosV).ok);
    // One line for each input in the order given, then the name of the new entry.
    QCOMPARE(run.out, QByteArray("start.sys: a DOS/V logo, taken as it is\n"
                                 "wait.sys: a DOS/V logo, taken as it is\n"
                                 "off.png: a picture, converted\n"
                                 "added cntlv02.dat\n"));
}

void TestMakerAdd::addFailedLogos_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("converts");
    // The last column tells whether --convert can save the file: it can if Qt still reads it as a
    // picture, whatever is wrong with it as a logo.
    QTest::newRow("24 bits") << u"deep.bmp"_qs << u"24 bits per pixel; a DOS/V logo has 8"_qs << true;
    QTest::newRow("a PC-98 logo for a DOS/V entry")
        << u"pc98.sys"_qs << u"a PC-98 logo; this entry is DOS/V"_qs << true;
    QTest::newRow("truncated") << u"cut.sys"_qs << u"truncated"_qs << false;
    QTest::newRow("compressed") << u"rle.sys"_qs << u"compressed"_qs << true;
}

void TestMakerAdd::addFailedLogos()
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
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is saved.
    QPainter(&halves).fillRect(0, 0, 160, 400, Qt::red);
    QVERIFY(halves.save(dir.filePath(u"deep.bmp"_qs), "BMP"));
    QVERIFY(writeFile(dir.filePath(u"pc98.sys"_qs), bmpBytes(blank(Series::Pc98))));
    const QByteArray logo = bmpBytes(blank(Series::DosV));
    // Header and palette take 1078 bytes and the whole file 129078, so the cut at 70000 falls
    // among the pixels.
    QVERIFY(writeFile(dir.filePath(u"cut.sys"_qs), logo.left(70000)));
    QVERIFY(writeFile(dir.filePath(u"rle.sys"_qs), patch32(logo, 30, 1)));
    QVERIFY(writeFile(dir.filePath(u"good.sys"_qs), logo));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // The file under test stands between two good ones, so it would become datwv02.dat.
    const QStringList arguments{u"add"_qs, u"."_qs,        u"--series"_qs, u"dosv"_qs,    u"--title"_qs,
                                u"t"_qs,   u"good.sys"_qs, file,           u"good.sys"_qs};

    const Run refused = runMaker(dir.path(), arguments);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(file + u": "_qs) && refused.err.contains(reason), qPrintable(refused.err));
    // Even the good file before the bad one is not reported, since nothing is added.
    QVERIFY(refused.out.isEmpty());
    // Hidden files are listed as well, so a leftover temporary file would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    QCOMPARE(readFile(dir.filePath(u"doc.ini"_qs)), doc);

    // The same folder serves again, which works only because the refusal left nothing in it: the
    // new entry still gets number 02.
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
    if (file == u"deep.bmp") {
        // Stretched over the whole screen as it was drawn, not squeezed into a photo's place.
        QImage expected(640, 480, QImage::Format_RGB32);
        expected.fill(Qt::blue);
        QPainter(&expected).fillRect(0, 0, 320, 480, Qt::red);
        QVERIFY(difference(onScreen(*made), expected) < 6);
    }
}

QTEST_MAIN(TestMakerAdd)
#include "tst_maker_add.moc"

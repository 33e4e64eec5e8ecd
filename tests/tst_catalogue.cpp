// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Catalogue.h"
#include "core/Records.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

// Checks how logo files are listed for a kind of PC and how the fields of doc.ini are paired with
// them as titles. pairTitles and exchangeSort are called directly on lists and bytes, while the
// tests of ListCatalogue and ReadTitles work on real files and pass everything through shared().
// Those tests create a Fixture, set shared().MachineType and write the files before they list
// them. ListCatalogue has to run before ReadTitles, because a title belongs to the file at the
// same index.
class TestCatalogue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titles_data();
    void titles();
    void exchangeSortIsAscending();
    void listing_data();
    void listing();
    void readTitlesFromDocIni();
    void randomDocIniDoesNoHarm();
};

namespace {
QByteArray sjis(const QString& text)
{
    // The result is unwrapped without a check, so callers must pass text that Shift-JIS can hold.
    return encodeShiftJis(text).value();
}

// Gives count quoted fields, one a line, named from f0 on: fields(303) ends with f302.
QByteArray fields(int count)
{
    QByteArray doc;
    for (int i = 0; i < count; ++i)
        doc += "\"f" + QByteArray::number(i) + "\"\r\n";
    return doc;
}
} // namespace

void TestCatalogue::titles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QStringList>("titles");

    const QStringList abc{u"cntlv01.dat"_qs, u"cntlv02.dat"_qs, u"cntlv03.dat"_qs};
    QTest::newRow("a pair a line")
        << abc << sjis(u"\"cntlv01.dat\",\"海\"\r\n\"cntlv02.dat\",\"山\"\r\n\"cntlv03.dat\",\"空\"\r\n"_qs)
        << QStringList{u"海"_qs, u"山"_qs, u"空"_qs};
    QTest::newRow("a field a line")
        << abc << sjis(u"cntlv01.dat\r\n海\r\ncntlv02.dat\r\n山\r\ncntlv03.dat\r\n空\r\n"_qs)
        << QStringList{u"海"_qs, u"山"_qs, u"空"_qs};
    // The last line has no line end, so this row also covers a final field closed by the end of
    // the data.
    QTest::newRow("any order")
        << abc << QByteArray("\"cntlv03.dat\",\"C\"\r\n\"cntlv01.dat\",\"A\"\r\n\"cntlv02.dat\",\"B\"")
        << QStringList{u"A"_qs, u"B"_qs, u"C"_qs};
    // The search for cntlv02.dat fails and ends the pairing, so cntlv03.dat stays without a title
    // although the data has one for it.
    QTest::newRow("unmatched entry stops the rest")
        << abc << QByteArray("\"cntlv01.dat\",\"A\"\r\n\"cntlv03.dat\",\"C\"\r\n")
        << QStringList{u"A"_qs, QString(), QString()};
    // The field after a name is its title, whatever it holds. The fields run 01, A, 02, 03, C, so
    // cntlv02.dat takes the name cntlv03.dat as its title and cntlv03.dat gets none.
    QTest::newRow("title missing in the middle shifts the pairs")
        << abc << QByteArray("\"cntlv01.dat\",\"A\"\r\n\"cntlv02.dat\"\r\n\"cntlv03.dat\",\"C\"\r\n")
        << QStringList{u"A"_qs, u"cntlv03.dat"_qs, QString()};
    QTest::newRow("names compared without regard to case")
        << QStringList{u"CNTLV01.DAT"_qs} << QByteArray("\"cntlv01.dat\",\"A\"") << QStringList{u"A"_qs};
    QTest::newRow("comma in a quoted title")
        << QStringList{u"cntlv01.dat"_qs} << QByteArray("\"cntlv01.dat\",\"A, B\"")
        << QStringList{u"A, B"_qs};
    QTest::newRow("markup stays text")
        << QStringList{u"cntlv01.dat"_qs} << QByteArray("\"cntlv01.dat\",\"<b>bold</b>\"")
        << QStringList{u"<b>bold</b>"_qs};
    // No field follows the name, so the title must come out empty instead of being read past the
    // end.
    QTest::newRow("name as the last field")
        << QStringList{u"cntlv01.dat"_qs} << QByteArray("\"x\",\"y\",\"cntlv01.dat\"")
        << QStringList{QString()};
    QTest::newRow("303 fields are read") << QStringList{u"f300"_qs} << fields(303) << QStringList{u"f301"_qs};
    // One field more than the row above empties the result even for f0, whose title f1 stands at
    // the very start. Too long a file is dropped whole, not cut.
    QTest::newRow("304 fields give no titles")
        << QStringList{u"f0"_qs} << fields(304) << QStringList{QString()};
    QTest::newRow("10000 fields give no titles")
        << QStringList{u"f0"_qs} << fields(10000) << QStringList{QString()};
    QTest::newRow("empty file") << abc << QByteArray() << QStringList{QString(), QString(), QString()};
}

void TestCatalogue::titles()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArray, doc);
    QFETCH(QStringList, titles);
    QCOMPARE(pairTitles(names, doc), titles);
}

void TestCatalogue::exchangeSortIsAscending()
{
    // exchangeSort works in place, so the list handed in is the one compared.
    QStringList names{u"cntlv10.dat"_qs, u"cntlv02.dat"_qs, u"cntlv01.dat"_qs, u"cntlv03.dat"_qs};
    exchangeSort(names);
    QCOMPARE(names,
             (QStringList{u"cntlv01.dat"_qs, u"cntlv02.dat"_qs, u"cntlv03.dat"_qs, u"cntlv10.dat"_qs}));
}

void TestCatalogue::listing_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("listed");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("four") << 4 << 4;
    // The listing stops at 102 files, and the files beyond that are left out without an error.
    QTest::newRow("150") << 150 << 102;
}

void TestCatalogue::listing()
{
    QFETCH(int, files);
    QFETCH(int, listed);
    Fixture world;
    shared().MachineType = 1;
    // Files are made from the highest number down, so creation order cannot pass for sorted order.
    // The padding to three digits makes text order equal number order.
    for (int i = files; i >= 1; --i)
        world.write(QStringLiteral("prog/cntlv%1.dat").arg(i, 3, 10, QLatin1Char('0')),
                    bmp(Qt::red, QSize(4, 4)));
    // Three decoys follow: a file with the other machine's prefix, one with another extension, and
    // a folder whose name fits the pattern.
    world.write(u"prog/cntln001.dat"_qs, bmp(Qt::red, QSize(4, 4)));
    world.write(u"prog/cntlv.txt"_qs, "x");
    QDir(world.programDir()).mkdir(u"cntlv999.dat"_qs);

    ListCatalogue();
    QCOMPARE(shared().LogoCount, listed);
    QStringList names;
    for (int i = 0; i < listed; ++i)
        names.append(shared().LogoFiles[i]);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
    // The slot after the last name has to be empty. With 102 names that is index 102, so the array
    // needs room for at least 103.
    QVERIFY(shared().LogoFiles[listed].isEmpty());
    for (const QString& name : names)
        QVERIFY(name.startsWith(u"cntlv"_qs) && name.endsWith(u".dat"_qs) && name != u"cntlv999.dat"_qs);
}

void TestCatalogue::readTitlesFromDocIni()
{
    Fixture world;
    shared().MachineType = 2;
    world.write(u"prog/CNTLN01.DAT"_qs, bmp(Qt::red));
    world.write(u"prog/cntln 2 ﾃｽﾄ.dat"_qs, bmp(Qt::red));
    ListCatalogue();
    QCOMPARE(shared().LogoCount, 2);
    // Capital C sorts before small c. With case ignored, the space in the other name would come
    // before the 0 and turn the order round.
    QCOMPARE(shared().LogoFiles[0], u"CNTLN01.DAT"_qs);

    ReadTitles(); // no doc.ini: no titles, no harm
    QVERIFY(shared().LogoTitles[0].isEmpty());

    world.write(u"prog/doc.ini"_qs, sjis(u"\"cntln01.dat\",\"月夜\"\r\n\"cntln 2 ﾃｽﾄ.dat\",\"ﾃｽﾄ\"\r\n"_qs));
    ReadTitles();
    QCOMPARE(shared().LogoTitles[0], u"月夜"_qs);
    QCOMPARE(shared().LogoTitles[1], u"ﾃｽﾄ"_qs);
    // DocFields keeps the spelling of doc.ini, small letters here, while LogoFiles keeps that of
    // the disk. Two pairs make four fields, so index 3 is the second title.
    QCOMPARE(shared().DocFields[0], u"cntln01.dat"_qs);
    QCOMPARE(shared().DocFields[3], u"ﾃｽﾄ"_qs);
}

void TestCatalogue::randomDocIniDoesNoHarm()
{
    // The fixed seed gives the same 50 inputs on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (int round = 0; round < 50; ++round) {
        // The length is 0 to 19999 bytes, and the loop below fills them before they are read.
        QByteArray doc(int(rng.bounded(20000)), Qt::Uninitialized);
        for (char& c : doc)
            c = char(rng.bounded(256));
        const QStringList titles = pairTitles({u"cntlv01.dat"_qs, u"cntlv02.dat"_qs}, doc);
        // Whatever the bytes are, there must be one title slot for each name passed in.
        QCOMPARE(titles.size(), 2);
    }
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"

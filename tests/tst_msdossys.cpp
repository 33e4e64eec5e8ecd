// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MsDosSys.h"
#include "core/Records.h"

#include <QTest>

// Reading the Windows directory out of MSDOS.SYS, as Windows 95 writes it and as people edit it.
class TestMsDosSys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void winDir_data();
    void winDir();
    void hidesLogo_data();
    void hidesLogo();
};

void TestMsDosSys::winDir_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as written") << QByteArray("[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n")
                                << u"C:\\WINDOWS"_qs;
    QTest::newRow("section and key in any case, blanks around")
        << QByteArray("[paths]\n  windir =  D:\\WIN95  \n") << u"D:\\WIN95"_qs;
    // The decoy `X:\` comes first in the file, under [Options], so a reader that ignored section
    // names would return it instead of `C:\W`.
    QTest::newRow("only in [Paths]") << QByteArray("[Options]\r\nWinDir=X:\\\r\n[Paths]\r\nWinDir=C:\\W\r\n")
                                     << u"C:\\W"_qs;
    // Lines here end in a lone CR, so the row also needs CR by itself to count as a line break;
    // with that, `C:\A` wins over the later `C:\B`.
    QTest::newRow("the first one counts")
        << QByteArray("[Paths]\rWinDir=C:\\A\rWinDir=C:\\B\r") << u"C:\\A"_qs;
    // A null QString compares equal to an empty one, so the rows expecting QString() do not tell
    // the two apart.
    QTest::newRow("no [Paths]") << QByteArray("WinDir=C:\\WINDOWS\r\n") << QString();
    QTest::newRow("empty value") << QByteArray("[Paths]\r\nWinDir=\r\n") << QString();
    QTest::newRow("binary padding") << QByteArray(1024, '\0') << QString();
    // The value runs to the end of the data with no line break after it, and its bytes must be
    // decoded from Shift-JIS to match.
    QTest::newRow("Shift-JIS folder")
        << QByteArray("[Paths]\r\nWinDir=C:\\") + encodeShiftJis(u"ｳｨﾝﾄﾞｳｽﾞ"_qs).value()
        << u"C:\\ｳｨﾝﾄﾞｳｽﾞ"_qs;
    // The filler alone uses up MsDosSysLimit bytes, so the valid section after it lies wholly
    // beyond the limit and `C:\LATE` must not be found.
    QTest::newRow("past the first 64 KB") << QByteArray(MsDosSysLimit, ';') + "\n[Paths]\nWinDir=C:\\LATE\n"
                                          << QString();
}

void TestMsDosSys::winDir()
{
    QFETCH(QByteArray, file);
    QTEST(windowsDirFromMsDosSys(file), "expected");
}

void TestMsDosSys::hidesLogo_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("hides");
    QTest::newRow("as written, no Logo") << QByteArray("[Options]\r\nBootGUI=1\r\n") << false;
    QTest::newRow("Logo=0") << QByteArray("[Paths]\r\nWinDir=C:\\WINDOWS\r\n[Options]\r\nLogo=0\r\n") << true;
    // The value must be cut at the semicolon and trimmed: ` 0 ; no logo` has to read as 0.
    QTest::newRow("any case, blanks, a comment after")
        << QByteArray("[options]\n  logo =  0 ; no logo\n") << true;
    QTest::newRow("Logo=1") << QByteArray("[Options]\r\nLogo=1\r\n") << false;
    QTest::newRow("empty value") << QByteArray("[Options]\r\nLogo=\r\n") << false;
    // [Options] is present but has no Logo key, so the 0 under [Paths] must not be used in its
    // place.
    QTest::newRow("only in [Options]")
        << QByteArray("[Paths]\r\nLogo=0\r\n[Options]\r\nBootGUI=1\r\n") << false;
    QTest::newRow("the first one counts") << QByteArray("[Options]\rLogo=1\rLogo=0\r") << false;
}

void TestMsDosSys::hidesLogo()
{
    QFETCH(QByteArray, file);
    QTEST(msDosSysHidesLogo(file), "hides");
}

QTEST_GUILESS_MAIN(TestMsDosSys)
#include "tst_msdossys.moc"

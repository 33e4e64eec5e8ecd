// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QTest>

// Checks how paths and names of logo files are put together, and which file is shown for each kind
// of logo when some are missing. The two table tests call plain functions and use the kind as an
// index into the expected list. The last test builds a Windows 95 folder tree, sets the boot drive
// and Windows directory in the shared state, and only then loads, because loading takes both from
// there.
class TestLogoPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installedPaths_data();
    void installedPaths();
    void dataFileNames_data();
    void dataFileNames();
    void loadCurrentLogosFallsBack();
};

void TestLogoPaths::installedPaths_data()
{
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("no final backslash")
        << u"C"_qs << u"C:\\WINDOWS"_qs
        << QStringList{u"C:\\logo.sys"_qs, u"C:\\WINDOWS\\logow.sys"_qs, u"C:\\WINDOWS\\logos.sys"_qs};
    QTest::newRow("final backslash") << u"C"_qs << u"C:\\WINDOWS\\"_qs
                                     << QStringList{u"C:\\logo.sys"_qs, u"C:\\WINDOWS\\logow.sys"_qs,
                                                    u"C:\\WINDOWS\\logos.sys"_qs};
    // The drive letter, with its case kept, decides only the first path; the other two follow the
    // directory, which may lie on another drive.
    QTest::newRow("root") << u"a"_qs << u"D:\\"_qs
                          << QStringList{u"a:\\logo.sys"_qs, u"D:\\logow.sys"_qs, u"D:\\logos.sys"_qs};
    QTest::newRow("empty directory") << u"A"_qs << QString()
                                     << QStringList{u"A:\\logo.sys"_qs, u"\\logow.sys"_qs, u"\\logos.sys"_qs};
}

void TestLogoPaths::installedPaths()
{
    QFETCH(QString, drive);
    QFETCH(QString, dir);
    QFETCH(QStringList, paths);
    for (int kind : LogoKinds)
        QCOMPARE(installedLogoPath(kind, drive, dir), paths.at(kind));
}

void TestLogoPaths::dataFileNames_data()
{
    QTest::addColumn<int>("machine");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("names");

    // The machine gives the fifth letter, v for 1 and n otherwise. The rest comes from the
    // catalogue name.
    QTest::newRow("DOS/V") << 1 << u"cntlv01.dat"_qs
                           << QStringList{u"datav01.dat"_qs, u"datwv01.dat"_qs, u"datsv01.dat"_qs};
    QTest::newRow("PC-98") << 2 << u"cntln07.dat"_qs
                           << QStringList{u"datan07.dat"_qs, u"datwn07.dat"_qs, u"datsn07.dat"_qs};
    QTest::newRow("any other machine is PC-98")
        << 0 << u"cntln07.dat"_qs << QStringList{u"datan07.dat"_qs, u"datwn07.dat"_qs, u"datsn07.dat"_qs};
    // At most six characters are taken after the fifth: cntlv123.dat leaves 123.da.
    QTest::newRow("three digits lose the extension's end")
        << 1 << u"cntlv123.dat"_qs << QStringList{u"datav123.da"_qs, u"datwv123.da"_qs, u"datsv123.da"_qs};
    QTest::newRow("upper case listing")
        << 1 << u"CNTLV02.DAT"_qs << QStringList{u"datav02.DAT"_qs, u"datwv02.DAT"_qs, u"datsv02.DAT"_qs};
    // With nothing after the fifth character the tail is empty, and the letter still appears since
    // it comes from the machine.
    QTest::newRow("short name") << 1 << u"cntl"_qs << QStringList{u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
    QTest::newRow("empty entry") << 1 << QString() << QStringList{u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
}

void TestLogoPaths::dataFileNames()
{
    QFETCH(int, machine);
    QFETCH(QString, catalogue);
    QFETCH(QStringList, names);
    for (int kind : LogoKinds)
        QCOMPARE(dataFileName(kind, machine, catalogue), names.at(kind));
}

void TestLogoPaths::loadCurrentLogosFallsBack()
{
    Fixture world;
    world.makeWindows95();
    // Only the second logo exists. Its name is in upper case on disk, so finding it as logow.sys
    // needs a lookup that ignores case; the other two kinds fall back to default.dat and nf.dat.
    world.write(u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs, bmp(Qt::red));
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;

    RecordingLogoView view;
    LoadCurrentLogos(view);
    QCOMPARE(view.shown[0], u"default.dat"_qs);
    QCOMPARE(view.shown[1], u"C:\\WINDOWS\\logow.sys"_qs);
    QCOMPARE(view.shown[2], u"nf.dat"_qs);

    // A drive that is not ready counts as missing.
    shared().setBootDrive(u"Q"_qs);
    // The file now exists on C, but the boot drive is Q, so the fallback must still be shown.
    world.write(u"prefix/drive_c/logo.sys"_qs, bmp(Qt::blue));
    LoadCurrentLogos(view);
    QCOMPARE(view.shown[0], u"default.dat"_qs);
    // The same file is found once the drive is C again, and the path shown keeps the lower case
    // letter.
    shared().setBootDrive(u"c"_qs);
    LoadCurrentLogos(view);
    QCOMPARE(view.shown[0], u"c:\\logo.sys"_qs);
}

QTEST_GUILESS_MAIN(TestLogoPaths)
#include "tst_logopaths.moc"

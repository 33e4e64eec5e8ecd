// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/DriveMap.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

// Checks how DOS drive letters and paths become host paths and back, against a real directory tree
// whose dosdevices links each test lays out through Fixture. The tests mostly reach the DriveMap
// through the fixture's own file layer; one builds it directly on a directory that does not exist.
// Forward lookups run from a table of path and expected host pairs, and the reverse direction has
// a test of its own. Every test builds its own world, so none depends on the order they run in.
class TestDrives : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lettersAndReadiness();
    void withoutDosdevices();
    void resolve_data();
    void resolve();
    void exactNameWins();
    void dosPaths();
};

void TestDrives::lettersAndReadiness()
{
    Fixture world;
    // D is mapped before C, so the sorted list expected below cannot come from the order of
    // creation.
    world.mapDrive(u'D');
    world.mapDrive(u'C');
    world.mapDriveTo(u'A', world.root() + u"/nowhere"_qs);
    world.write(u"prefix/a-file"_qs, "x");
    world.mapDriveTo(u'B', world.path(u"prefix/a-file"_qs));
    const QString loop = world.dosdevices() + u"/e:"_qs;
    // The link's target is its own name, relative to dosdevices, so following it never ends in a
    // folder.
    QVERIFY(::symlink("e:", QFile::encodeName(loop).constData()) == 0);
    // Neither a plain com1 entry nor the double-colon c:: link may add a letter to the list.
    world.write(u"prefix/dosdevices/com1"_qs, "");
    QVERIFY(::symlink("../drive_c", QFile::encodeName(world.dosdevices() + u"/c::"_qs).constData()) == 0);

    const DriveMap& drives = world.files().drives();
    // A letter is listed for being mapped, ready or not: A, B and E appear here and still fail
    // isReady below.
    QCOMPARE(drives.letters(), (QList<QChar>{u'A', u'B', u'C', u'D', u'E'}));
    QVERIFY(drives.isReady(u'C'));
    QVERIFY(drives.isReady(u'd'));
    QVERIFY(!drives.isReady(u'A')); // dangling
    QVERIFY(!drives.isReady(u'B')); // a file
    QVERIFY(!drives.isReady(u'E')); // a loop
    QVERIFY(!drives.isReady(u'F')); // unmapped
    QCOMPARE(drives.label(u'C'), u"drive_c"_qs);
    QVERIFY(!drives.resolve(u"A:\\logo.sys"_qs));
    QVERIFY(!drives.resolve(u"E:\\logo.sys"_qs));

    // A drive whose folder vanishes is no longer ready.
    QVERIFY(QDir(world.driveDir(u'D')).removeRecursively());
    // The same object called D ready above, so readiness has to be looked up afresh on each call.
    QVERIFY(!drives.isReady(u'D'));
}

void TestDrives::withoutDosdevices()
{
    const DriveMap drives(u"/nonexistent/dosdevices"_qs);
    // With no links to read, Z alone remains and stands for the host's root directory.
    QCOMPARE(drives.letters(), QList<QChar>{u'Z'});
    QCOMPARE(drives.root(u'Z'), u"/"_qs);
    QVERIFY(drives.isReady(u'Z'));
    QCOMPARE(drives.resolve(u"Z:\\etc\\hostname"_qs).value(), u"/etc/hostname"_qs);
    QVERIFY(!drives.resolve(u"C:\\logo.sys"_qs));
}

void TestDrives::resolve_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host"); // relative to the fixture root; empty: not resolvable

    QTest::newRow("exact") << u"C:\\WINDOWS\\LOGOW.SYS"_qs << u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs;
    QTest::newRow("without regard to case")
        << u"c:\\windows\\logow.sys"_qs << u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs;
    QTest::newRow("slashes") << u"C:/Windows/LogoW.sys"_qs << u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs;
    // The existing folder is matched as WINDOWS, but no logos.sys exists, so the last part stays
    // as typed.
    QTest::newRow("new file keeps its name")
        << u"C:\\WINDOWS\\logos.sys"_qs << u"prefix/drive_c/WINDOWS/logos.sys"_qs;
    QTest::newRow("drive root") << u"C:\\"_qs << u"prefix/drive_c"_qs;
    QTest::newRow("drive relative") << u"C:logo.sys"_qs << u"prefix/drive_c/logo.sys"_qs;
    // Two real steps up from drive_c would reach the fixture's own prog directory; the expected
    // path stays below drive_c instead.
    QTest::newRow("dot dot stops at the root")
        << u"C:\\..\\..\\..\\prog\\cntl.ini"_qs << u"prefix/drive_c/prog/cntl.ini"_qs;
    QTest::newRow("dot dot inside") << u"C:\\WINDOWS\\..\\WINDOWS\\.\\LOGOW.SYS"_qs
                                    << u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs;
    QTest::newRow("katakana folder") << u"C:\\ｶﾀｶﾅ\\logo.sys"_qs << u"prefix/drive_c/ｶﾀｶﾅ/logo.sys"_qs;
    QTest::newRow("bare name") << u"DOC.INI"_qs << u"prog/doc.ini"_qs;
    // A name without a drive belongs to the program directory, and leading dot-dots are dropped
    // there too.
    QTest::newRow("bare name cannot climb") << u"..\\..\\secret"_qs << u"prog/secret"_qs;
    QTest::newRow("unmapped drive") << u"Q:\\logo.sys"_qs << QString();
}

void TestDrives::resolve()
{
    QFETCH(QString, path);
    QFETCH(QString, host);
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs, "w");
    world.write(u"prefix/drive_c/ｶﾀｶﾅ/x"_qs, "k");
    world.write(u"prog/doc.ini"_qs, "d");

    const std::optional<QString> resolved = world.files().drives().resolve(path);
    if (host.isEmpty()) {
        QVERIFY(!resolved);
        return;
    }
    QVERIFY(resolved);
    // Both sides are compared as cleaned text, which also works for rows whose file does not
    // exist.
    QCOMPARE(QDir::cleanPath(*resolved), QDir::cleanPath(QFileInfo(world.path(host)).absoluteFilePath()));
}

void TestDrives::exactNameWins()
{
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "upper");
    // Needs a case-sensitive host file system; otherwise this write would replace the file above.
    world.write(u"prefix/drive_c/logo.sys"_qs, "lower");
    QCOMPARE(world.files().readFile(u"C:\\logo.sys"_qs).value(), QByteArray("lower"));
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value(), QByteArray("upper"));
}

void TestDrives::dosPaths()
{
    Fixture world;
    world.mapDriveTo(u'Z', world.root());
    world.mapDriveTo(u'P', world.programDir());
    world.mapDrive(u'C');
    const DriveMap& drives = world.files().drives();
    // Z covers this directory as well, as Z:\prog, but the drive mapped closest to the path wins.
    QCOMPARE(drives.dosPath(world.programDir()).value(), u"P:\\"_qs);
    QCOMPARE(drives.dosPath(world.driveDir(u'C') + u"/WIN"_qs).value(), u"C:\\WIN"_qs);
    QCOMPARE(drives.dosPath(world.path(u"prefix"_qs)).value(), u"Z:\\prefix"_qs);
    // Z is the fixture's root here, not the host's, so no drive reaches /usr.
    QVERIFY(!drives.dosPath(u"/usr"_qs));
}

QTEST_GUILESS_MAIN(TestDrives)
#include "tst_drives.moc"

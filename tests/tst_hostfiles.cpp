// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

// Checks HostFileSystem on drives that are plain host folders. A test builds its own Fixture,
// seeds files through world.write or the host's own calls, then compares what DOS-style paths such
// as C:\logo.sys give with what the host folder really holds. Letters must be mapped before a path
// uses them, and a name without a letter is looked up in the program directory, the fixture's prog
// folder. Two things reach beyond the fixture: the fault injector, a hook set by a free function,
// and shared(), through which GetWindowsDir hands over its result.
class TestHostFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void existence();
    void copyCreatesAndReplaces();
    void copyFailureLeavesDestination_data();
    void copyFailureLeavesDestination();
    void copyOntoItselfCopiesNothing();
    void removeFile();
    void listing();
    void linksIntoTheShippedCatalogue();
    void windowsDirectory_data();
    void windowsDirectory();
    void windowsDirectoryIsCut();
    void programDirectory();
    void folders();
};

void TestHostFiles::existence()
{
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "x");
    QDir().mkpath(world.path(u"prefix/drive_c/dir.sys"_qs));
    HostFileSystem& fs = world.files();
    // The file was made as LOGO.SYS, so this passes only if lookup ignores case on a host that
    // heeds it.
    QVERIFY(fs.canOpen(u"C:\\logo.sys"_qs));
    // A folder whose name looks like a file's is still no file. D: below was never mapped.
    QVERIFY(!fs.canOpen(u"C:\\dir.sys"_qs));
    QVERIFY(!fs.canOpen(u"C:\\none.sys"_qs));
    QVERIFY(!fs.canOpen(u"D:\\logo.sys"_qs));
}

void TestHostFiles::copyCreatesAndReplaces()
{
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prog/datav01.dat"_qs, "new logo");
    HostFileSystem& fs = world.files();
    // The source has no drive letter, so it comes from prog, where datav01.dat was written.
    QVERIFY(fs.copyFile(u"datav01.dat"_qs, u"C:\\logo.sys"_qs));
    QCOMPARE(world.read(u"prefix/drive_c/logo.sys"_qs), QByteArray("new logo"));
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "old");
    // With the lower-case file gone, LOGO.SYS is the only match left for C:\logo.sys in the copy
    // that follows.
    QFile::remove(world.path(u"prefix/drive_c/logo.sys"_qs));
    QVERIFY(fs.copyFile(u"datav01.dat"_qs, u"C:\\logo.sys"_qs));
    QCOMPARE(world.read(u"prefix/drive_c/LOGO.SYS"_qs),
             QByteArray("new logo")); // replaced under its own name
    // Exactly one entry proves that no second file spelled logo.sys was made beside LOGO.SYS.
    QCOMPARE(QDir(world.driveDir(u'C')).entryList(QDir::Files), QStringList{u"LOGO.SYS"_qs});
}

void TestHostFiles::copyFailureLeavesDestination_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("failAt"); // which occurrence of the step fails
    // The occurrences count from 1: here the first open of the copy succeeds and the second fails.
    QTest::newRow("opening") << int(FileStep::Open) << 2;
    QTest::newRow("first read") << int(FileStep::Read) << 1;
    QTest::newRow("read halfway") << int(FileStep::Read) << 3;
    QTest::newRow("write halfway") << int(FileStep::Write) << 2;
    QTest::newRow("commit") << int(FileStep::Commit) << 1;
}

void TestHostFiles::copyFailureLeavesDestination()
{
    QFETCH(int, step);
    QFETCH(int, failAt);
    Fixture world;
    world.mapDrive(u'C');
    // 300 KB makes the copy take several reads and writes. With a file that fits in one piece, the
    // rows failing the third read or the second write would never fire, and the copy would
    // succeed.
    const QByteArray big(300 * 1024, 'n');
    world.write(u"prog/datav01.dat"_qs, big);
    world.write(u"prefix/drive_c/logo.sys"_qs, "old logo");
    int seen = 0;
    // The && keeps other steps from being counted. For "read halfway" seen goes 1, 2, 3 and only
    // the third read fails; a later read would make it 4 and pass.
    setFaultInjector([&](FileStep s, const QString&) { return int(s) == step && ++seen == failAt; });

    QVERIFY(!world.files().copyFile(u"datav01.dat"_qs, u"C:\\logo.sys"_qs));
    QCOMPARE(world.read(u"prefix/drive_c/logo.sys"_qs), QByteArray("old logo"));
    // QDir::Hidden is included so that a half-written temporary file with a leading dot would show
    // up too.
    QCOMPARE(QDir(world.driveDir(u'C')).entryList(QDir::Files | QDir::Hidden), QStringList{u"logo.sys"_qs});
    setFaultInjector(nullptr);
    // The same copy now succeeds, so the failed attempt left nothing behind that blocks the next
    // one.
    QVERIFY(world.files().copyFile(u"datav01.dat"_qs, u"C:\\logo.sys"_qs));
    QCOMPARE(world.read(u"prefix/drive_c/logo.sys"_qs), big);
}

void TestHostFiles::copyOntoItselfCopiesNothing()
{
    Fixture world;
    // C: leads to the program directory itself, so logo.sys and C:\logo.sys are two routes to one
    // file.
    world.mapDriveTo(u'C', world.programDir());
    world.write(u"prog/logo.sys"_qs, "installed");
    HostFileSystem& fs = world.files();
    QVERIFY(!fs.copyFile(u"C:\\logo.sys"_qs, u"C:\\LOGO.SYS"_qs));
    QVERIFY(!fs.copyFile(u"logo.sys"_qs, u"C:\\logo.sys"_qs));
    QVERIFY(fs.isSameFile(u"logo.sys"_qs, u"C:\\LOGO.SYS"_qs));
    // A copy that truncated its destination before noticing that it was also its source would have
    // emptied the file.
    QCOMPARE(world.read(u"prog/logo.sys"_qs), QByteArray("installed"));
}

void TestHostFiles::removeFile()
{
    Fixture world;
    world.write(u"prog/logo.sys"_qs, "b");
    world.write(u"prog/logow.sys"_qs, "b");
    // POSIX lets the owner of a folder unlink a read-only file in it, so the refusal below has to
    // come from removeFile looking at the file's mode.
    QFile::setPermissions(world.path(u"prog/logow.sys"_qs), QFile::ReadOwner);
    QVERIFY(world.files().removeFile(u"LOGO.SYS"_qs));
    QVERIFY(!world.exists(u"prog/logo.sys"_qs));
    QVERIFY(!world.files().removeFile(u"logow.sys"_qs)); // read-only, as on DOS
    QVERIFY(world.exists(u"prog/logow.sys"_qs));
    QVERIFY(!world.files().removeFile(u"missing.sys"_qs));
}

void TestHostFiles::listing()
{
    Fixture world;
    world.write(u"prog/cntlv01.dat"_qs, "");
    world.write(u"prog/CNTLV02.DAT"_qs, "");
    world.write(u"prog/cntlv 3 ｶﾅ.dat"_qs, "");
    world.write(u"prog/.cntlv04.dat"_qs, "");
    // Differs from the pattern in its fifth letter, n for v, and must not be listed.
    world.write(u"prog/cntln01.dat"_qs, "");
    QDir(world.programDir()).mkdir(u"cntlv05.dat"_qs);
    // The target "gone" does not exist; a dangling link matches the pattern but is no file.
    QVERIFY(::symlink("gone", QFile::encodeName(world.path(u"prog/cntlv06.dat"_qs)).constData()) == 0);
    QStringList names = world.files().listFiles(u"cntlv*.dat"_qs);
    names.sort();
    // Of the seven entries three remain: the hidden file, the other prefix, the folder and the
    // dangling link drop out. Sorting goes by character code, so capitals come first and the space
    // in "cntlv 3" sorts before the 0 in "cntlv01".
    QCOMPARE(names, (QStringList{u"CNTLV02.DAT"_qs, u"cntlv 3 ｶﾅ.dat"_qs, u"cntlv01.dat"_qs}));
}

// A package's program directory links to the shipped catalogue: those links are files, in the
// working directory and through a drive alike; a link elsewhere out of the folder stays none.
void TestHostFiles::linksIntoTheShippedCatalogue()
{
    Fixture world;
    world.write(u"shipped/cntlv01.dat"_qs, "shipped");
    world.write(u"elsewhere/cntlv02.dat"_qs, "elsewhere");
    QVERIFY(QFile::link(world.path(u"shipped/cntlv01.dat"_qs), world.path(u"prog/cntlv01.dat"_qs)));
    QVERIFY(QFile::link(world.path(u"elsewhere/cntlv02.dat"_qs), world.path(u"prog/cntlv02.dat"_qs)));
    world.mapDriveTo(u'P', world.programDir());
    DriveMap drives(world.dosdevices());
    // By default neither link counts, although both targets exist, because both lead out of the
    // program directory.
    QCOMPARE(world.files().listFiles(u"cntlv*.dat"_qs), QStringList());
    // Only targets below shipped/ become acceptable; cntlv02.dat, which leads to elsewhere/, is
    // still refused further down.
    drives.followLinksInto(world.path(u"shipped"_qs));
    HostFileSystem files(drives, world.programDir());
    QCOMPARE(files.listFiles(u"cntlv*.dat"_qs), QStringList{u"cntlv01.dat"_qs});
    QCOMPARE(files.readFile(u"cntlv01.dat"_qs), std::optional<QByteArray>("shipped"));
    QVERIFY(files.canOpen(u"P:\\CNTLV01.DAT"_qs));
    QVERIFY(!files.canOpen(u"cntlv02.dat"_qs));
    QVERIFY(!files.canOpen(u"P:\\cntlv02.dat"_qs));
    // Written over, the link gives way to a file of the user's; the shipped one stays.
    QVERIFY(files.writeFile(u"cntlv01.dat"_qs, "mine"));
    // Writing through the link would have changed the shipped file, so the link itself has to be
    // replaced.
    QVERIFY(!QFileInfo(world.path(u"prog/cntlv01.dat"_qs)).isSymLink());
    QCOMPARE(world.read(u"shipped/cntlv01.dat"_qs), QByteArray("shipped"));
}

void TestHostFiles::windowsDirectory_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expected");
    QTest::newRow("MSDOS.SYS on C:") << u"msdos-c"_qs << u"C:\\WIN95"_qs;
    QTest::newRow("MSDOS.SYS on D: only") << u"msdos-d"_qs << u"D:\\WINDOWS"_qs;
    QTest::newRow("MSDOS.SYS without WinDir") << u"msdos-empty"_qs << u"C:\\windows"_qs;
    QTest::newRow("C:\\windows as on disk") << u"wine"_qs << u"C:\\windows"_qs;
    QTest::newRow("nothing") << u"none"_qs << QString();
}

void TestHostFiles::windowsDirectory()
{
    QFETCH(QString, layout);
    Fixture world;
    world.mapDrive(u'C');
    world.mapDrive(u'D');
    if (layout == u"msdos-c") {
        // Covers the parsing rules at once: WinDir under [Options] is ignored, [paths] matches in
        // lower case, and blanks around the key and value are dropped. The result is C:\WIN95, not
        // X:\.
        world.write(u"prefix/drive_c/msdos.sys"_qs,
                    ";W95\r\n[Options]\r\nWinDir=X:\\\r\n[paths]\r\n winbootdir = C:\\WIN95\r\n"
                    "WinDir = C:\\WIN95 \r\n");
        // D: has a usable MSDOS.SYS as well, so the row also shows that C: comes first.
        world.write(u"prefix/drive_d/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=D:\\WINDOWS\r\n");
    } else if (layout == u"msdos-d") {
        world.write(u"prefix/drive_d/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=D:\\WINDOWS\r\n");
    } else if (layout == u"msdos-empty") {
        // A file of 1024 zero bytes names no WinDir, so the search falls back to the windows
        // folder on C: and returns it as spelled on disk.
        world.write(u"prefix/drive_c/MSDOS.SYS"_qs, QByteArray(1024, '\0'));
        QDir().mkpath(world.driveDir(u'C') + u"/windows"_qs);
    } else if (layout == u"wine") {
        QDir().mkpath(world.driveDir(u'C') + u"/windows"_qs);
    }
    QTEST(world.files().windowsDirectory(), "expected");
}

void TestHostFiles::windowsDirectoryIsCut()
{
    Fixture world;
    world.mapDrive(u'C');
    // "C:\" and 300 letters make 303 characters; the cut to 255 keeps the drive, the backslash and
    // 252 of the letters.
    const QByteArray longDir = "C:\\" + QByteArray(300, 'W');
    world.write(u"prefix/drive_c/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=" + longDir + "\r\n");
    GetWindowsDir();
    QCOMPARE(shared().WindowsDir.size(), 255);
    QVERIFY(shared().WindowsDir.startsWith(u"C:\\WWW"_qs));
}

void TestHostFiles::programDirectory()
{
    Fixture world;
    QCOMPARE(world.files().programDirectory(), world.programDir()); // no drive covers it
    world.mapDriveTo(u'Z', u"/"_qs);
    // With Z: at the host's root, a program directory /tmp/x/prog is expected as Z:\tmp\x\prog.
    // The canonical path is used, so links on the way are resolved first.
    QString expected = u"Z:"_qs + QFileInfo(world.programDir()).canonicalFilePath();
    expected.replace(u'/', u'\\');
    QCOMPARE(world.files().programDirectory(), expected);
    world.mapDriveTo(u'C', world.programDir());
    // Z: still covers the folder, but C:, mapped straight to it, is the one chosen.
    QCOMPARE(world.files().programDirectory(), u"C:\\"_qs);
    // A drive root already ends in a backslash, and the file name must not add a second one.
    QCOMPARE(backupPath(StartUpLogo, world.files().programDirectory()), u"C:\\logo.sys"_qs);
}

void TestHostFiles::folders()
{
    // Made where none is, Existed where one is, refused with its reason where a file is;
    // removed only when empty.
    Fixture world;
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "x");
    HostFileSystem& fs = world.files();
    QString why;
    QCOMPARE(fs.makeDirectory(u"C:\\ZEPHLOGO"_qs, &why), CreateResult::Created);
    QVERIFY(QFileInfo(world.path(u"prefix/drive_c/ZEPHLOGO"_qs)).isDir());
    QCOMPARE(fs.makeDirectory(u"c:\\zephlogo"_qs), CreateResult::Existed);
    QCOMPARE(fs.makeDirectory(u"C:\\logo.sys"_qs, &why), CreateResult::Failed);
    // The message gives the name as it is on disk, not the lower-case one that was asked for.
    QVERIFY2(why.contains(u"LOGO.SYS"_qs), qPrintable(why));
    QCOMPARE(fs.makeDirectory(u"D:\\ZEPHLOGO"_qs, &why), CreateResult::Failed);
    QVERIFY2(why.contains(u"D:"_qs), qPrintable(why));

    QVERIFY(fs.writeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs, "@REM"));
    // Cleared so that a message from an earlier call cannot satisfy the check below.
    why.clear();
    QVERIFY(!fs.removeDirectory(u"C:\\ZEPHLOGO"_qs, &why));
    QVERIFY2(why.contains(u"not empty"_qs) || why.contains(u"空ではありません"_qs), qPrintable(why));
    QVERIFY(fs.removeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs));
    QVERIFY(fs.removeDirectory(u"C:\\zephlogo"_qs));
    QVERIFY(!QFileInfo::exists(world.path(u"prefix/drive_c/ZEPHLOGO"_qs)));
    QVERIFY(!fs.removeDirectory(u"C:\\LOGO.SYS"_qs));
    QVERIFY(world.exists(u"prefix/drive_c/LOGO.SYS"_qs));

    // A host folder keeps read-only alone; its free space is the file system's.
    QCOMPARE(fs.attributes(u"C:\\logo.sys"_qs), (DosAttributes{}));
    // Read-only by its mode alone, which root too is shown.
    QVERIFY(QFile::setPermissions(world.path(u"prefix/drive_c/LOGO.SYS"_qs), QFile::ReadOwner));
    QVERIFY(fs.attributes(u"C:\\logo.sys"_qs)->readOnly);
    QVERIFY(!fs.attributes(u"C:\\none.sys"_qs));
    const std::optional<FileSystem::Space> space = fs.freeSpace(u'C');
    QVERIFY(space && space->freeBytes > 0 && space->clusterBytes >= 512);
    QVERIFY(!fs.freeSpace(u'D'));
}

QTEST_GUILESS_MAIN(TestHostFiles)
#include "tst_hostfiles.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "core/StartUp.h"
#include "hostfs/files/ReplacingFile.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// The file layer when the disk holds what a careless or hostile user put there: planted
// links, no Windows directory, host paths in MSDOS.SYS, private files, huge files, a full disk.
class TestSafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs these slots one by one in the order declared here. Each test builds its own
    // Fixture, so none leans on files another one left.
    void plantedWorkFolderIsLeftAlone();
    void unknownWindowsDirectory();
    // A slot whose name ends in _data fills the table for the slot of the same name, which then
    // runs once per row.
    void windowsDirectoryMustBeOnAMappedDrive_data();
    void windowsDirectoryMustBeOnAMappedDrive();
    void modesAreKept();
    void somethingElseInTheBackupsPlace_data();
    void somethingElseInTheBackupsPlace();
    void linkLeavingTheDriveIsNoFile();
    void hugeFilesAreNotRead();
    void tidyRemovesOnlyDeadRunsFiles();
    void fullDiskSaysWhy();
};

namespace {
// The index is the logo kind. The three lists keep one order, so the same k picks an installed
// logo, its backup and the data that replaces it. Kind 0 lies in the drive's root, kinds 1 and 2
// in the Windows directory.
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QStringList Data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};

// Gives every installed logo the text "old k" and every data file "new k", so one read later tells
// whether a file was replaced, kept or backed up. It writes no backups; those a test finds were
// made by the installation or by the test itself.
void prepare(Fixture& world)
{
    world.makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    for (int k = 0; k < 3; ++k) {
        world.write(Installed[k], "old " + QByteArray::number(k));
        world.write(Data[k], "new " + QByteArray::number(k));
    }
}

// Asks for all three kinds, with `backups` switching the backup of all three at once, and returns
// the kinds reported as failed in the order they were reported. An empty list means that no kind
// failed.
QList<int> installAll(bool backups = true)
{
    QList<int> failed;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {backups, backups, backups}},
                 [&](int k, const QString&) { failed.append(k); });
    return failed;
}

// Keeps only the permission bits, so a plain file's 0100600 comes back as 0600. A file that cannot
// be examined gives -1, which equals no mode and so fails the comparison.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Hidden is needed because work files start with a dot, and System because Qt lists broken links
// only with it.
QStringList allIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}
} // namespace

// A link with a work folder's name waits in each directory that gets a logo or a backup.
// Installing and tidying must both succeed without adding to, changing or emptying the folder it
// leads to.
void TestSafety::plantedWorkFolderIsLeftAlone()
{
    Fixture world;
    prepare(world);
    world.write(u"victim/keep.txt"_qs, "mine");
    for (const QString& dir :
         {world.driveDir(u'C'), world.driveDir(u'C') + u"/WINDOWS"_qs, world.programDir()})
        QVERIFY(QFile::link(world.path(u"victim"_qs), dir + u"/.zephlogo~"_qs));
    QVERIFY(installAll().isEmpty());
    TidyWorkFiles();
    // Comparing the whole listing catches a stray new file as well as a lost one.
    QCOMPARE(allIn(world.path(u"victim"_qs)), QStringList{u"keep.txt"_qs});
    QCOMPARE(world.read(u"victim/keep.txt"_qs), QByteArray("mine"));
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(world.read(Installed[k]), "new " + QByteArray::number(k));
        QCOMPARE(world.read(Backups[k]), "old " + QByteArray::number(k));
    }
    // The link itself must outlast the tidying too, not only what it points to.
    QVERIFY(QFileInfo(world.driveDir(u'C') + u"/.zephlogo~"_qs).isSymLink());
}

// With no Windows directory known, kinds 1 and 2 have no place to go: they show the "not found"
// picture and fail, while kind 0 is installed as usual. The backups already in the program
// directory must come through unchanged.
void TestSafety::unknownWindowsDirectory()
{
    Fixture world;
    // Only the drive is mapped, without makeWindows95, so GetWindowsDir has nothing to find and
    // leaves the directory empty.
    world.mapDrive(u'C');
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "old 0");
    world.write(u"prog/logow.sys"_qs, "backup 1");
    world.write(u"prog/logos.sys"_qs, "backup 2");
    for (int k = 0; k < 3; ++k)
        world.write(Data[k], "new " + QByteArray::number(k));
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    GetWindowsDir();
    QVERIFY(shared().WindowsDir.isEmpty());

    RecordingLogoView view;
    LoadCurrentLogos(view);
    QCOMPARE(view.shown[1], u"nf.dat"_qs); // not the backups in the working directory
    QCOMPARE(view.shown[2], u"nf.dat"_qs);
    // Kind 0 is missing from the failures because the drive's root is enough to place it.
    QCOMPARE(installAll(), (QList<int>{1, 2}));
    QCOMPARE(world.read(u"prog/logow.sys"_qs), QByteArray("backup 1"));
    QCOMPARE(world.read(u"prog/logos.sys"_qs), QByteArray("backup 2"));
    QCOMPARE(world.read(Installed[0]), QByteArray("new 0"));
    // An empty directory followed by the file name gives just this path. It names no drive, and
    // must not lead to the logow.sys in the program directory.
    QVERIFY(!world.files().canOpen(u"\\logow.sys"_qs));
}

void TestSafety::windowsDirectoryMustBeOnAMappedDrive_data()
{
    QTest::addColumn<QByteArray>("winDir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a host path") << QByteArray("/etc") << u"C:\\WINDOWS"_qs;
    QTest::newRow("an unmapped drive") << QByteArray("Q:\\WINDOWS") << u"C:\\WINDOWS"_qs;
    QTest::newRow("rooted without a drive") << QByteArray("\\WINDOWS") << u"C:\\WINDOWS"_qs;
    // The one row that differs from the fallback. Without it, a windowsDirectory() that gave
    // C:\WINDOWS whatever the file said would pass.
    QTest::newRow("a mapped drive") << QByteArray("C:\\WIN95") << u"C:\\WIN95"_qs;
}

// Rewrites MSDOS.SYS with the row's WinDir. A value that is not on a mapped drive is passed over
// for C:\WINDOWS and never returned as it stands.
void TestSafety::windowsDirectoryMustBeOnAMappedDrive()
{
    QFETCH(QByteArray, winDir);
    QFETCH(QString, expected);
    Fixture world;
    world.makeWindows95();
    world.write(u"prefix/drive_c/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=" + winDir + "\r\n");
    QCOMPARE(world.files().windowsDirectory(), expected);
}

void TestSafety::modesAreKept()
{
    Fixture world;
    prepare(world);
    // Two kinds get different modes, 0600 and 0640, so an installation that gave every file one
    // fixed mode would fail.
    QFile::setPermissions(world.path(Installed[0]), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(world.path(Installed[1]), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Root hands a replaced file back to its owner.
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another user, so other users skip this step and the matching
    // owner check below.
    if (root)
        QVERIFY(::chown(QFile::encodeName(world.path(Installed[2])).constData(), 65534, 65534) == 0);
    QVERIFY(installAll().isEmpty());
    if (root) {
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(world.path(Installed[2])).constData(), &st) == 0);
        QCOMPARE(int(st.st_uid), 65534);
    }
    QCOMPARE(modeOf(world.path(Installed[0])), 0600);
    QCOMPARE(modeOf(world.path(Installed[1])), 0640);
    // A backup is no easier to read than the logo it keeps.
    QCOMPARE(modeOf(world.path(Backups[0])), 0600);
    QCOMPARE(modeOf(world.path(Backups[1])), 0640);
}

void TestSafety::somethingElseInTheBackupsPlace_data()
{
    QTest::addColumn<QString>("thing");
    QTest::newRow("a link to nowhere") << u"dangling"_qs;
    QTest::newRow("a link leaving the program directory") << u"outside"_qs;
    QTest::newRow("a folder") << u"folder"_qs;
}

// What stands where the backup would go is no backup: the kind fails and its logo stays.
void TestSafety::somethingElseInTheBackupsPlace()
{
    QFETCH(QString, thing);
    Fixture world;
    prepare(world);
    const QString backup = world.path(Backups[1]);
    if (thing == u"dangling")
        QVERIFY(QFile::link(world.path(u"gone"_qs), backup));
    if (thing == u"outside") {
        world.mapDriveTo(u'P', world.programDir()); // the program directory is P:\ now
        world.write(u"elsewhere/logow.sys"_qs, "not a backup");
        // The target exists and can be read, so what rules it out is that it lies outside the
        // program directory.
        QVERIFY(QFile::link(world.path(u"elsewhere/logow.sys"_qs), backup));
    }
    if (thing == u"folder")
        QVERIFY(QDir().mkpath(backup));
    // The failure stays with kind 1; the other two kinds are still installed.
    QCOMPARE(installAll(), QList<int>{1});
    // The old logo must still be there: replacing it without a backup would lose it.
    QCOMPARE(world.read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world.read(Installed[0]), QByteArray("new 0"));
}

// A logo that is a link to a file outside the drive counts as absent for opening, reading and
// backing up. Installing over it replaces the link and leaves the file behind it alone.
void TestSafety::linkLeavingTheDriveIsNoFile()
{
    Fixture world;
    prepare(world);
    world.write(u"private/secret"_qs, "secret");
    QFile::setPermissions(world.path(u"private/secret"_qs), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(world.path(Installed[0]));
    QVERIFY(QFile::link(world.path(u"private/secret"_qs), world.path(Installed[0])));
    QVERIFY(!world.files().canOpen(u"C:\\LOGO.SYS"_qs));
    QVERIFY(!world.files().readFile(u"C:\\LOGO.SYS"_qs));
    QCOMPARE(installAll(), QList<int>{0}); // nothing to back up
    QVERIFY(!world.exists(Backups[0]));
    // With no backup asked for, nothing has to be read through the link, so the same kind now
    // succeeds.
    QVERIFY(installAll(false).isEmpty());
    QCOMPARE(world.read(Installed[0]), QByteArray("new 0"));
    // Had the data been written through the link, the link would still stand and the secret would
    // be overwritten.
    QVERIFY(!QFileInfo(world.path(Installed[0])).isSymLink());
    QCOMPARE(world.read(u"private/secret"_qs), QByteArray("secret"));
    // Inside the drive a link is followed as before.
    QVERIFY(QFile::link(u"WINDOWS/LOGOW.SYS"_qs, world.driveDir(u'C') + u"/alias.sys"_qs));
    QVERIFY(world.files().canOpen(u"C:\\alias.sys"_qs));
}

void TestSafety::hugeFilesAreNotRead()
{
    Fixture world;
    prepare(world);
    // 6442450944 bytes, more than 32 bits can count. The cast on the first factor makes the whole
    // product 64-bit.
    const qint64 huge = qint64(6) * 1024 * 1024 * 1024;
    QFile msdos(world.path(u"prefix/drive_c/MSDOS.SYS"_qs));
    QVERIFY(msdos.open(QIODevice::WriteOnly));
    // The setting fills the first 28 bytes, so it can be found without going through the rest.
    msdos.write("[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
    QVERIFY(msdos.resize(huge)); // sparse
    msdos.close();
    QFile logo(world.path(Installed[0]));
    QVERIFY(logo.resize(huge));
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);
    // With a limit, a larger file is cut and not refused: exactly 100 bytes come back.
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs, 100)->size(), 100);
    QVERIFY(!world.files().copyFile(u"C:\\LOGO.SYS"_qs, u"logo.sys"_qs)); // no logo is that large
    // The refused copy must not leave an empty or partial backup, which could later pass for a
    // real one.
    QVERIFY(!world.exists(Backups[0]));
}

// A work file's name carries the pid of the run that wrote it. Tidying removes a plain file whose
// pid belongs to no process, and keeps a living run's files, names that do not fit the pattern,
// and links.
void TestSafety::tidyRemovesOnlyDeadRunsFiles()
{
    Fixture world;
    prepare(world);
    const QString root = world.driveDir(u'C');
    // A pid that no process has: the highest the kernel hands out, plus one.
    QFile max(u"/proc/sys/kernel/pid_max"_qs);
    QVERIFY(max.open(QIODevice::ReadOnly));
    // If the kernel's file reads 4194304, the names below carry 4194305.
    const qint64 noPid = max.readAll().trimmed().toLongLong() + 1;
    const QString dead = QStringLiteral(".zephlogo-%1-abcdefgh.tmp").arg(noPid);
    // The test's own pid is certain to be in use while TidyWorkFiles looks.
    const QString live = QStringLiteral(".zephlogo-%1-abcdefgh.tmp").arg(::getpid());
    world.write(u"prefix/drive_c/"_qs + dead, "left by a killed run");
    world.write(u"prefix/drive_c/"_qs + live, "being written");
    // There is no pid in this name, so it is not taken for a work file, although it starts and
    // ends like one.
    world.write(u"prefix/drive_c/.zephlogo-x.tmp"_qs, "the user's");
    // The name fits a dead run's file but it is a link, so both the link and the data file it
    // points to must remain.
    QVERIFY(QFile::link(world.path(u"prog/datav01.dat"_qs),
                        root + QStringLiteral("/.zephlogo-%1-linklink.tmp").arg(noPid)));
    // Root hands work files to the replaced file's owner, and tidies them all the same.
    const QString othersDead = QStringLiteral(".zephlogo-%1-zzzzzzzz.tmp").arg(noPid);
    world.write(u"prefix/drive_c/"_qs + othersDead, "left by root's killed run");
    if (::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(root + u'/' + othersDead).constData(), 65534, 65534) == 0);
    TidyWorkFiles();
    const QStringList left = allIn(root);
    QVERIFY(!left.contains(othersDead));
    QVERIFY(!left.contains(dead));
    QVERIFY(left.contains(live));
    QVERIFY(left.contains(u".zephlogo-x.tmp"_qs));
    QVERIFY(left.contains(QStringLiteral(".zephlogo-%1-linklink.tmp").arg(noPid)));
    QVERIFY(world.exists(u"prog/datav01.dat"_qs));
}

// Copies a file that does not fit beside the one it replaces, and expects the reason to speak of
// free space and give the size needed.
void TestSafety::fullDiskSaysWhy()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mount a small tmpfs");
    Fixture world;
    prepare(world);
    const QString disk = world.path(u"small"_qs);
    QDir().mkpath(disk);
    // execute() gives a negative number when the program cannot be started, so a missing mount
    // command skips the test too.
    if (QProcess::execute(u"mount"_qs,
                          {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=256k"_qs, u"tmpfs"_qs, disk}) != 0)
        QSKIP("mount -t tmpfs is not allowed here");
    world.mapDriveTo(u'D', disk);
    // The two files take 200 of the 256 KB and leave at most 56 KB. The new logo would fit only if
    // the old one were given up first.
    world.write(u"small/LOGO.SYS"_qs, QByteArray(100 * 1024, 'o'));
    world.write(u"small/filler"_qs, QByteArray(100 * 1024, 'f'));
    world.write(u"prog/big.dat"_qs, QByteArray(129078, 'n'));
    QString why;
    const bool copied = world.files().copyFile(u"big.dat"_qs, u"D:\\LOGO.SYS"_qs, &why);
    QProcess::execute(u"umount"_qs, {disk}); // before any check can return
    QVERIFY(!copied);
    // 129078 bytes are a little over 126 KB, and the message must round up to 127.
    QVERIFY2(why.contains(u"空き容量"_qs) && why.contains(u"127 KB"_qs), qPrintable(why));
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSafety)
#include "tst_safety.moc"

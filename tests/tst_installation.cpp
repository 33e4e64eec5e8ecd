// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Checks how InstallLogos replaces the three installed logos with those of an entry, and what is
// left when one of them cannot be backed up or written. A test builds a Fixture, fills it with
// files, and sets the machine type, boot drive and Windows directory in shared() before it
// installs. InstallLogos takes one flag per kind for the change and one for the backup, and
// reports failed kinds to a callback that collects them. The files are then read back through the
// Fixture. Kind 0 is the start-up logo, 1 the shutting-down one and 2 the shut-down one.
class TestInstallation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installsWithBackups();
    void runs_data();
    void runs();
    void failureHalfwayKeepsTheInstalledLogo();
    void pc98DataFiles();
};

namespace {
// C: with a Windows 95 tree and all three logos installed; the entry cntlv01.dat supplied.
void prepare(Fixture& world)
{
    world.makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    // No trailing backslash here, while the PC-98 test sets one; both forms must lead to the same
    // directory.
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    world.write(u"prefix/drive_c/LOGO.SYS"_qs, "old start-up");
    world.write(u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs, "old shutting-down");
    world.write(u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs, "old shut-down");
    world.write(u"prog/datav01.dat"_qs, "new start-up");
    world.write(u"prog/datwv01.dat"_qs, "new shutting-down");
    world.write(u"prog/datsv01.dat"_qs, "new shut-down");
}

// This list and the three after it are parallel, with the kind as index. Kind 0 lies in the root
// of the boot drive, the other two in the Windows directory.
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
// Backups go into the program directory, not beside the logos they copy.
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QList<QByteArray> Old = {"old start-up", "old shutting-down", "old shut-down"};
const QList<QByteArray> New = {"new start-up", "new shutting-down", "new shut-down"};
} // namespace

void TestInstallation::installsWithBackups()
{
    Fixture world;
    prepare(world);
    QList<int> failed;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(world.read(Installed[k]), New[k]);
        QCOMPARE(world.read(Backups[k]), Old[k]);
    }
}

void TestInstallation::runs_data()
{
    QTest::addColumn<QList<bool>>("change");
    QTest::addColumn<QList<bool>>("backup");
    // A keyword that runs() turns into a change to the prepared world; empty means that nothing is
    // broken.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<QList<bool>>("installed"); // new contents per kind
    QTest::addColumn<QList<bool>>("backedUp");

    // A backup flag alone does nothing: without a change to the same kind, no backup is made.
    QTest::newRow("nothing to change")
        << QList<bool>{false, false, false} << QList<bool>{true, true, true} << QString() << QList<int>{}
        << QList<bool>{false, false, false} << QList<bool>{false, false, false};
    // Kind 1 asks for a backup but no change, kinds 0 and 2 the reverse, so no backup appears at
    // all.
    QTest::newRow("no backup asked") << QList<bool>{true, false, true} << QList<bool>{false, true, false}
                                     << QString() << QList<int>{} << QList<bool>{true, false, true}
                                     << QList<bool>{false, false, false};
    // The backup of kind 1 is still expected, although no new logo can follow it. The other kinds
    // are installed as usual.
    QTest::newRow("data file of kind 1 gone")
        << QList<bool>{true, true, true} << QList<bool>{true, true, true} << u"no-data-1"_qs << QList<int>{1}
        << QList<bool>{true, false, true} << QList<bool>{true, true, true};
    // A logo whose backup failed must not be replaced, or its only copy would be lost. Kinds 1 and
    // 2 go on regardless.
    QTest::newRow("backup of kind 0 fails")
        << QList<bool>{true, true, true} << QList<bool>{true, true, true} << u"backup-0-write-fails"_qs
        << QList<int>{0} << QList<bool>{false, true, true} << QList<bool>{false, true, true};
    // Another window made it since the dialog looked: the older backup is the one to keep,
    // and the logo it does not hold stays installed.
    QTest::newRow("backup of kind 0 appeared meanwhile")
        << QList<bool>{true, true, true} << QList<bool>{true, true, true} << u"backup-0-exists"_qs
        << QList<int>{0} << QList<bool>{false, true, true} << QList<bool>{false, true, true};
    QTest::newRow("installed logo read-only")
        << QList<bool>{true, true, true} << QList<bool>{false, false, false} << u"installed-2-read-only"_qs
        << QList<int>{2} << QList<bool>{true, true, false} << QList<bool>{false, false, false};
    // Only kind 0 depends on the boot drive; the others follow WindowsDir, which still points to
    // C:.
    QTest::newRow("drive not ready") << QList<bool>{true, true, true} << QList<bool>{true, true, true}
                                     << u"boot-drive-q"_qs << QList<int>{0} << QList<bool>{false, true, true}
                                     << QList<bool>{false, true, true};
}

void TestInstallation::runs()
{
    QFETCH(QList<bool>, change);
    QFETCH(QList<bool>, backup);
    QFETCH(QString, fault);
    QFETCH(QList<bool>, installed);
    QFETCH(QList<bool>, backedUp);
    Fixture world;
    prepare(world);
    if (fault == u"no-data-1")
        QFile::remove(world.path(u"prog/datwv01.dat"_qs));
    if (fault == u"backup-0-exists")
        world.write(Backups[0], "earlier backup");
    if (fault == u"backup-0-write-fails") {
        const QString backup = QFileInfo(world.path(Backups[0])).absoluteFilePath();
        // The path is captured by value because the injector is called after this block has ended.
        // Returning true makes the step fail. Absolute paths are compared, so a different spelling
        // of the same file still matches.
        setFaultInjector([backup](FileStep step, const QString& path) {
            return step == FileStep::Write && QFileInfo(path).absoluteFilePath() == backup;
        });
    }
    if (fault == u"installed-2-read-only")
        QFile::setPermissions(world.path(Installed[2]), QFile::ReadOwner);
    // Has to come after prepare(), which sets the boot drive to C.
    if (fault == u"boot-drive-q")
        shared().setBootDrive(u"Q"_qs);

    QList<int> failed;
    InstallLogos(u"cntlv01.dat"_qs, {{change[0], change[1], change[2]}, {backup[0], backup[1], backup[2]}},
                 [&](int k, const QString&) { failed.append(k); });
    // QTEST fetches the expected list from the "failed" column itself, which is why there is no
    // QFETCH for it above.
    QTEST(failed, "failed");
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(world.read(Installed[k]), installed[k] ? New[k] : Old[k]);
        // In this row backedUp[0] is false, meaning that no new backup was made, yet the file
        // exists. So its contents are checked in place of its existence.
        if (fault == u"backup-0-exists" && k == 0)
            QCOMPARE(world.read(Backups[0]), QByteArray("earlier backup"));
        else
            QCOMPARE(world.exists(Backups[k]), backedUp[k]);
        if (backedUp[k])
            QCOMPARE(world.read(Backups[k]), Old[k]);
    }
}

void TestInstallation::failureHalfwayKeepsTheInstalledLogo()
{
    Fixture world;
    prepare(world);
    // The fault needs a second write to the same file, so the data is far larger than the few
    // bytes that prepare() wrote.
    const QByteArray logo(129078, 'L');
    world.write(u"prog/datwv01.dat"_qs, logo);
    const QString target = QFileInfo(world.path(Installed[1])).absoluteFilePath();
    int writes = 0;
    setFaultInjector([&](FileStep step, const QString& path) {
        // The counter comes last in the condition, so only writes to the target count. The first
        // passes and the second fails, with part of the data already written.
        return step == FileStep::Write && QFileInfo(path).absoluteFilePath() == target && ++writes == 2;
    });
    QList<int> failed;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QCOMPARE(failed, QList<int>{1});
    QCOMPARE(world.read(Installed[1]), Old[1]);
    QCOMPARE(world.read(Backups[1]), Old[1]);
    // Kind 2 comes after the failure and must still be installed.
    QCOMPARE(world.read(Installed[2]), New[2]);
    // The whole directory is listed, hidden files included, so a partly written work file left
    // behind would show up.
    QCOMPARE(QDir(world.driveDir(u'C') + u"/WINDOWS"_qs).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"LOGOS.SYS"_qs, u"LOGOW.SYS"_qs}));
}

void TestInstallation::pc98DataFiles()
{
    Fixture world;
    world.makeWindows95();
    // Boot drive and Windows drive differ here: kind 0 goes to A:, kinds 1 and 2 to C:.
    world.mapDrive(u'A');
    shared().MachineType = 2;
    shared().setBootDrive(u"A"_qs);
    shared().WindowsDir = u"C:\\WINDOWS\\"_qs;
    // Upper case on purpose, beside two lower-case names: data files must be found whatever their
    // case.
    world.write(u"prog/DATAN07.DAT"_qs, "a");
    world.write(u"prog/datwn07.dat"_qs, "w");
    world.write(u"prog/datsn07.dat"_qs, "s");
    // Same number, other series. If this were picked for CNTLN07.DAT, logo.sys on A: would read
    // "wrong series".
    world.write(u"prog/datav07.dat"_qs, "wrong series");
    QList<int> failed;
    // Nothing is installed yet, so there is nothing to back up.
    InstallLogos(u"CNTLN07.DAT"_qs, {{true, true, true}, {false, false, false}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    QCOMPARE(world.read(u"prefix/drive_a/logo.sys"_qs), QByteArray("a"));
    QCOMPARE(world.read(u"prefix/drive_c/WINDOWS/logow.sys"_qs), QByteArray("w"));
    QCOMPARE(world.read(u"prefix/drive_c/WINDOWS/logos.sys"_qs), QByteArray("s"));
    QVERIFY(!world.exists(u"prog/logo.sys"_qs));

    // A backup asked for a logo that is not there fails that kind only.
    QFile::remove(world.path(u"prefix/drive_a/logo.sys"_qs));
    // The list was found empty above, so it can be used again and holds only this run's failures.
    // Only kind 0 asks for a backup, and its logo has just been removed.
    InstallLogos(u"CNTLN07.DAT"_qs, {{true, true, true}, {true, false, false}},
                 [&](int k, const QString&) { failed.append(k); });
    QCOMPARE(failed, QList<int>{0});
    // The failed backup also stops the installation of that kind, so no new file appears although
    // the data file is there.
    QVERIFY(!world.exists(u"prefix/drive_a/logo.sys"_qs));
}

// Nothing here uses widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"

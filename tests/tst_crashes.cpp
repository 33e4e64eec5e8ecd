// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Backups.h"
#include "support/Fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

// Installation, restore, delete and settings writes killed with SIGKILL at random moments:
// every logo, backup and settings file is old or new, and once the next start has tidied, no
// file is left that the user did not put there.
class TestCrashes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedAtRandom_data();
    void killedAtRandom();
    void cleanupTestCase();

private:
    int runs_ = 0;
    int killed_ = 0;
};

namespace {
constexpr int RunsPerOperation = 260;
constexpr qint64 MaxMsPerOperation = 40000;

const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QStringList Data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
const QByteArray OldSettings("2\r\n1\r\n7\r\n\"C\"\r\n\"C:\\OLD\"\r\n");
const QByteArray NewSettings("2\r\n1\r\n0\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");

QByteArray oldLogo(int k)
{
    return QByteArray(129078, char('a' + k));
}
QByteArray newLogo(int k)
{
    return QByteArray(129078, char('A' + k));
}
QByteArray backupLogo(int k)
{
    return QByteArray(129078, char('0' + k));
}

// Old logos installed, the entry's new ones and (for restore and delete) backups in the
// program directory.
void prepare(Fixture& world, const QString& operation)
{
    world.makeWindows95();
    if (operation == u"install-other-disk") {
        // The program directory's backups are another disk's; C:'s go to a folder of their own.
        world.write(u"prefix/disk_a/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
        world.mapDriveTo(u'C', world.path(u"prefix/disk_a"_qs));
        world.recordBackupsOf(u'C');
        world.mapDriveTo(u'C', world.driveDir(u'C'));
        for (int k = 0; k < 3; ++k)
            world.write(Backups[k], backupLogo(k));
    }
    for (int k = 0; k < 3; ++k) {
        world.write(Installed[k], oldLogo(k));
        world.write(Data[k], newLogo(k));
        if (operation == u"restore" || operation == u"delete")
            world.write(Backups[k], backupLogo(k));
    }
    world.write(u"prog/cntl.ini"_qs, OldSettings);
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// The helper's operation for a row: a second disk's installation is an installation.
QString helperOperation(const QString& operation)
{
    return operation == u"install-other-disk" ? u"install"_qs : operation;
}

int runHelper(const Fixture& world, const QString& operation)
{
    QProcess child;
    child.start(QStringLiteral(CRASH_INSTALLER),
                {world.dosdevices(), world.programDir(), helperOperation(operation)});
    if (!child.waitForFinished())
        return -1;
    return child.exitCode();
}
} // namespace

void TestCrashes::killedAtRandom_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("installation") << u"install"_qs;
    QTest::newRow("installation on a second disk") << u"install-other-disk"_qs;
    QTest::newRow("restore") << u"restore"_qs;
    QTest::newRow("delete") << u"delete"_qs;
    QTest::newRow("settings") << u"settings"_qs;
}

void TestCrashes::killedAtRandom()
{
    QFETCH(QString, operation);
    QRandomGenerator rng(20261220);
    QElapsedTimer clock;
    clock.start();
    // How long one run takes here, so that the kills fall all over it.
    qint64 fullMs = 0;
    {
        Fixture world;
        prepare(world, operation);
        QElapsedTimer run;
        run.start();
        QCOMPARE(runHelper(world, operation), 0);
        fullMs = std::max<qint64>(2, run.elapsed());
    }
    int runs = 0;
    double boundMs = double(fullMs);
    while (runs < RunsPerOperation && clock.elapsed() < MaxMsPerOperation) {
        Fixture world;
        prepare(world, operation);
        QProcess child;
        child.start(QStringLiteral(CRASH_INSTALLER),
                    {world.dosdevices(), world.programDir(), helperOperation(operation)});
        QVERIFY(child.waitForStarted());
        QTest::qSleep(int(rng.bounded(int(boundMs) + 1)));
        // The bound follows the machine's pace, so that about half the runs are cut short.
        if (!child.waitForFinished(0)) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++killed_;
            boundMs = std::min(boundMs * 1.1, double(fullMs) * 4);
        } else {
            boundMs = std::max(boundMs * 0.8, 1.0);
        }
        child.waitForFinished();
        ++runs;

        const QString where = QStringLiteral("%1 run %2").arg(operation).arg(runs);
        for (int k = 0; k < 3; ++k) {
            const QByteArray installed = world.read(Installed[k]);
            const QByteArray backup = world.read(Backups[k]);
            if (operation == u"install") {
                QVERIFY2(installed == oldLogo(k) || installed == newLogo(k), qPrintable(where));
                QVERIFY2(backup.isEmpty() || backup == oldLogo(k), qPrintable(where));
                QVERIFY2(installed == oldLogo(k) || backup == oldLogo(k), qPrintable(where)); // backup first
            } else if (operation == u"install-other-disk") {
                // The other disk's backup stays; this disk's is whole, beside this disk's record.
                QCOMPARE(backup, backupLogo(k));
                const QString own = u"prog/disks/1/"_qs + logoFileName(k);
                const QByteArray taken = world.read(own);
                QVERIFY2(installed == oldLogo(k) || installed == newLogo(k), qPrintable(where));
                QVERIFY2(taken.isEmpty() || taken == oldLogo(k), qPrintable(where));
                QVERIFY2(installed == oldLogo(k) || taken == oldLogo(k), qPrintable(where));
                if (world.exists(own)) {
                    const std::optional<DiskIdentity> disk =
                        readDiskRecord(world.read(u"prog/disks/1/"_qs + DiskRecordName));
                    QVERIFY2(disk && disk->path == QFileInfo(world.driveDir(u'C')).canonicalFilePath(),
                             qPrintable(where));
                }
            } else if (operation == u"restore") {
                QVERIFY2(installed == oldLogo(k) || installed == backupLogo(k), qPrintable(where));
                QCOMPARE(backup, backupLogo(k));
            } else if (operation == u"delete") {
                QCOMPARE(installed, oldLogo(k));
                QVERIFY2(backup.isEmpty() || backup == backupLogo(k), qPrintable(where));
            }
        }
        const QByteArray settings = world.read(u"prog/cntl.ini"_qs);
        QVERIFY2(settings == OldSettings || settings == NewSettings, qPrintable(where));

        // The next start tidies what the killed run left, and nothing else.
        QCOMPARE(runHelper(world, u"start-up"_qs), 0);
        QCOMPARE(filesIn(world.driveDir(u'C')),
                 (QStringList{u"LOGO.SYS"_qs, u"MSDOS.SYS"_qs, u"WINDOWS"_qs}));
        QCOMPARE(filesIn(world.driveDir(u'C') + u"/WINDOWS"_qs),
                 (QStringList{u"LOGOS.SYS"_qs, u"LOGOW.SYS"_qs}));
        for (const QString& name : filesIn(world.programDir()))
            QVERIFY2(name.endsWith(u".dat"_qs) || name.endsWith(u".sys"_qs) || name == u"cntl.ini" ||
                         name == DiskRecordName || name == DiskFoldersName,
                     qPrintable(name));
        for (const QString& folder : filesIn(world.programDir() + u"/disks"_qs)) {
            for (const QString& name : filesIn(world.programDir() + u"/disks/"_qs + folder))
                QVERIFY2(name.endsWith(u".sys"_qs) || name == DiskRecordName, qPrintable(name));
        }

        // Now and then a run goes to its end after the killed one and finishes the job.
        if (runs % 10 == 0 && operation.startsWith(u"install")) {
            QCOMPARE(runHelper(world, u"install-no-backups"_qs), 0);
            for (int k = 0; k < 3; ++k)
                QCOMPARE(world.read(Installed[k]), newLogo(k));
        }
    }
    runs_ += runs;
}

void TestCrashes::cleanupTestCase()
{
    std::printf("crash runs: %d (%d killed before they ended)\n", runs_, killed_);
}

QTEST_GUILESS_MAIN(TestCrashes)
#include "tst_crashes.moc"

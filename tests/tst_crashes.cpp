#include "support/Fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

// The installation killed with SIGKILL at random moments: every logo is old or new, every
// backup absent or exact, and no temporary file is left where Windows looks for logos.
class TestCrashes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedAtRandom();
};

namespace {
constexpr int MaxRuns = 300;
constexpr qint64 MaxMs = 60000;

const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QStringList Data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
// Old logos installed, the entry's new ones in the program directory.
void prepare(Fixture& world)
{
    world.makeWindows95();
    for (int k = 0; k < 3; ++k) {
        world.write(Installed[k], QByteArray(129078, char('a' + k)));
        world.write(Data[k], QByteArray(129078, char('A' + k)));
    }
}
} // namespace

void TestCrashes::killedAtRandom()
{
    QRandomGenerator rng(20261220);
    QElapsedTimer clock;
    clock.start();
    // How long one installation takes here, so that the kills fall all over it.
    qint64 fullMs = 0;
    {
        Fixture world;
        prepare(world);
        QElapsedTimer run;
        run.start();
        QProcess child;
        child.start(QStringLiteral(CRASH_INSTALLER), {world.dosdevices(), world.programDir()});
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        fullMs = std::max<qint64>(2, run.elapsed());
    }
    int runs = 0, killed = 0, finished = 0;
    double boundMs = double(fullMs);
    while (runs < MaxRuns && clock.elapsed() < MaxMs) {
        Fixture world;
        prepare(world);
        QProcess child;
        child.start(QStringLiteral(CRASH_INSTALLER), {world.dosdevices(), world.programDir()});
        QVERIFY(child.waitForStarted());
        QTest::qSleep(int(rng.bounded(int(boundMs) + 1)));
        // The bound follows the machine's pace, so that about half the runs are cut short.
        if (!child.waitForFinished(0)) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++killed;
            boundMs = std::min(boundMs * 1.1, double(fullMs) * 4);
        } else {
            ++finished;
            boundMs = std::max(boundMs * 0.8, 1.0);
        }
        child.waitForFinished();
        ++runs;

        for (int k = 0; k < 3; ++k) {
            const QByteArray installed = world.read(Installed[k]);
            QVERIFY2(
                installed == QByteArray(129078, char('a' + k)) ||
                    installed == QByteArray(129078, char('A' + k)),
                qPrintable(
                    QStringLiteral("run %1: logo %2 is %3 bytes").arg(runs).arg(k).arg(installed.size())));
            const QByteArray backup = world.read(Backups[k]);
            QVERIFY(backup.isEmpty() || backup == QByteArray(129078, char('a' + k)));
        }
        const QStringList root = QDir(world.driveDir(u'C')).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(root, (QStringList{u"LOGO.SYS"_qs, u"MSDOS.SYS"_qs}));
        const QStringList windows =
            QDir(world.driveDir(u'C') + u"/WINDOWS"_qs).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(windows, (QStringList{u"LOGOS.SYS"_qs, u"LOGOW.SYS"_qs}));

        // Now and then the next installation runs to its end: it finishes the job and clears
        // what the killed one left in its work folders.
        if (runs % 10 == 0) {
            QProcess again;
            again.start(QStringLiteral(CRASH_INSTALLER),
                        {world.dosdevices(), world.programDir(), u"--no-backups"_qs});
            QVERIFY(again.waitForFinished());
            QCOMPARE(again.exitCode(), 0);
            for (int k = 0; k < 3; ++k)
                QCOMPARE(world.read(Installed[k]), QByteArray(129078, char('A' + k)));
            QVERIFY(!QFileInfo::exists(world.driveDir(u'C') + u"/.zephlogo~"_qs));
            QVERIFY(!QFileInfo::exists(world.driveDir(u'C') + u"/WINDOWS/.zephlogo~"_qs));
        }
    }
    std::printf("crash runs: %d (%d killed while installing, %d finished first)\n", runs, killed, finished);
    QVERIFY(killed >= runs / 5);
}

QTEST_GUILESS_MAIN(TestCrashes)
#include "tst_crashes.moc"

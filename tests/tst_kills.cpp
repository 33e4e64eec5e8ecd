// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "hostfs/containers/ImageSource.h"
#include "support/ContainerWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Installations onto image drives killed at random moments, most of them while the export of
// a qcow2 starts: nothing of the export outlives the program once no tool of ours still
// writes, the disk checks clean, and every logo is the old or the new one.
class TestKills : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void killedAtRandom_data();
    void killedAtRandom();
    void killedWhileExporting();
    void toolStillStartingIsWaitedFor();
    void toolOfAKilledProgramIsWaitedFor();
};

using namespace disk;
using namespace containers;

void TestKills::initTestCase()
{
    // Short, so that exports end between the runs.
    ImageSource::setIdleMs(300);
}

void TestKills::killedAtRandom_data()
{
    QTest::addColumn<QString>("format"); // empty: a raw disk
    QTest::newRow("raw disk") << QString();
    QTest::newRow("qcow2") << u"qcow2"_qs;
}

void TestKills::killedAtRandom()
{
    QFETCH(QString, format);
    // The time bound only stops runs beyond the least that say something: on a loaded
    // machine a qcow2 run takes seconds.
    constexpr int MinRuns = 5;
    constexpr int MaxRuns = 12;
    constexpr qint64 MaxMs = 10000;
    QRandomGenerator rng(20261220);
    QElapsedTimer clock;
    clock.start();
    auto prepare = [&](Fixture& world) {
        const QString disk = format.isEmpty() ? makeRaw(world.path(u"win95.img"_qs))
                                              : makeContainer(world.root(), format, false);
        world.mapDriveTo(u'C', disk);
        writeData(world);
        return disk;
    };
    auto installer = [](Fixture& world, QProcess& child, bool backups) {
        // Its own temporary folder, to see what it leaves there.
        QDir().mkpath(world.path(u"tmp"_qs));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_qs, world.path(u"tmp"_qs));
        child.setProcessEnvironment(env);
        const QStringList args{world.dosdevices(), world.programDir(),
                               backups ? u"install"_qs : u"install-no-backups"_qs};
        child.start(QStringLiteral(CRASH_INSTALLER), args);
    };
    qint64 fullMs = 0;
    {
        Fixture world;
        prepare(world);
        QElapsedTimer t;
        t.start();
        QProcess child;
        installer(world, child, true);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitCode(), 0);
        fullMs = std::max<qint64>(10, t.elapsed());
    }
    int runs = 0, killed = 0;
    // A run that ends before its kill shortens the next delays: the first run's time says
    // little of the others' on a machine whose load changes.
    qint64 boundMs = fullMs;
    while (runs < MinRuns || (runs < MaxRuns && clock.elapsed() < MaxMs) ||
           (killed < (runs + 4) / 5 && runs < 4 * MaxRuns)) {
        Fixture world;
        const QString disk = prepare(world);
        QProcess child;
        installer(world, child, true);
        QVERIFY(child.waitForStarted());
        QTest::qSleep(int(rng.bounded(int(boundMs) + 1)));
        if (!child.waitForFinished(0)) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++killed;
        } else {
            boundMs = std::max<qint64>(10, boundMs * 3 / 4);
        }
        child.waitForFinished();
        ++runs;
        // Its daemon ends with it, and so does the mount.
        QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
        QCOMPARE(exportMounts(), 0);

        const QString raw = format.isEmpty() ? disk : rawOf(disk);
        QVERIFY(!raw.isEmpty());
        QVERIFY2(fsckClean(raw), qPrintable(QStringLiteral("run %1").arg(runs)));
        QByteArray rootList, windowsList;
        QVERIFY(run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(raw), u"::/"_qs}, {}, &rootList));
        QVERIFY(run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(raw), u"::/WINDOWS"_qs}, {}, &windowsList));
        for (int k = 0; k < 3; ++k) {
            const QByteArray now = get(raw, LogoPaths[k]);
            // Old, new, or set aside with the note that puts it back.
            const QByteArray& dir = k == 0 ? rootList : windowsList;
            QVERIFY2(now == oldLogo(k) || now == newLogo(k) || (now.isEmpty() && dir.contains(".OLD")),
                     qPrintable(QStringLiteral("run %1 logo %2: %3 bytes").arg(runs).arg(k).arg(now.size())));
        }
        if (!format.isEmpty())
            QVERIFY(run(u"qemu-img"_qs, {u"check"_qs, u"-q"_qs, disk}));

        // The next installation finishes the job and tidies what the killed one left.
        QProcess again;
        installer(world, again, false);
        QVERIFY(again.waitForFinished());
        QCOMPARE(again.exitCode(), 0);
        const QString after = format.isEmpty() ? disk : rawOf(disk);
        for (int k = 0; k < 3; ++k)
            QCOMPARE(get(after, LogoPaths[k]), newLogo(k));
        QVERIFY(
            run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(after), u"::/WINDOWS"_qs}, {}, &windowsList));
        QCOMPARE(windowsList.trimmed().split('\n').size(), 2);
        QVERIFY(!windowsList.contains("ZL"));
        QVERIFY(fsckClean(after));
        QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
        // Nor is anything left in the temporary folder.
        QCOMPARE(QDir(world.path(u"tmp"_qs)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
    std::printf("crash runs: %d (%d killed while installing onto %s)\n", runs, killed,
                format.isEmpty() ? "a raw disk" : qPrintable(format));
    QVERIFY(killed >= runs / 5);
}

namespace {
// Anyone's lock on any byte of the file: QEMU's image locks, or our mark.
bool lockedAtAll(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

struct KillRun {
    int runs = 0;
    int killed = 0;
    int beforeExport = 0; // killed before the export was there to use
    qint64 slowestFreeMs = 0;
    QStringList failures;
};

// One worker's share of the kills, in a world of its own: zephlogo-cli installs entry 1 or 2
// onto a qcow2, taking its backups beside another disk's, and is killed at a random moment,
// most often early, while the export starts.
KillRun killLoop(int worker, int kills, const QString& pristine, const QString& cli)
{
    KillRun out;
    QTemporaryDir dir;
    const QString prog = dir.filePath(u"prog"_qs);
    const QString tmp = dir.filePath(u"tmp"_qs);
    const QString disk = dir.filePath(u"win95.qcow2"_qs);
    QDir().mkpath(prog);
    QDir().mkpath(tmp);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const auto entryLogo = [](int entry, int k) {
        return QByteArray(129078, char((entry == 1 ? 'A' : 'N') + k));
    };
    const QStringList kinds = {u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
    bool made = write(prog + u"/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    for (int entry = 1; entry <= 2; ++entry) {
        made = made && write(prog + QStringLiteral("/cntlv0%1.dat").arg(entry), bmp(Qt::white));
        for (int k = 0; k < 3; ++k)
            made = made &&
                   write(prog + u'/' + kinds[k] + QStringLiteral("0%1.dat").arg(entry), entryLogo(entry, k));
    }
    if (!made || !run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, pristine, disk})) {
        out.failures << u"worker %1: no world"_qs.arg(worker);
        return out;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_qs, tmp);
    env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    env.remove(u"WINEPREFIX"_qs);
    const auto install = [&](QProcess& p, int entry, bool backups = false, const QString& onto = {}) {
        p.setProcessEnvironment(env);
        QStringList args{
            u"--program-dir"_qs,    prog,         u"--disk"_qs, onto.isEmpty() ? disk : onto, u"install"_qs,
            QString::number(entry), u"--quiet"_qs};
        if (!backups)
            args << u"--no-backup"_qs;
        p.start(cli, args);
    };
    // Another disk's backups in the program directory, which no run onto this disk may touch;
    // this disk's go into a folder of their own, taken afresh by every run.
    const QString other = dir.filePath(u"other.img"_qs);
    const QStringList otherFiles = {u"disk.jsn"_qs, u"logo.sys"_qs, u"logow.sys"_qs, u"logos.sys"_qs};
    QList<QByteArray> otherBackups;
    {
        QProcess p;
        if (QFile::copy(pristine, other))
            install(p, 1, true, other);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            out.failures << u"worker %1: the other disk's install failed: %2"_qs.arg(worker).arg(
                QString::fromUtf8(p.readAllStandardError()));
            return out;
        }
        for (const QString& name : otherFiles) {
            QFile f(prog + u'/' + name);
            otherBackups << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        }
    }
    const QStringList backupNames = {u"logo.sys"_qs, u"logow.sys"_qs, u"logos.sys"_qs};
    // Each backup of this disk whole, one of the two entries' logos, and beside a record of
    // this disk; the other disk's as they were. How many of this disk's there are.
    const auto backupsHold = [&](QString* why) {
        for (int i = 0; i < otherFiles.size(); ++i) {
            QFile f(prog + u'/' + otherFiles[i]);
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != otherBackups[i]) {
                *why = u"the other disk's "_qs + otherFiles[i] + u" changed"_qs;
                return -1;
            }
        }
        int found = 0;
        const QString places = prog + u"/disks"_qs;
        for (const QString& place : QDir(places).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile record(places + u'/' + place + u"/disk.jsn"_qs);
            const bool ours =
                record.open(QIODevice::ReadOnly) && record.readAll().contains(QFile::encodeName(disk));
            for (int k = 0; k < 3; ++k) {
                QFile f(places + u'/' + place + u'/' + backupNames[k]);
                if (!f.exists())
                    continue;
                const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                if (!ours || (bytes != entryLogo(1, k) && bytes != entryLogo(2, k))) {
                    *why = u"disks/%1/%2: %3 bytes, beside %4"_qs.arg(place, backupNames[k])
                               .arg(bytes.size())
                               .arg(ours ? u"this disk's record"_qs : u"no record of this disk"_qs);
                    return -1;
                }
                ++found;
            }
        }
        return found;
    };
    // How long a whole run takes here, now.
    qint64 fullMs = 0;
    {
        QElapsedTimer t;
        t.start();
        QProcess p;
        install(p, 2);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            out.failures << u"worker %1: the first install failed: %2"_qs.arg(worker).arg(
                QString::fromUtf8(p.readAllStandardError()));
            return out;
        }
        fullMs = t.elapsed();
    }
    QRandomGenerator rng(quint32(20261220 + worker));
    const auto fail = [&](const QString& what) {
        out.failures << u"worker %1 run %2: %3"_qs.arg(worker).arg(out.runs).arg(what);
    };
    int entry = 2;
    while (out.killed < kills && out.failures.isEmpty()) {
        entry = 3 - entry;
        ++out.runs;
        QDir(prog + u"/disks"_qs).removeRecursively();
        QProcess p;
        install(p, entry, true);
        if (!p.waitForStarted()) {
            fail(u"not started"_qs);
            break;
        }
        // Kills cluster early, where the export starts: a quarter of the run holds half of them.
        const double u = rng.generateDouble();
        const qint64 delay = qint64(double(fullMs) * u * u);
        const bool completes = out.runs % 10 == 0;
        bool killed = false;
        if (!completes && !p.waitForFinished(int(delay)) && p.state() != QProcess::NotRunning) {
            ::kill(pid_t(p.processId()), SIGKILL);
            killed = true;
        }
        // (An install that has ended already is no install that hangs.)
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            fail(u"the install did not end within a minute"_qs);
            break;
        }
        QElapsedTimer freeing;
        freeing.start();
        if (killed) {
            ++out.killed;
            if (delay < fullMs / 4)
                ++out.beforeExport;
        } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            fail(u"an install that was not killed failed: "_qs + QString::fromUtf8(p.readAllStandardError()));
            break;
        }
        // The daemon, its guard, the mount, the lock and the folder go once no tool writes.
        // (ThreadSanitizer leaves files of its own behind a killed process.)
        const auto leftInTmp = [&] {
            QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            left.removeIf([](const QString& name) { return name.startsWith(u"tsan."); });
            return left;
        };
        QString left;
        const auto gone = [&] {
            const int helpers = helpersFor(disk);
            const int mounts = exportMounts(tmp);
            const bool locked = lockedAtAll(disk);
            const QStringList files = leftInTmp();
            left =
                u"%1 helpers, %2 mounts, lock %3, temporary [%4]"_qs.arg(helpers).arg(mounts).arg(locked).arg(
                    files.join(u' '));
            return helpers == 0 && mounts == 0 && !locked && files.isEmpty();
        };
        bool freed = false;
        while (!(freed = gone()) && freeing.elapsed() < 30000)
            QThread::msleep(5);
        out.slowestFreeMs = std::max(out.slowestFreeMs, freeing.elapsed());
        if (!freed) {
            fail(u"left behind after %1 ms: %2"_qs.arg(freeing.elapsed()).arg(left));
            break;
        }
        QProcess check;
        check.start(u"qemu-img"_qs, {u"check"_qs, u"-q"_qs, disk});
        if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit) {
            check.kill();
            fail(u"qemu-img check did not run or finish: the disk may be held"_qs);
            break;
        }
        // Clusters leaked by a write cut short harm nothing (3).
        if (check.exitCode() != 0 && check.exitCode() != 3) {
            fail(u"qemu-img check: "_qs +
                 QString::fromUtf8(check.readAllStandardError() + check.readAllStandardOutput()));
            break;
        }
        const QString raw = rawOf(disk);
        if (raw.isEmpty() || !fsckClean(raw)) {
            // Kept for a look at what the kill left.
            const QString kept = QDir::tempPath() + u"/tst_kills-unclean-%1.raw"_qs.arg(worker);
            QFile::remove(kept);
            QFile::copy(raw, kept);
            fail(u"the file system is not clean (killed %1 after %2 ms of %3; the disk is kept as %4)"_qs
                     .arg(killed)
                     .arg(delay)
                     .arg(fullMs)
                     .arg(kept));
            break;
        }
        QByteArray root, windows;
        if (!run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(raw), u"::/"_qs}, {}, &root) ||
            !run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(raw), u"::/WINDOWS"_qs}, {}, &windows)) {
            fail(u"mdir could not list the disk"_qs);
            break;
        }
        for (int k = 0; k < 3; ++k) {
            const QByteArray now = get(raw, LogoPaths[k]);
            // Old or new, always: the one rename that replaces it finishes even after a kill.
            const bool whole = now == entryLogo(1, k) || now == entryLogo(2, k);
            if (completes ? now != entryLogo(entry, k) : !whole) {
                QByteArray listing;
                run(u"mdir"_qs, {u"-a"_qs, u"-i"_qs, at(raw), u"::/WINDOWS"_qs}, {}, &listing);
                fail(u"logo %1 is %2 bytes, killed %3 after %4 ms; the folder:\n%5"_qs.arg(k)
                         .arg(now.size())
                         .arg(killed)
                         .arg(delay)
                         .arg(QString::fromUtf8(listing)));
                break;
            }
        }
        if (completes && (root.contains("ZL") || windows.contains("ZL")))
            fail(u"a finished install left its work files: "_qs + QString::fromUtf8(root + windows));
        QString why;
        const int backups = backupsHold(&why);
        if (backups < 0 || (completes && backups != 3))
            fail(u"backups after a run killed %1 after %2 ms: %3"_qs.arg(killed).arg(delay).arg(
                backups < 0 ? why : u"%1 of 3 taken by a finished install"_qs.arg(backups)));
        QFile::remove(raw);
    }
    return out;
}
} // namespace

void TestKills::killedWhileExporting()
{
    // A thousand SIGKILLs of zephlogo-cli at random moments, most while it starts its export:
    // each time, once no tool of ours still writes, nothing of the export outlives it, the
    // container checks clean and every logo is the old or the new one.
    constexpr int Workers = 10;
    constexpr int KillsEach = 100;
    QTemporaryDir dir;
    const QString pristine = makeRaw(dir.filePath(u"pristine.raw"_qs));
    QVERIFY(!pristine.isEmpty());
    std::vector<KillRun> results(Workers);
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back(
            [&, w] { results[w] = killLoop(w, KillsEach, pristine, QStringLiteral(ZEPHLOGO_CLI)); });
    for (std::thread& t : workers)
        t.join();
    KillRun all;
    for (const KillRun& r : results) {
        all.runs += r.runs;
        all.killed += r.killed;
        all.beforeExport += r.beforeExport;
        all.slowestFreeMs = std::max(all.slowestFreeMs, r.slowestFreeMs);
        all.failures += r.failures;
    }
    std::printf(
        "crash runs: %d (%d zephlogo-cli runs killed installing onto a qcow2, %d of them in the first "
        "quarter of a run; all freed within %lld ms)\n",
        all.killed, all.runs, all.beforeExport, static_cast<long long>(all.slowestFreeMs));
    QVERIFY2(all.failures.isEmpty(), qPrintable(all.failures.join(u'\n')));
    QVERIFY(all.killed >= Workers * KillsEach);
}

void TestKills::toolStillStartingIsWaitedFor()
{
    // The program dies between a tool's start and the tool's own open of the raw data: the
    // export stays until that tool has written and gone, so its write is whole on the disk.
    QTemporaryDir dir;
    const QString raw = makeRaw(dir.filePath(u"pristine.raw"_qs));
    QVERIFY(!raw.isEmpty());
    const QString disk = dir.filePath(u"win95.qcow2"_qs);
    QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk}));
    // Past the file system, where nothing else writes.
    const qint64 offset = QFileInfo(raw).size() - 4096;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_qs, dir.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CRASH_INSTALLER), {u"late-tool"_qs, disk, QString::number(offset)});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(helpersFor(disk), 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!lockedAtAll(disk), 10000);
    const QString after = rawOf(disk);
    QVERIFY(!after.isEmpty());
    QFile f(after);
    QVERIFY(f.open(QIODevice::ReadOnly) && f.seek(offset));
    QCOMPARE(f.read(9), QByteArray("late tool"));
}

namespace {
// A program directory with entry 1 and a qcow2 of the small Windows 95 disk, in `dir`.
bool cliWorld(const QString& dir, const QString& disk)
{
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const QString prog = dir + u"/prog"_qs;
    bool made = QDir().mkpath(prog) && QDir().mkpath(dir + u"/tools"_qs) && QDir().mkpath(dir + u"/tmp"_qs) &&
                write(prog + u"/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n") &&
                write(prog + u"/cntlv01.dat"_qs, bmp(Qt::white));
    const QStringList kinds = {u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
    for (int k = 0; k < 3; ++k)
        made = made && write(prog + u'/' + kinds[k] + u"01.dat"_qs, newLogo(k));
    const QString raw = makeRaw(dir + u"/source.raw"_qs);
    return made && !raw.isEmpty() && run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk});
}

// A stand-in for mren whose first run, once started, says so in `held`, waits for `go`, and
// only then runs the real mren, leaving its exit status in `done` and its words beside.
bool waitingMren(const QString& file, const QString& held, const QString& go, const QString& done)
{
    const QString realMren = QStandardPaths::findExecutable(u"mren"_qs);
    const QStringList script = {
        u"#!/bin/sh"_qs,
        u"[ -e '%1' ] && exec '%4' \"$@\""_qs,
        u": > '%1'"_qs,
        u"i=0; while [ ! -e '%2' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done"_qs,
        u"'%4' \"$@\" >> '%3.log' 2>&1; s=$?; echo $s > '%3.new'; mv '%3.new' '%3'; exit $s"_qs,
    };
    QFile mren(file);
    return !realMren.isEmpty() && mren.open(QIODevice::WriteOnly) &&
           mren.write(script.join(u'\n').arg(held, go, done, realMren).toUtf8()) > 0 &&
           mren.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A guard of an export made under `tmp` is at its lease, waiting for it or holding it.
bool guardAtTheLease(const QString& tmp)
{
    for (const QString& pid : QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(u"/proc/"_qs + pid + u"/cmdline"_qs);
        if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly) ||
            !cmdline.readAll().split('\0').value(0).endsWith("zephlogo-guard"))
            continue;
        const QDir fds(u"/proc/"_qs + pid + u"/fd"_qs);
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(tmp) && target.endsWith(u"/lease"_qs))
                return true;
        }
    }
    return false;
}
} // namespace

void TestKills::toolOfAKilledProgramIsWaitedFor()
{
    // zephlogo-cli is killed while its first mren has started but not yet opened the raw data:
    // the export stays until that mren has replaced the logo and gone.
    QTemporaryDir dir;
    const QString disk = dir.filePath(u"win95.qcow2"_qs), tmp = dir.filePath(u"tmp"_qs);
    QVERIFY(cliWorld(dir.path(), disk));
    const QString held = dir.filePath(u"held"_qs), go = dir.filePath(u"go"_qs),
                  done = dir.filePath(u"done"_qs);
    QVERIFY(waitingMren(dir.filePath(u"tools/mren"_qs), held, go, done));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_qs, tmp);
    env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    env.insert(u"PATH"_qs, dir.filePath(u"tools"_qs) + u':' + env.value(u"PATH"_qs));
    env.remove(u"WINEPREFIX"_qs);
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEPHLOGO_CLI), {u"--program-dir"_qs, dir.filePath(u"prog"_qs), u"--disk"_qs,
                                             disk, u"install"_qs, u"1"_qs, u"--no-backup"_qs, u"--quiet"_qs});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held) || cli.state() == QProcess::NotRunning, 60000);
    QVERIFY2(QFile::exists(held), cli.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(cli.processId()), SIGKILL), 0);
    QVERIFY(cli.waitForFinished(30000));
    // Only once the guard has seen the program gone does the tool go on.
    QTRY_VERIFY_WITH_TIMEOUT(guardAtTheLease(tmp) || helpersFor(disk) == 0, 30000);
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 30000);
    QFile said(done), words(done + u".log"_qs);
    QVERIFY(said.open(QIODevice::ReadOnly));
    // What mren said, when it did not get the raw data.
    QVERIFY2(said.readAll().trimmed() == "0",
             words.open(QIODevice::ReadOnly) ? words.readAll().constData() : "");
    QTRY_COMPARE_WITH_TIMEOUT(helpersFor(disk), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!lockedAtAll(disk), 10000);
    QVERIFY(run(u"qemu-img"_qs, {u"check"_qs, u"-q"_qs, disk}));
    const QString now = rawOf(disk);
    QVERIFY(!now.isEmpty());
    QCOMPARE(get(now, LogoPaths[0]), newLogo(0));
    QVERIFY(fsckClean(now));
}

QTEST_MAIN(TestKills)
#include "tst_kills.moc"

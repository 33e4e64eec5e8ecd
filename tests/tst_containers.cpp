#include "core/Installation.h"
#include "core/SharedState.h"
#include "hostfs/ImageSource.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <csignal>

// Disks in QEMU's container formats, exported through qemu-storage-daemon: probed by their
// contents, written through QEMU's block layer, flushed before success, and never leaving a
// daemon or a mount behind.
class TestContainers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void installOnto_data();
    void installOnto();
    void exportInUseAtItsCheckEndsLater();
    void awkwardPath();
    void diskOfARunningMachine();
    void brokenContainers_data();
    void brokenContainers();
    void killedAtRandom_data();
    void killedAtRandom();
    void cleanupTestCase();
};

using namespace disk;

namespace {
QByteArray oldLogo(int k)
{
    return QByteArray(129078, char('a' + k));
}

QByteArray newLogo(int k)
{
    return QByteArray(129078, char('A' + k));
}

// A 16 MB raw disk: an MBR and a FAT16 partition holding a small Windows 95 tree.
QString makeRaw(const QString& file)
{
    return makeWindowsDisk(file, 16, {oldLogo(0), oldLogo(1), oldLogo(2)}, {u"-s"_qs, u"1"_qs}) ? file
                                                                                                : QString();
}

// The container's raw data as `qemu-img convert` reads them now, while an export may hold it.
QString rawOf(const QString& container)
{
    const QString out = container + QStringLiteral(".check");
    QFile::remove(out);
    return run(u"qemu-img"_qs, {u"convert"_qs, u"-U"_qs, u"-O"_qs, u"raw"_qs, container, out}) ? out
                                                                                               : QString();
}

bool fsckClean(const QString& raw)
{
    QFile in(raw);
    QFile out(raw + QStringLiteral(".part"));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(PartitionStart))
        return false;
    out.write(in.readAll());
    out.close();
    const bool clean = run(u"fsck.fat"_qs, {u"-n"_qs, out.fileName()});
    QFile::remove(out.fileName());
    return clean;
}

QByteArray digest(const QString& file)
{
    QFile f(file);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// Processes that name this file in their command line, ours or any other's.
int daemonsFor(const QString& file)
{
    int found = 0;
    const QStringList pids = QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile cmdline(u"/proc/"_qs + pid + u"/cmdline"_qs);
        if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.split('\0').value(0).endsWith("qemu-storage-daemon") &&
            text.contains(QFile::encodeName(file)))
            ++found;
    }
    return found;
}

// Our exports' mounts anywhere in this mount namespace.
int exportMounts()
{
    QFile info(u"/proc/self/mountinfo"_qs);
    return info.open(QIODevice::ReadOnly) ? int(info.readAll().count("zephlogo-qemu-")) : -1;
}

// The container made from a fresh raw disk; `overlay`: a qcow2 overlay on a qcow2 base.
QString makeContainer(const QString& dir, const QString& format, bool overlay, QString* base = nullptr)
{
    const QString raw = makeRaw(dir + u"/source.raw"_qs);
    if (raw.isEmpty())
        return {};
    // Named as no format: the contents say what it is.
    const QString disk = dir + u"/win95.img"_qs;
    if (overlay) {
        const QString b = dir + u"/base.qcow2"_qs;
        if (!run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, b}) ||
            !run(u"qemu-img"_qs,
                 {u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, b, u"-F"_qs, u"qcow2"_qs, disk}))
            return {};
        if (base)
            *base = b;
    } else {
        QStringList args{u"convert"_qs, u"-O"_qs, format};
        if (format == u"vpc")
            args << u"-o"_qs << u"subformat=dynamic,force_size=on"_qs;
        if (!run(u"qemu-img"_qs, args << raw << disk))
            return {};
    }
    QFile::remove(raw);
    return disk;
}

void installEntry(QList<int>* failed)
{
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [failed](int k, const QString&) { failed->append(k); });
}

void writeData(Fixture& world)
{
    const QStringList data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
    for (int k = 0; k < 3; ++k)
        world.write(data[k], newLogo(k));
}
} // namespace

void TestContainers::initTestCase()
{
    // Short, so that the tests see exports end.
    ImageSource::setIdleMs(300);
}

void TestContainers::installOnto_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("overlay");
    QTest::newRow("qcow2") << u"qcow2"_qs << false;
    QTest::newRow("qcow2 overlay") << u"qcow2"_qs << true;
    QTest::newRow("VDI") << u"vdi"_qs << false;
    QTest::newRow("VMDK") << u"vmdk"_qs << false;
    QTest::newRow("dynamic VHD") << u"vpc"_qs << false;
    QTest::newRow("VHDX") << u"vhdx"_qs << false;
}

void TestContainers::installOnto()
{
    QFETCH(QString, format);
    QFETCH(bool, overlay);
    Fixture world;
    QString base;
    const QString disk = makeContainer(world.root(), format, overlay, &base);
    QVERIFY(!disk.isEmpty());
    const QByteArray baseBefore = overlay ? digest(base) : QByteArray();
    world.mapDriveTo(u'C', disk);
    writeData(world);
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);

    QList<int> failed;
    installEntry(&failed);
    QVERIFY(failed.isEmpty());
    // Flushed: the image file holds the new logos at once.
    const QString raw = rawOf(disk);
    QVERIFY(!raw.isEmpty());
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(get(raw, LogoPaths[k]), newLogo(k));
        QCOMPARE(world.read(QStringList{u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs}[k]),
                 oldLogo(k));
    }
    QVERIFY(fsckClean(raw));
    if (overlay)
        QCOMPARE(digest(base), baseBefore);

    // Unused for a while, the export ends and QEMU's lock with it.
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
    QVERIFY(format != u"qcow2" || run(u"qemu-img"_qs, {u"check"_qs, disk}));
}

void TestContainers::exportInUseAtItsCheckEndsLater()
{
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    ImageSource source;
    std::optional<ImageSource::Resolved> held = source.resolve(disk, QDeadlineTimer(30000), nullptr);
    QVERIFY(held);
    QCOMPARE(daemonsFor(disk), 1);
    // Held past the first look for idle exports, as a long write on a busy machine is.
    QTest::qWait(1000);
    QCOMPARE(daemonsFor(disk), 1);
    held.reset();
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
}

void TestContainers::awkwardPath()
{
    // Commas separate QEMU's options, "@@" cuts mtools' image names, quotes end strings.
    Fixture world;
    const QString folder = world.path(u"my \"vms\", 2026@@0"_qs);
    QVERIFY(QDir().mkpath(folder));
    const QString made = makeContainer(world.root(), u"qcow2"_qs, false);
    const QString disk = folder + u"/win95.img"_qs;
    QVERIFY(!made.isEmpty() && QFile::rename(made, disk));
    world.mapDriveTo(u'C', disk);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0)));
    const QString check = world.path(u"check.raw"_qs);
    QVERIFY(QFile::rename(rawOf(disk), check));
    QCOMPARE(get(check, LogoPaths[0]), newLogo(0));
}

void TestContainers::diskOfARunningMachine()
{
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    // A virtual machine's QEMU holding the disk for writing, as a running emulator does.
    const QString mount = world.path(u"vm.raw"_qs);
    world.write(u"vm.raw"_qs, QByteArray());
    QProcess vm;
    vm.start(u"qemu-storage-daemon"_qs,
             {u"--blockdev"_qs, u"driver=file,node-name=f,filename="_qs + disk, u"--blockdev"_qs,
              u"driver=qcow2,node-name=d,file=f"_qs, u"--export"_qs,
              u"type=fuse,id=e,node-name=d,writable=on,mountpoint="_qs + mount});
    QVERIFY(vm.waitForStarted());
    // However the test ends, the stand-in machine stops and takes its mount with it.
    const auto stop = qScopeGuard([&] {
        if (vm.state() != QProcess::NotRunning) {
            vm.terminate();
            if (!vm.waitForFinished(5000))
                vm.kill();
        }
        QProcess::execute(u"sh"_qs,
                          {u"-c"_qs, u"! mountpoint -q \"$1\" || umount -l \"$1\""_qs, u"sh"_qs, mount});
    });
    QTRY_VERIFY(QFileInfo(mount).size() > 0);
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);

    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(disk) && why.contains(u"仮想マシン"_qs), qPrintable(why));
    why.clear();
    QVERIFY(!world.files().removeFile(u"C:\\LOGO.SYS"_qs, &why));
    QVERIFY2(why.contains(disk), qPrintable(why));
    // QEMU shares no read of a qcow2 disk while another writes it.
    QVERIFY(!world.files().readFile(u"C:\\LOGO.SYS"_qs));
    vm.terminate();
    QVERIFY(vm.waitForFinished());
    QCOMPARE(digest(disk), before);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
}

void TestContainers::brokenContainers_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated qcow2") << u"truncate"_qs;
    QTest::newRow("qcow2 header claiming more than the file") << u"header"_qs;
    QTest::newRow("overlay whose base is missing") << u"base"_qs;
    QTest::newRow("unknown format") << u"unknown"_qs;
    QTest::newRow("VDI without its FAT") << u"wiped"_qs;
}

void TestContainers::brokenContainers()
{
    QFETCH(QString, damage);
    Fixture world;
    QString base;
    QString disk;
    if (damage == u"base") {
        disk = makeContainer(world.root(), u"qcow2"_qs, true, &base);
        QVERIFY(QFile::remove(base));
    } else if (damage == u"unknown") {
        disk = world.path(u"win95.img"_qs);
        QByteArray bytes(4 << 20, '\0');
        QRandomGenerator rng(12);
        for (qsizetype i = 0; i < bytes.size(); i += 4)
            qToLittleEndian<quint32>(rng.generate(), bytes.data() + i);
        bytes.replace(0, 4, "QFI\xfb");
        world.write(u"win95.img"_qs, bytes);
    } else if (damage == u"wiped") {
        const QString raw = makeRaw(world.path(u"source.raw"_qs));
        QFile f(raw);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(PartitionStart));
        f.write(QByteArray(512, '\0'));
        f.close();
        disk = world.path(u"win95.img"_qs);
        QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"vdi"_qs, raw, disk}));
    } else {
        disk = makeContainer(world.root(), u"qcow2"_qs, false);
        QFile f(disk);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (damage == u"truncate") {
            QVERIFY(f.resize(f.size() / 2));
        } else {
            // The L1 table's offset far past the end of the file.
            QVERIFY(f.seek(40));
            QByteArray offset(8, '\0');
            qToBigEndian<quint64>(quint64(1) << 40, offset.data());
            f.write(offset);
        }
    }
    QVERIFY(!disk.isEmpty());
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);
    QVERIFY(!world.files().drives().isReady(u'C'));
    QVERIFY(!world.files().canOpen(u"C:\\LOGO.SYS"_qs));
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0)));
    QCOMPARE(digest(disk), before);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
}

void TestContainers::killedAtRandom_data()
{
    QTest::addColumn<QString>("format"); // empty: a raw disk
    QTest::newRow("raw disk") << QString();
    QTest::newRow("qcow2") << u"qcow2"_qs;
}

void TestContainers::killedAtRandom()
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
    while (runs < MinRuns || (runs < MaxRuns && clock.elapsed() < MaxMs)) {
        Fixture world;
        const QString disk = prepare(world);
        QProcess child;
        installer(world, child, true);
        QVERIFY(child.waitForStarted());
        QTest::qSleep(int(rng.bounded(int(fullMs) + 1)));
        if (!child.waitForFinished(0)) {
            ::kill(pid_t(child.processId()), SIGKILL);
            ++killed;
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

void TestContainers::cleanupTestCase()
{
    QCOMPARE(exportMounts(), 0);
}

QTEST_MAIN(TestContainers)
#include "tst_containers.moc"

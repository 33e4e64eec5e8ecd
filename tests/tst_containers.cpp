// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/Language.h"
#include "core/SharedState.h"
#include "hostfs/containers/ImageSource.h"
#include "hostfs/containers/QemuExport.h"
#include "hostfs/process/ToolRunner.h"
#include "support/ContainerWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Disks in QEMU's container formats, exported through qemu-storage-daemon: vetted before
// anything they name is opened, probed by their contents, written through QEMU's block layer,
// flushed before success, and never leaving a daemon or a mount behind. (Kills: tst_kills.)
class TestContainers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the slots by name: this one runs before the tests, cleanupTestCase after them,
    // and a slot ending in _data fills the table of rows for the test it is named after.
    void initTestCase();
    void installOnto_data();
    void installOnto();
    void exportInUseAtItsCheckEndsLater();
    void awkwardPath();
    void temporaryFolderMissing();
    void diskOfARunningMachine();
    void diskOfAnotherZephlogo_data();
    void diskOfAnotherZephlogo();
    void brokenContainers_data();
    void brokenContainers();
    void slowCheckIsNoDamage();
    void hostileDisks_data();
    void hostileDisks();
    void hostileDisksBesideIt();
    void interruptedAtTheTerminal_data();
    void interruptedAtTheTerminal();
    void daemonKilledWhileInUse_data();
    void daemonKilledWhileInUse();
    void cleanupTestCase();
};

using namespace disk;
using namespace containers;

namespace {
// A LUKS1 volume's header with all key slots disabled: what qemu-img info reads of a volume
// that `cryptsetup luksFormat` made, without the key derivation that qemu-img would time.
QByteArray luksHeader()
{
    QByteArray h;
    const auto field = [&h](const QByteArray& text, int size) { h += text.leftJustified(size, '\0', true); };
    const auto number = [&h](quint32 value, int bytes = 4) {
        QByteArray b(bytes, '\0');
        bytes == 2 ? qToBigEndian<quint16>(quint16(value), b.data()) : qToBigEndian<quint32>(value, b.data());
        h += b;
    };
    h += QByteArray("LUKS\xba\xbe", 6);
    number(1, 2);
    field("aes", 32);
    field("xts-plain64", 32);
    field("sha256", 32);
    number(4096); // the payload's first sector, past the key material
    number(32);   // key bytes: AES-128 in XTS
    field({}, 20 + 32);
    number(1000); // the master key digest's iterations
    field("3b9f6e0c-7d41-4a55-9b8e-1f2a3c4d5e6f", 40);
    for (int slot = 0; slot < 8; ++slot) {
        number(0x0000dead); // disabled
        number(0);
        field({}, 32);
        number(quint32(8 + slot * 256)); // 4000 stripes of 32 bytes, aligned to 4 KB
        number(4000);
    }
    return h;
}

// Hashes the file as a stream, so a large image is not loaded whole. A file that cannot be opened
// gives an empty array and no other sign of failure.
QByteArray digest(const QString& file)
{
    QFile f(file);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// Puts an install of entry cntlv01.dat on drive C through the same call for each caller. The drive
// must be mapped and the data files written beforehand. The callback notes the index of each logo
// it is called for, and callers take an empty list as success.
void installEntry(QList<int>* failed)
{
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [failed](int k, const QString&) { failed->append(k); });
}

} // namespace

// daemonKilledWhileInUse raises this idle time and sets the same 300 again when it ends, so the
// two values have to be changed together.
void TestContainers::initTestCase()
{
    // Short, so that the tests see exports end.
    ImageSource::setIdleMs(300);
}

void TestContainers::installOnto_data()
{
    // The rows come from the shared helper, and their columns have to be called format and
    // overlay, as installOnto fetches them by those names.
    containers::addFormatRows();
}

// Follows one install from start to end for each format: the drive is read, the logos are
// replaced, the image is read back independently of the drive, and the export has to go away by
// itself.
void TestContainers::installOnto()
{
    QFETCH(QString, format);
    QFETCH(bool, overlay);
    Fixture world;
    QString base;
    const QString disk = makeContainer(world.root(), format, overlay, &base);
    QVERIFY(!disk.isEmpty());
    // The base exists only for overlay rows. Its hash is taken before the drive is mapped, so any
    // later change to it shows.
    const QByteArray baseBefore = overlay ? digest(base) : QByteArray();
    world.mapDriveTo(u'C', disk);
    writeData(world);
    // Asked before anything is written, so a disk that cannot be read through its export fails
    // here and not in the middle of the install.
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);

    QList<int> failed;
    installEntry(&failed);
    QVERIFY(failed.isEmpty());
    // Flushed: the image file holds the new logos at once.
    const QString raw = rawOf(disk);
    QVERIFY(!raw.isEmpty());
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(get(raw, LogoPaths[k]), newLogo(k));
        // The old logos must now be in the program folder, in the order of k: 0 is logo.sys, 1 is
        // logow.sys and 2 is logos.sys.
        QCOMPARE(world.read(QStringList{u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs}[k]),
                 oldLogo(k));
    }
    QVERIFY(fsckClean(raw));
    // Writes to an overlay belong in the overlay file, so the base below it must keep every byte.
    if (overlay)
        QCOMPARE(digest(base), baseBefore);

    // Unused for a while, the export ends and QEMU's lock with it.
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
    // Reads as "if qcow2, then the check must pass". It comes after the daemon has gone, because
    // qemu-img could otherwise be turned away by the daemon's lock.
    QVERIFY(format != u"qcow2" || run(u"qemu-img"_qs, {u"check"_qs, disk}));
}

void TestContainers::exportInUseAtItsCheckEndsLater()
{
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    ImageSource source;
    std::optional<ImageSource::Resolved> held = source.resolve(disk, QDeadlineTimer(30000)).take();
    QVERIFY(held);
    QCOMPARE(daemonsFor(disk), 1);
    // Held past the first look for idle exports, as a long write on a busy machine is.
    QTest::qWait(1000);
    QCOMPARE(daemonsFor(disk), 1);
    // Each use holds it: the first let go, the other keeps it.
    std::optional<ImageSource::Resolved> also = source.resolve(disk, QDeadlineTimer(30000)).take();
    QVERIFY(also);
    QCOMPARE(also->exported, held->exported);
    held.reset();
    QTest::qWait(1000);
    QCOMPARE(daemonsFor(disk), 1);
    also.reset();
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
}

void TestContainers::awkwardPath()
{
    // Commas separate QEMU's options, "@@" cuts mtools' image names, quotes end strings.
    Fixture world;
    const QString folder = world.path(u"my \"vms\", 2026@@0"_qs);
    QVERIFY(QDir().mkpath(folder));
    // Made under the fixture's root and then moved, so that creating the image never has to cope
    // with the awkward name and a failure points at the code being tested.
    const QString made = makeContainer(world.root(), u"qcow2"_qs, false);
    const QString disk = folder + u"/win95.img"_qs;
    QVERIFY(!made.isEmpty() && QFile::rename(made, disk));
    world.mapDriveTo(u'C', disk);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0)));
    const QString check = world.path(u"check.raw"_qs);
    // The raw copy gets a plain name before it is read, so the result does not depend on how the
    // reading tool takes commas, quotes or "@@".
    QVERIFY(QFile::rename(rawOf(disk), check));
    QCOMPARE(get(check, LogoPaths[0]), newLogo(0));
}

void TestContainers::temporaryFolderMissing()
{
    // TMPDIR names a folder that is not there: the export is made in /tmp, not in the root
    // folder or the working directory.
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(world.path(u"no such folder"_qs)));
    const auto back = qScopeGuard([&] {
        if (tmpdir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpdir);
    });
    ImageSource source;
    auto heldOutcome = source.resolve(disk, QDeadlineTimer(30000));
    const ImageSource::Problem why = heldOutcome.why();
    std::optional<ImageSource::Resolved> held = std::move(heldOutcome).take();
    QVERIFY2(held, qPrintable(why.why));
    QVERIFY2(held->exported->rawFile().contains(u"/tmp/zephlogo-qemu-"_qs),
             qPrintable(held->exported->rawFile()));
    QCOMPARE(get(held->exported->rawFile(), LogoPaths[0]), oldLogo(0));
    held.reset();
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(mount).size() > 0, 30000);
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);

    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(disk) && why.contains(u"仮想マシン"_qs), qPrintable(why));
    why.clear();
    QVERIFY(!world.files().removeFile(u"C:\\LOGO.SYS"_qs, &why));
    QVERIFY2(why.contains(disk), qPrintable(why));
    // Still read, read-only beside the writer and sharing its lock: the logo is there to show.
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value_or(QByteArray()), oldLogo(0));
    vm.terminate();
    QVERIFY(vm.waitForFinished());
    QCOMPARE(digest(disk), before);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
}

void TestContainers::diskOfAnotherZephlogo_data()
{
    // The format also chooses how the disk is held: an empty one takes a write lock on a raw disk,
    // any other resolves the container through a second ImageSource.
    QTest::addColumn<QString>("format"); // empty: a raw disk
    QTest::newRow("raw disk") << QString();
    QTest::newRow("qcow2") << u"qcow2"_qs;
}

void TestContainers::diskOfAnotherZephlogo()
{
    // Another ZEPHLOGO has the disk: its write lock on a raw disk, its export of a qcow2. The
    // message says so rather than naming a virtual machine, and nothing is written.
    QFETCH(QString, format);
    Fixture world;
    const QString disk =
        format.isEmpty() ? makeRaw(world.path(u"win95.img"_qs)) : makeContainer(world.root(), format, false);
    QVERIFY(!disk.isEmpty());
    ImageSource other;
    std::optional<ImageSource::Resolved> exported;
    int locked = -1;
    if (format.isEmpty()) {
        locked = lockForWriting(disk);
        QVERIFY(locked >= 0);
    } else {
        exported = other.resolve(disk, QDeadlineTimer(30000)).take();
        QVERIFY(exported && exported->exported);
    }
    const auto unlock = qScopeGuard([&] {
        if (locked >= 0)
            ::close(locked);
    });
    const QByteArray before = digest(disk);
    world.write(u"prog/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    world.write(u"prog/cntlv01.dat"_qs, QByteArray("entry"));
    writeData(world);
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(ZEPHLOGO_CLI), {u"--program-dir"_qs, world.programDir(), u"--disk"_qs, disk,
                                             u"install"_qs, u"1"_qs, u"--no-backup"_qs});
    QVERIFY(cli.waitForFinished(60000));
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(said.contains(u"in use by another ZEPHLOGO"_qs) && said.contains(disk), qPrintable(said));
    QVERIFY2(!said.contains(u"virtual machine"_qs), qPrintable(said));
    exported.reset();
    QCOMPARE(digest(disk), before);
}

void TestContainers::brokenContainers_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("says"); // parts of the reason the user is given
    QTest::newRow("truncated qcow2") << u"truncate"_qs << QStringList{u"damaged"_qs, u"qemu-img check"_qs};
    QTest::newRow("qcow2 header claiming more than the file")
        << u"header"_qs << QStringList{u"damaged"_qs, u"qemu-img check"_qs};
    QTest::newRow("overlay whose base is missing")
        << u"base"_qs << QStringList{u"base image"_qs, u"missing"_qs};
    QTest::newRow("unknown format") << u"unknown"_qs << QStringList{u"damaged"_qs};
    QTest::newRow("VDI without its FAT") << u"wiped"_qs << QStringList{u"holds no FAT volume"_qs};
}

void TestContainers::brokenContainers()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, says);
    setMessageLanguage(Language::English);
    const auto japanese = qScopeGuard([] { setMessageLanguage(Language::Japanese); });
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
    const FileSystem::DriveState state = world.files().driveState(u'C');
    QVERIFY(!state.readable && !state.writable);
    QString why;
    QVERIFY(!world.files().canOpen(u"C:\\LOGO.SYS"_qs));
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    // Why, naming the file, and what to do.
    for (const QString& reason : {state.why, why}) {
        QVERIFY2(reason.contains(damage == u"base"_qs ? base : disk), qPrintable(reason));
        for (const QString& part : says)
            QVERIFY2(reason.contains(part), qPrintable(reason));
    }
    QCOMPARE(digest(disk), before);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(exportMounts(), 0);
}

namespace {
// A loopback port that counts who comes: a disk file must never make us connect anywhere.
class Listener {
public:
    // The port stays 0 unless socket, bind, listen and getsockname all succeed, so a test has to
    // check port() before it trusts a count of zero. Binding with port 0 lets the kernel pick a
    // free one, which getsockname then reports.
    Listener()
    {
        // Non-blocking, so that accept fails at once when nobody is waiting, which is how
        // connections() ends its loop. Close-on-exec keeps the socket out of the tools the tests
        // start.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(fd_, 8) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    // Counts by accepting, so each call reports only those who came since the last one. The kernel
    // completes a connection before it is accepted, so a visitor is queued, up to the backlog,
    // without this code running at the time.
    int connections() const
    {
        int n = 0;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n)
            ::close(c);
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every regular file under the folder, by content.
QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> files;
    // Hidden and System let the walk see everything but links. System also brings in FIFOs, which
    // the check in the loop has to drop, because opening a FIFO for reading would wait for a
    // writer.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isFile())
            continue;
        QFile f(path);
        // An unreadable file keeps an entry with a marker, so losing access to it still makes two
        // maps differ. Paths are the keys, so files added or removed show too.
        files.insert(path, f.open(QIODevice::ReadOnly)
                               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                               : QByteArray("unreadable"));
    }
    return files;
}

// A VMDK descriptor whose one flat extent is the file named as written.
void writeVmdk(const QString& file, const QString& extent)
{
    // QVERIFY returns only from this helper. If the open fails the test is marked as failed, but
    // the caller carries on.
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The extent's length is counted in sectors of 512 bytes: 32768 of them make 16 MiB. A
    // parentCID of ffffffff says that the disk has no parent.
    f.write(QStringLiteral("# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                           "createType=\"monolithicFlat\"\n\n# Extent description\nRW 32768 FLAT \"%1\" 0\n\n"
                           "# The Disk Data Base\n#DDB\n\nddb.adapterType = \"ide\"\n")
                .arg(extent)
                .toUtf8());
}
} // namespace

void TestContainers::slowCheckIsNoDamage()
{
    // qemu-img's check of the container runs out of time, as on a busy machine or a slow
    // drive: the drive says so, and does not call the disk damaged.
    setMessageLanguage(Language::English);
    // The language and the tool time-out are process-wide, so both go back to what the other tests
    // expect, even when a check returns early.
    const auto japanese = qScopeGuard([] {
        setMessageLanguage(Language::Japanese);
        ToolRunner::setTimeoutMs(20000);
    });
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    // Looked up before PATH is changed. Afterwards the search would find the wrapper, which would
    // then start itself over and over.
    const QString realQemuImg = QStandardPaths::findExecutable(u"qemu-img"_qs);
    QVERIFY(!realQemuImg.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"tools"_qs)));
    // Only the check subcommand is slowed; any other goes straight to the real qemu-img. With
    // exec, sleep replaces the shell, so ending the tool's process ends the sleep too and leaves
    // no child behind.
    world.write(u"tools/qemu-img"_qs,
                QStringLiteral("#!/bin/sh\n[ \"$1\" = check ] && exec sleep 30\nexec '%1' \"$@\"\n")
                    .arg(realQemuImg)
                    .toUtf8());
    QVERIFY(QFile::setPermissions(world.path(u"tools/qemu-img"_qs),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // The folder is put in front and the rest kept, so the wrapper wins for qemu-img while other
    // tools are still found.
    qputenv("PATH", QFile::encodeName(world.path(u"tools"_qs)) + ':' + path);
    const auto pathBack = qScopeGuard([&] { qputenv("PATH", path); });
    // Well below the wrapper's 30 seconds, so the check runs out of time after five. It is set
    // after the disk was made, which therefore had the usual limit.
    ToolRunner::setTimeoutMs(5000);
    world.mapDriveTo(u'C', disk);
    const FileSystem::DriveState state = world.files().driveState(u'C');
    QVERIFY(!state.readable);
    QVERIFY2(state.why.contains(u"did not finish checking"_qs) && state.why.contains(disk),
             qPrintable(state.why));
    QVERIFY2(!state.why.contains(u"damaged"_qs), qPrintable(state.why));
}

void TestContainers::hostileDisks_data()
{
    // The kind picks the branch in hostileDisks that builds the disk, so a new row needs a branch
    // there. The text in says has to appear in both the drive's state and the message of a refused
    // write.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says"); // empty: the disk is taken
    QTest::newRow("base given as json: to an NBD server") << u"json-nbd"_qs << u"json:"_qs;
    QTest::newRow("base an nbd:// address") << u"nbd-url"_qs << u"network or protocol name"_qs;
    QTest::newRow("base an http:// address") << u"http-url"_qs << u"network or protocol name"_qs;
    QTest::newRow("base an NBD unix socket") << u"nbd-unix"_qs << u"network or protocol name"_qs;
    QTest::newRow("base without a stated format") << u"base-unformatted"_qs << u"no stated format"_qs;
    QTest::newRow("base stated to be an NBD server's") << u"base-as-nbd"_qs << u"no disk format"_qs;
    QTest::newRow("base stated to be blkdebug's") << u"base-as-blkdebug"_qs << u"no disk format"_qs;
    QTest::newRow("base stated to be vvfat's") << u"base-as-vvfat"_qs << u"no disk format"_qs;
    QTest::newRow("base a FIFO") << u"base-fifo"_qs << u"FIFO"_qs;
    QTest::newRow("base a device") << u"base-device"_qs << u"device"_qs;
    QTest::newRow("bases looping back") << u"loop"_qs << u"loops back"_qs;
    QTest::newRow("seventeen bases") << u"deep"_qs << u"longer than 16"_qs;
    QTest::newRow("qcow2 external data file") << u"data-file"_qs << u"external file"_qs;
    QTest::newRow("VMDK extent elsewhere by an absolute name")
        << u"extent-absolute"_qs << u"outside its own folder"_qs;
    QTest::newRow("VMDK extent up a folder") << u"extent-up"_qs << u"outside its own folder"_qs;
    QTest::newRow("VMDK extent a link leading out") << u"extent-link"_qs << u"outside its own folder"_qs;
    QTest::newRow("VMDK extent a FIFO") << u"extent-fifo"_qs << u"FIFO"_qs;
    QTest::newRow("VMDK extent a device") << u"extent-device"_qs << u"device"_qs;
    QTest::newRow("encrypted qcow2") << u"encrypted"_qs << u"encrypted"_qs;
    QTest::newRow("LUKS") << u"luks"_qs << u"encrypted"_qs;
    QTest::newRow("a format not taken") << u"qed"_qs << u"does not open"_qs;
    QTest::newRow("the disk itself a FIFO") << u"fifo"_qs << u"neither a folder nor a disk file"_qs;
    QTest::newRow("VMDK with its extent beside it") << u"extent-beside"_qs << QString();
    QTest::newRow("overlay on a raw base, format stated") << u"raw-base"_qs << QString();
}

void TestContainers::hostileDisks()
{
    // Downloaded disk files may name anything as their data: each is refused with its
    // reason before QEMU opens what it names, nothing outside it changes, and nothing is
    // contacted.
    QFETCH(QString, kind);
    QFETCH(QString, says);
    setMessageLanguage(Language::English);
    const auto japanese = qScopeGuard([] { setMessageLanguage(Language::Japanese); });
    Fixture world;
    const Listener listener;
    QVERIFY(listener.port() > 0);
    const QString raw = makeRaw(world.path(u"source.raw"_qs));
    QVERIFY(!raw.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"elsewhere"_qs)));
    QVERIFY(QDir().mkpath(world.path(u"vms"_qs)));
    // Files outside the disk's folder that a hostile disk names.
    const QString victim = world.path(u"elsewhere/notes.txt"_qs);
    world.write(u"elsewhere/notes.txt"_qs, QByteArray(200000, 'n'));
    QVERIFY(QFile::copy(raw, world.path(u"elsewhere/base.raw"_qs)));
    const QString disk = world.path(u"vms/win95.disk"_qs);
    const QString port = QString::number(listener.port());
    const auto overlayOn = [&](const QString& base, const QString& format) {
        QStringList args{u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-u"_qs, u"-b"_qs, base};
        if (!format.isEmpty())
            args << u"-F"_qs << format;
        return qemuImg(args << disk << u"16M"_qs);
    };
    const auto mkfifo = [](const QString& path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    if (kind == u"json-nbd") {
        QVERIFY(overlayOn(QStringLiteral("json:{\"driver\":\"raw\",\"file\":{\"driver\":\"nbd\",\"server\":"
                                         "{\"type\":\"inet\",\"host\":\"127.0.0.1\",\"port\":\"%1\"},"
                                         "\"export\":\"x\"}}")
                              .arg(port),
                          u"raw"_qs));
    } else if (kind == u"nbd-url") {
        QVERIFY(overlayOn(u"nbd://127.0.0.1:"_qs + port + u"/x"_qs, u"raw"_qs));
    } else if (kind == u"http-url") {
        QVERIFY(overlayOn(u"http://127.0.0.1:"_qs + port + u"/win95.img"_qs, u"raw"_qs));
    } else if (kind == u"nbd-unix") {
        QVERIFY(overlayOn(u"nbd+unix:///x?socket=/tmp/zephlogo-no-such.sock"_qs, u"raw"_qs));
    } else if (kind == u"base-unformatted") {
        // As older versions of qemu-img made them: the header extension that names the base's
        // format taken out.
        QVERIFY(overlayOn(u"../elsewhere/base.raw"_qs, u"raw"_qs));
        QFile f(disk);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray header = f.read(4096);
        const qsizetype extension = header.indexOf(QByteArray::fromHex("e2792aca"));
        QVERIFY(extension > 0);
        header.replace(extension, 4, QByteArray(4, '\0'));
        QVERIFY(f.seek(0) && f.write(header) == header.size());
    } else if (kind.startsWith(u"base-as-")) {
        // A local file as the base, with a driver that is no disk format's named for it.
        QVERIFY(overlayOn(u"../elsewhere/base.raw"_qs, kind.mid(8)));
    } else if (kind == u"base-fifo") {
        QVERIFY(mkfifo(world.path(u"vms/base.img"_qs)));
        QVERIFY(overlayOn(u"base.img"_qs, u"raw"_qs));
    } else if (kind == u"base-device") {
        QVERIFY(QFile::link(u"/dev/zero"_qs, world.path(u"vms/base.img"_qs)));
        QVERIFY(overlayOn(u"base.img"_qs, u"raw"_qs));
    } else if (kind == u"loop") {
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-u"_qs, u"-b"_qs, u"win95.disk"_qs,
                         u"-F"_qs, u"qcow2"_qs, world.path(u"vms/other.qcow2"_qs), u"16M"_qs}));
        QVERIFY(overlayOn(u"other.qcow2"_qs, u"qcow2"_qs));
    } else if (kind == u"deep") {
        QString below = world.path(u"elsewhere/base.raw"_qs);
        QString format = u"raw"_qs;
        for (int i = 0; i < 17; ++i) {
            const QString next = world.path(QStringLiteral("vms/layer%1.qcow2").arg(i));
            QVERIFY(qemuImg(
                {u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, below, u"-F"_qs, format, next}));
            below = next;
            format = u"qcow2"_qs;
        }
        QVERIFY(QFile::rename(below, disk));
    } else if (kind == u"data-file") {
        // Made beside, then pointed at the file elsewhere that it would write.
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs,
                         u"data_file="_qs + world.path(u"vms/data.raw"_qs), disk, u"16M"_qs}));
        QVERIFY(qemuImg({u"amend"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs, u"data_file="_qs + victim, disk}));
    } else if (kind.startsWith(u"extent")) {
        QString extent;
        if (kind == u"extent-absolute")
            extent = victim;
        else if (kind == u"extent-up")
            extent = u"../elsewhere/notes.txt"_qs;
        else if (kind == u"extent-link") {
            QVERIFY(QFile::link(victim, world.path(u"vms/win95-flat.vmdk"_qs)));
            extent = u"win95-flat.vmdk"_qs;
        } else if (kind == u"extent-fifo") {
            QVERIFY(mkfifo(world.path(u"vms/win95-flat.vmdk"_qs)));
            extent = u"win95-flat.vmdk"_qs;
        } else if (kind == u"extent-device") {
            extent = u"/dev/zero"_qs;
        } else {
            QVERIFY(QFile::copy(raw, world.path(u"vms/win95-flat.vmdk"_qs)));
            extent = u"win95-flat.vmdk"_qs;
        }
        writeVmdk(disk, extent);
    } else if (kind == u"encrypted") {
        // QEMU's older qcow2 encryption takes its key as given: nothing is timed.
        QVERIFY(
            qemuImg({u"create"_qs, u"-q"_qs, u"--object"_qs, u"secret,id=s,data=win95"_qs, u"-f"_qs,
                     u"qcow2"_qs, u"-o"_qs, u"encrypt.format=aes,encrypt.key-secret=s"_qs, disk, u"16M"_qs}));
    } else if (kind == u"luks") {
        // Written here, since qemu-img times its key derivation and fails on a fast core.
        world.write(u"vms/win95.disk"_qs, luksHeader().leftJustified(16 << 20, '\0'));
    } else if (kind == u"qed") {
        QVERIFY(qemuImg({u"convert"_qs, u"-O"_qs, u"qed"_qs, raw, disk}));
    } else if (kind == u"fifo") {
        QVERIFY(mkfifo(disk));
    } else if (kind == u"raw-base") {
        QVERIFY(overlayOn(u"../elsewhere/base.raw"_qs, u"raw"_qs));
    }
    world.mapDriveTo(u'C', disk);
    writeData(world);
    const auto before = contents(world.root());

    QElapsedTimer clock;
    clock.start();
    const FileSystem::DriveState state = world.files().driveState(u'C');
    if (says.isEmpty()) {
        QVERIFY2(state.readable && state.writable, qPrintable(state.why));
        QList<int> failed;
        installEntry(&failed);
        QVERIFY(failed.isEmpty());
        QCOMPARE(world.read(u"elsewhere/base.raw"_qs), world.read(u"source.raw"_qs));
    } else {
        QVERIFY(!state.readable);
        QVERIFY2(state.why.contains(says), qPrintable(state.why));
        if (kind != u"fifo")
            QVERIFY2(state.why.contains(disk), qPrintable(state.why));
        QVERIFY(!world.files().canOpen(u"C:\\LOGO.SYS"_qs));
        QString why;
        QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
        QVERIFY2(why.contains(says), qPrintable(why));
        QCOMPARE(contents(world.root()), before);
        // A FIFO is never waited on: the look at such a disk is over before the 10 s bound
        // that a wait would run into, however busy the machine.
        QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    }
    QCOMPARE(listener.connections(), 0);
    QCOMPARE(world.read(u"elsewhere/notes.txt"_qs), QByteArray(200000, 'n'));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
}

void TestContainers::hostileDisksBesideIt()
{
    // Before a disk is written the files beside it are looked at for disks that build on
    // it. A folder of downloaded disks may hold hostile ones: none of them is waited on,
    // writes or contacts anything, or keeps the disk from being written.
    Fixture world;
    const Listener listener;
    QVERIFY(listener.port() > 0);
    QVERIFY(QDir().mkpath(world.path(u"vms/Snapshots"_qs)));
    QVERIFY(QDir().mkpath(world.path(u"elsewhere"_qs)));
    const QString disk = makeRaw(world.path(u"vms/win95.img"_qs));
    QVERIFY(!disk.isEmpty());
    const QString victim = world.path(u"elsewhere/notes.txt"_qs);
    world.write(u"elsewhere/notes.txt"_qs, QByteArray(200000, 'n'));
    const QString port = QString::number(listener.port());
    const auto beside = [&](const QString& name) { return world.path(u"vms/"_qs + name); };
    QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-u"_qs, u"-b"_qs,
                     QStringLiteral("json:{\"driver\":\"raw\",\"file\":{\"driver\":\"nbd\",\"server\":"
                                    "{\"type\":\"inet\",\"host\":\"127.0.0.1\",\"port\":\"%1\"},"
                                    "\"export\":\"x\"}}")
                         .arg(port),
                     u"-F"_qs, u"raw"_qs, beside(u"json.qcow2"_qs), u"16M"_qs}));
    QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs,
                     u"data_file="_qs + beside(u"data.raw"_qs), beside(u"data.qcow2"_qs), u"16M"_qs}));
    QVERIFY(qemuImg(
        {u"amend"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs, u"data_file="_qs + victim, beside(u"data.qcow2"_qs)}));
    // Naming a base, so that qemu-img is asked about it, in its sandbox.
    QVERIFY(qemuImg({u"rebase"_qs, u"-u"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, victim, u"-F"_qs, u"raw"_qs,
                     beside(u"data.qcow2"_qs)}));
    QVERIFY(::mkfifo(QFile::encodeName(beside(u"stuck.qcow2"_qs)).constData(), 0600) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(beside(u"fifo-flat.vmdk"_qs)).constData(), 0600) == 0);
    writeVmdk(beside(u"fifo.vmdk"_qs), u"fifo-flat.vmdk"_qs);
    {
        // A delta, so that qemu-img is asked about it and would open the FIFO.
        QFile f(beside(u"fifo.vmdk"_qs));
        QVERIFY(f.open(QIODevice::Append) && f.write("parentFileNameHint=\"win95.img\"\n") > 0);
    }
    writeVmdk(beside(u"Snapshots/far.vmdk"_qs), victim);
    QVERIFY(QFile::link(u"/dev/zero"_qs, beside(u"zero.vdi"_qs)));
    world.write(u"vms/cut.qcow2"_qs, QByteArray("QFI\xfb", 4));
    world.mapDriveTo(u'C', disk);
    writeData(world);

    QElapsedTimer clock;
    clock.start();
    const FileSystem::DriveState state = world.files().driveState(u'C');
    QVERIFY2(state.writable, qPrintable(state.why));
    QVERIFY(state.dependants.isEmpty());
    QList<int> failed;
    installEntry(&failed);
    QVERIFY(failed.isEmpty());
    QCOMPARE(get(disk, LogoPaths[0]), newLogo(0));
    QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(listener.connections(), 0);
    QCOMPARE(world.read(u"elsewhere/notes.txt"_qs), QByteArray(200000, 'n'));
}

void TestContainers::interruptedAtTheTerminal_data()
{
    // The number is both the signal sent and part of the exit code expected: SIGINT is 2 and gives
    // 130, SIGHUP is 1 and gives 129.
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("the terminal closed") << int(SIGHUP);
}

void TestContainers::interruptedAtTheTerminal()
{
    // The terminal signals zephlogo-cli's whole process group while mren replaces the start-up
    // logo: the program finishes that file, stops before the next, and tidies up the export.
    QFETCH(int, signal);
    // Found before the program gets a PATH with the wrapper in front; the script needs the real
    // tool's full path.
    const QString realMren = QStandardPaths::findExecutable(u"mren"_qs);
    QVERIFY(!realMren.isEmpty());
    QTemporaryDir dir;
    const QString prog = dir.filePath(u"prog"_qs);
    const QString tools = dir.filePath(u"tools"_qs);
    const QString tmp = dir.filePath(u"tmp"_qs);
    const QString disk = dir.filePath(u"win95.qcow2"_qs);
    QVERIFY(QDir().mkpath(prog) && QDir().mkpath(tools) && QDir().mkpath(tmp));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(prog + u"/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n"));
    QVERIFY(write(prog + u"/cntlv01.dat"_qs, bmp(Qt::white)));
    const QStringList kinds = {u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
    // Gives datav01.dat, datwv01.dat and datsv01.dat the new logos 0, 1 and 2, the entry that the
    // command line installs as number 1.
    for (int k = 0; k < 3; ++k)
        QVERIFY(write(prog + u'/' + kinds[k] + u"01.dat"_qs, newLogo(k)));
    const QString raw = makeRaw(dir.filePath(u"source.raw"_qs));
    QVERIFY(!raw.isEmpty());
    QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk}));
    // The first mren holds the raw data open for writing, as mtools does, until the test
    // lets it go on.
    const QString held = dir.filePath(u"held"_qs), go = dir.filePath(u"go"_qs),
                  done = dir.filePath(u"done"_qs);
    // The first call takes the descriptor's number from mtools' configuration, opens it for
    // reading and writing, creates the held file and waits for go. It gives up waiting after 1200
    // turns of 0.05 s, about a minute, then runs the real mren, leaves the done file and passes on
    // its exit status. Later calls find the held file and go straight to the real tool.
    const QStringList script = {
        u"#!/bin/sh"_qs,
        u"[ -e '%1' ] && exec '%4' \"$@\""_qs,
        u"n=$(sed -n 's|.*file=\"/dev/fd/\\([0-9]*\\)\".*|\\1|p' \"$MTOOLSRC\")"_qs,
        u"exec 9<>\"/dev/fd/$n\""_qs,
        u": > '%1'"_qs,
        u"i=0; while [ ! -e '%2' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done"_qs,
        u"'%4' \"$@\"; s=$?; : > '%3'; exit $s"_qs,
    };
    // All four paths are put in by a single call to arg, so a path that happens to contain
    // something like %2 is not itself filled in.
    QVERIFY(write(tools + u"/mren"_qs, script.join(u'\n').arg(held, go, done, realMren).toUtf8() + '\n'));
    QVERIFY(
        QFile::setPermissions(tools + u"/mren"_qs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_qs, tmp);
    env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    env.insert(u"PATH"_qs, tools + u':' + env.value(u"PATH"_qs));
    // Removed so that a Wine setup on the machine running the test plays no part.
    env.remove(u"WINEPREFIX"_qs);
    QProcess cli;
    cli.setProcessEnvironment(env);
    // A terminal's foreground job: a process group of its own, which the terminal signals.
    cli.setChildProcessModifier([] { ::setpgid(0, 0); });
    cli.start(QStringLiteral(ZEPHLOGO_CLI), {u"--program-dir"_qs, prog, u"--disk"_qs, disk, u"install"_qs,
                                             u"1"_qs, u"--no-backup"_qs, u"--quiet"_qs});
    QVERIFY(cli.waitForStarted());
    // Also stops waiting if the program has ended, so an early failure is reported at once with
    // its error output by the next check.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held) || cli.state() == QProcess::NotRunning, 60000);
    QVERIFY2(QFile::exists(held), cli.readAllStandardError().constData());
    // A negative number signals the whole group, so the waiting wrapper is hit along with the
    // program. It must be sent before go is written, while the first file is still in hand.
    QCOMPARE(::kill(-pid_t(cli.processId()), signal), 0);
    // The file in hand is finished before the run stops.
    QVERIFY(!cli.waitForFinished(500));
    QVERIFY(write(go, QByteArray()));
    QVERIFY(cli.waitForFinished(30000));
    // A process that a signal kills counts as a crash exit. A normal one means that the program
    // took the signal and left by itself, with the shell's usual code of 128 plus the signal.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 128 + signal);
    // Written only after the real mren has returned, so it shows that the signal did not cut the
    // replacement short.
    QVERIFY(QFile::exists(done));
    QTRY_COMPARE_WITH_TIMEOUT(helpersFor(disk), 0, 30000);
    QCOMPARE(exportMounts(), 0);

    QVERIFY(run(u"qemu-img"_qs, {u"check"_qs, u"-q"_qs, disk}));
    const QString now = rawOf(disk);
    QVERIFY(!now.isEmpty());
    QCOMPARE(get(now, LogoPaths[0]), newLogo(0));
    QVERIFY(get(now, LogoPaths[1]) != newLogo(1)); // not begun
    QByteArray root;
    // Lists bare names, hidden files included, so an entry with ZL in its name left in the root
    // folder cannot go unnoticed.
    QVERIFY(run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(now), u"::/"_qs}, {}, &root));
    QVERIFY2(!root.contains("ZL"), root.constData());
    QVERIFY(fsckClean(now));
}

void TestContainers::daemonKilledWhileInUse_data()
{
    QTest::addColumn<QString>("victim");
    QTest::newRow("qemu-storage-daemon") << u"qemu-storage-daemon"_qs;
    QTest::newRow("zephlogo-guard") << u"zephlogo-guard"_qs;
}

void TestContainers::daemonKilledWhileInUse()
{
    // The export ends under the program, which has used it a moment ago: the next file it
    // reads or writes there opens the disk again, rather than finding the empty mount point
    // and calling the disk one without a FAT volume.
    QFETCH(QString, victim);
    ImageSource::setIdleMs(600000);
    const auto shortAgain = qScopeGuard([] { ImageSource::setIdleMs(300); });
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    world.mapDriveTo(u'C', disk);
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value_or(QByteArray()), oldLogo(0));
    int killed = 0;
    for (const QString& pid : QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(u"/proc/"_qs + pid + u"/cmdline"_qs);
        if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        if (text.split('\0').value(0).endsWith(victim.toUtf8()) && processHasDisk(pid, disk) &&
            ::kill(pid_t(pid.toInt()), SIGKILL) == 0)
            ++killed;
    }
    QCOMPARE(killed, 1);
    QTRY_COMPARE_WITH_TIMEOUT(helpersFor(disk), 0, 10000);

    QString why;
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs).value_or(QByteArray()), oldLogo(1));
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why), qPrintable(why));
    const QString raw = rawOf(disk);
    QVERIFY(!raw.isEmpty());
    QCOMPARE(get(raw, LogoPaths[0]), newLogo(0));
    QVERIFY(fsckClean(raw));
}

// Looks once and does not poll: a mount that any test has left behind by this point fails the run.
void TestContainers::cleanupTestCase()
{
    QCOMPARE(exportMounts(), 0);
}

// The generated file included next is needed because a class with Q_OBJECT is declared here in a
// source file and not in a header.
QTEST_MAIN(TestContainers)
#include "tst_containers.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/containers/ImageSource.h"
#include "hostfs/containers/QemuExport.h"
#include "hostfs/diskfile/DiskImage.h"
#include "support/ContainerWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Container disks that another program holds without QEMU's lock (VirtualBox, VMware, a
// QEMU run with file.locking=off, a plain writer, flock) are never written; nor are bases
// whose own bytes show no disk.
class TestHeldContainers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void heldDiskIsNotWritten_data();
    void heldDiskIsNotWritten();
    void heldAfterTheExportStarted_data();
    void heldAfterTheExportStarted();
    void writerBeforeTheDaemonStarted();
    void filesLeftOpenByWhoeverStartedUs();
    void baseThatIsNoDisk_data();
    void baseThatIsNoDisk();
    void refusalsSayWhatIsTrue_data();
    void refusalsSayWhatIsTrue();
    void mountPointTokenInTheName();
    void virtualBoxSnapshotElsewhere();
    void overlayInAnotherFolder_data();
    void overlayInAnotherFolder();
    void swappedAfterVetting_data();
    void swappedAfterVetting();
};

using namespace disk;
using namespace containers;

namespace {
QByteArray digest(const QString& file)
{
    QFile f(file);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}
} // namespace

void TestHeldContainers::initTestCase()
{
    ImageSource::setIdleMs(300);
}

void TestHeldContainers::heldDiskIsNotWritten_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("named"); // what the message names as the holder
    for (const QString& format : {u"qcow2"_qs, u"vdi"_qs}) {
        const QByteArray f = format.toUtf8();
        QTest::newRow(f + ", open for writing") << format << u"writer"_qs << u"sleep"_qs;
        QTest::newRow(f + ", flock") << format << u"flock"_qs << u"flock"_qs;
        QTest::newRow(f + ", QEMU without its lock") << format << u"qemu"_qs << u"仮想マシン"_qs;
        QTest::newRow(f + ", VMware's lock folder") << format << u"lck"_qs << u".lck"_qs;
    }
}

void TestHeldContainers::heldDiskIsNotWritten()
{
    QFETCH(QString, format);
    QFETCH(QString, holder);
    QFETCH(QString, named);
    Fixture world;
    const QString disk = makeContainer(world.root(), format, false);
    QVERIFY(!disk.isEmpty());
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    if (holder == u"writer") {
        other.start(u"bash"_qs,
                    {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; exec sleep 60"_qs, u"holder"_qs, disk});
    } else if (holder == u"flock") {
        other.start(u"flock"_qs,
                    {u"-x"_qs, u"-o"_qs, disk, u"sh"_qs, u"-c"_qs, u"echo ready; exec sleep 60"_qs});
    } else if (holder == u"qemu") {
        // A machine stopped before its first instruction: its disk open for writing, unlocked.
        other.start(u"qemu-system-i386"_qs,
                    {u"-S"_qs, u"-nodefaults"_qs, u"-display"_qs, u"none"_qs, u"-monitor"_qs, u"stdio"_qs,
                     u"-drive"_qs, u"if=ide,format=%1,file.locking=off,file=%2"_qs.arg(format, disk)});
    } else {
        QVERIFY(QDir().mkpath(disk + u".lck"_qs));
        QFile lock(disk + u".lck/M12345.lck"_qs);
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }
    const auto stop = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    if (holder != u"lck") {
        if (!other.waitForStarted(10000) || !other.waitForReadyRead(30000))
            QFAIL(qPrintable(u"the holder did not start: "_qs + QString::fromUtf8(other.readAll())));
    }
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);

    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(disk) && why.contains(named), qPrintable(why));
    why.clear();
    QVERIFY(!world.files().removeFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, &why));
    QVERIFY2(why.contains(disk), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);

    // Once the holder has gone, the same disk is written: it was the holder that refused it.
    other.kill();
    other.waitForFinished();
    QDir(disk + u".lck"_qs).removeRecursively();
    Fixture again;
    again.mapDriveTo(u'C', disk);
    why.clear();
    QVERIFY2(again.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(get(rawOf(disk), LogoPaths[0]), newLogo(0));
}

void TestHeldContainers::heldAfterTheExportStarted_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("named"); // empty: nothing holds it
    QTest::newRow("flock") << u"flock"_qs << u"flock"_qs;
    QTest::newRow("VMware's lock folder") << u"lck"_qs << u".lck"_qs;
    QTest::newRow("open for writing, unlocked") << u"writer"_qs << u"sleep"_qs;
    QTest::newRow("open for reading only") << u"reader"_qs << QString();
}

void TestHeldContainers::heldAfterTheExportStarted()
{
    // Our export is up and writable when the other program comes: what QEMU's lock does not
    // stop is still seen before each write.
    QFETCH(QString, holder);
    QFETCH(QString, named);
    Fixture world;
    const QString disk = makeContainer(world.root(), u"vdi"_qs, false);
    QVERIFY(!disk.isEmpty());
    world.mapDriveTo(u'C', disk);
    ImageSource source;
    auto heldOutcome = source.resolve(disk, QDeadlineTimer(30000));
    const ImageSource::Problem problem = heldOutcome.why();
    std::optional<ImageSource::Resolved> held = std::move(heldOutcome).take();
    QVERIFY2(held && held->exported && held->exported->writable(), qPrintable(problem.why));
    QVERIFY(source.writeBlocker(*held).why.isEmpty());
    QProcess other;
    if (holder == u"flock") {
        other.start(u"flock"_qs,
                    {u"-x"_qs, u"-o"_qs, disk, u"sh"_qs, u"-c"_qs, u"echo ready; exec sleep 60"_qs});
    } else if (holder == u"writer" || holder == u"reader") {
        other.start(u"bash"_qs, {u"-c"_qs,
                                 (holder == u"writer" ? u"exec 3<>\"$1\""_qs : u"exec 3<\"$1\""_qs) +
                                     u"; echo ready; exec sleep 60"_qs,
                                 u"holder"_qs, disk});
    } else {
        QVERIFY(QDir().mkpath(disk + u".lck"_qs));
    }
    const auto stop = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    if (holder != u"lck" && (!other.waitForStarted(10000) || !other.waitForReadyRead(30000)))
        QFAIL("the holder did not start");
    const ImageSource::Problem blocker = source.writeBlocker(*held);
    if (named.isEmpty())
        QVERIFY2(blocker.why.isEmpty(), qPrintable(blocker.why));
    else
        QVERIFY2(blocker.held && blocker.why.contains(disk) && blocker.why.contains(named),
                 qPrintable(blocker.why));
}

void TestHeldContainers::writerBeforeTheDaemonStarted()
{
    // Another program opens the disk for writing after ZEPHLOGO looked for writers and before
    // its own daemon opened it (a stand-in for the daemon starts the writer, then runs the
    // real one): the export is seen to have company before anything is written.
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    const QString real = QStandardPaths::findExecutable(u"qemu-storage-daemon"_qs);
    QVERIFY(!real.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"tools"_qs)));
    const QString writer = world.path(u"writer.pid"_qs);
    world.write(u"tools/qemu-storage-daemon"_qs,
                // The writer's process number is written once it has the disk open.
                QStringLiteral("#!/bin/sh\nif [ ! -e '%2' ]; then\n"
                               "  bash -c 'exec 3<>\"$1\"; echo $$ > \"$2.new\"; mv \"$2.new\" \"$2\"; "
                               "exec sleep 60' writer '%1' '%2' </dev/null >/dev/null 2>&1 &\n"
                               "  while [ ! -e '%2' ]; do sleep 0.01; done\nfi\nexec '%3' \"$@\"\n")
                    .arg(disk, writer, real)
                    .toUtf8());
    QVERIFY(QFile::setPermissions(world.path(u"tools/qemu-storage-daemon"_qs),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(world.path(u"tools"_qs)) + ':' + path);
    const auto back = qScopeGuard([&] {
        qputenv("PATH", path);
        QFile pid(writer);
        if (pid.open(QIODevice::ReadOnly))
            ::kill(pid_t(pid.readAll().trimmed().toInt()), SIGKILL);
    });
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);

    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(QFile::exists(writer), "the stand-in did not start the writer");
    QVERIFY2(why.contains(disk) && why.contains(u"sleep"_qs), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);
}

void TestHeldContainers::filesLeftOpenByWhoeverStartedUs()
{
    // A descriptor without close-on-exec, as a shell or a test runner leaves one, never
    // reaches the daemon, which would then hold a file that is none of the disk's.
    Fixture world;
    const QString disk = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!disk.isEmpty());
    world.write(u"log.txt"_qs, "a log of whoever started us\n");
    const int left = ::open(QFile::encodeName(world.path(u"log.txt"_qs)).constData(), O_RDWR | O_APPEND);
    QVERIFY(left >= 0);
    const int high = ::fcntl(left, F_DUPFD, 400); // beyond any descriptor handed over
    QVERIFY(high >= 0);
    const auto close = qScopeGuard([left, high] {
        ::close(left);
        ::close(high);
    });
    world.mapDriveTo(u'C', disk);
    QString why;
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(get(rawOf(disk), LogoPaths[0]), newLogo(0));
}

void TestHeldContainers::baseThatIsNoDisk_data()
{
    QTest::addColumn<QByteArray>("base");
    QByteArray mail;
    for (int i = 0; mail.size() < 16 * 1024 * 1024; ++i)
        mail += QStringLiteral("From friend%1@example.org Mon Jan  4 10:00:00 2027\nSubject: private\n\n"
                               "Dear friend, this letter is mine alone.\n\n")
                    .arg(i)
                    .toUtf8();
    mail.truncate(16 * 1024 * 1024); // whole sectors, a disk's size: only its bytes tell it from one
    QTest::newRow("mailbox") << mail;
    QTest::newRow("private key") << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                                               QByteArray(3000, 'k').toBase64() +
                                               "\n-----END OPENSSH PRIVATE KEY-----\n");
    // A FAT boot sector in front of what is too short to hold its volume.
    QByteArray boot(512, '\0');
    boot[0] = char(0xEB);
    boot[12] = 2; // 512 bytes a sector
    boot[13] = 4;
    boot[19] = char(0x80); // 128 sectors
    boot[510] = char(0x55);
    boot[511] = char(0xAA);
    QTest::newRow("boot sector of a volume that is not there") << boot + QByteArray(4096, 's');
}

void TestHeldContainers::baseThatIsNoDisk()
{
    // A downloaded overlay naming a private file of the user's as its raw base: the overlay
    // holds a whole Windows 95 disk but LOGO.SYS's data, which it leaves to the base. Nothing
    // of that file may be read as the disk (into a backup), nor copied into the overlay.
    QFETCH(QByteArray, base);
    Fixture world;
    QVERIFY(QDir().mkpath(world.path(u"private"_qs)) && QDir().mkpath(world.path(u"downloads"_qs)));
    world.write(u"private/mail.mbox"_qs, base);
    const QString raw = makeRaw(world.path(u"made.img"_qs));
    QVERIFY(!raw.isEmpty());
    const QByteArray disk = world.read(u"made.img"_qs);
    const qsizetype logo = disk.indexOf(oldLogo(0));
    QVERIFY(logo > 0 && logo % 512 == 0);
    const qsizetype after = (logo + oldLogo(0).size() + 511) / 512 * 512;
    world.write(u"head"_qs, disk.left(logo));
    world.write(u"tail"_qs, disk.mid(after));
    const QString overlay = world.path(u"downloads/win95.qcow2"_qs);
    QVERIFY(
        qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs, u"cluster_size=512"_qs, u"-u"_qs,
                 u"-b"_qs, u"../private/mail.mbox"_qs, u"-F"_qs, u"raw"_qs, overlay, u"16M"_qs}));
    QVERIFY(run(u"qemu-io"_qs,
                {u"-f"_qs, u"qcow2"_qs, u"-c"_qs,
                 QStringLiteral("write -q -s %1 0 %2").arg(world.path(u"head"_qs)).arg(logo), u"-c"_qs,
                 QStringLiteral("write -q -s %1 %2 %3")
                     .arg(world.path(u"tail"_qs))
                     .arg(after)
                     .arg(disk.size() - after),
                 overlay}));
    const QByteArray before = digest(overlay);
    world.mapDriveTo(u'C', overlay);
    QVERIFY(!world.files().readFile(u"C:\\LOGO.SYS"_qs));
    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(overlay) && why.contains(world.path(u"private/mail.mbox"_qs)), qPrintable(why));
    QCOMPARE(daemonsFor(overlay), 0);
    QCOMPARE(digest(overlay), before);
    QCOMPARE(world.read(u"private/mail.mbox"_qs), base);
}

void TestHeldContainers::refusalsSayWhatIsTrue_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("says");    // all of these
    QTest::addColumn<QStringList>("notSays"); // none of these
    const QString elsewhere = u"手元のファイルだけで出来たディスクを使って下さい"_qs;
    QTest::newRow("VMDK naming one extent twice")
        << u"extent-twice"_qs << QStringList{u"w-flat.vmdk"_qs, u"複数のエクステント"_qs}
        << QStringList{u"FUSE"_qs, u"fuse3"_qs};
    QTest::newRow("whole-file lock of another program")
        << u"whole-lock"_qs << QStringList{u"使用中"_qs} << QStringList{u"壊れて"_qs, u"check -r"_qs};
    QTest::newRow("extent a link in the folder to a folder below")
        << u"extent-link-down"_qs << QStringList{u"シンボリックリンク"_qs, u"sub/data.bin"_qs}
        << QStringList{u"自分のフォルダの外"_qs, elsewhere};
    QTest::newRow("data file beside the disk")
        << u"data-file"_qs << QStringList{u"qemu-img convert -O qcow2"_qs, u"w.raw"_qs}
        << QStringList{elsewhere};
    QTest::newRow("base without a stated format")
        << u"base-unformatted"_qs << QStringList{u"qemu-img rebase -u"_qs} << QStringList{elsewhere};
    QTest::newRow("one piece of a split VMDK")
        << u"split-piece"_qs << QStringList{u"Win95.vmdk"_qs, u"一部"_qs} << QStringList{u"壊れて"_qs};
}

void TestHeldContainers::refusalsSayWhatIsTrue()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, says);
    QFETCH(QStringList, notSays);
    Fixture world;
    const QString raw = makeRaw(world.path(u"made.img"_qs));
    QVERIFY(!raw.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"vms/sub"_qs)));
    QString disk = world.path(u"vms/w.vmdk"_qs);
    pid_t locker = -1;
    const auto unlock = qScopeGuard([&] {
        if (locker > 0) {
            ::kill(locker, SIGKILL);
            ::waitpid(locker, nullptr, 0);
        }
    });
    if (kind == u"extent-twice" || kind == u"extent-link-down") {
        QVERIFY(qemuImg(
            {u"convert"_qs, u"-O"_qs, u"vmdk"_qs, u"-o"_qs, u"subformat=monolithicFlat"_qs, raw, disk}));
        QByteArray descriptor = world.read(u"vms/w.vmdk"_qs);
        if (kind == u"extent-twice") {
            descriptor.replace("RW 32768 FLAT \"w-flat.vmdk\" 0",
                               "RW 16384 FLAT \"w-flat.vmdk\" 0\nRW 16384 FLAT \"w-flat.vmdk\" 16384");
            QVERIFY(descriptor.contains("16384 FLAT \"w-flat.vmdk\" 16384"));
            world.write(u"vms/w.vmdk"_qs, descriptor);
        } else {
            QVERIFY(QFile::rename(world.path(u"vms/w-flat.vmdk"_qs), world.path(u"vms/sub/data.bin"_qs)));
            QVERIFY(QFile::link(u"sub/data.bin"_qs, world.path(u"vms/w-flat.vmdk"_qs)));
        }
    } else if (kind == u"whole-lock") {
        disk = world.path(u"vms/w.qcow2"_qs);
        QVERIFY(qemuImg({u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, disk}));
        // A classic lock over the whole file, as some programs take on what they keep open.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const QByteArray name = QFile::encodeName(disk);
        locker = ::fork();
        if (locker == 0) {
            const int fd = ::open(name.constData(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        char ok = 0;
        QVERIFY(::read(ready[0], &ok, 1) == 1 && ok == '1');
        ::close(ready[0]);
        ::close(ready[1]);
    } else if (kind == u"data-file") {
        disk = world.path(u"vms/w.qcow2"_qs);
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-o"_qs,
                         u"data_file="_qs + world.path(u"vms/w.raw"_qs), disk, u"16M"_qs}));
    } else if (kind == u"base-unformatted") {
        // As older versions of qemu-img made them: no header extension naming the base's format.
        QVERIFY(QFile::copy(raw, world.path(u"vms/base.img"_qs)));
        disk = world.path(u"vms/w.qcow2"_qs);
        QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, u"base.img"_qs, u"-F"_qs,
                         u"raw"_qs, disk}));
        QFile f(disk);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray header = f.read(4096);
        const qsizetype extension = header.indexOf(QByteArray::fromHex("e2792aca"));
        QVERIFY(extension > 0);
        header.replace(extension, 4, QByteArray(4, '\0'));
        QVERIFY(f.seek(0) && f.write(header) == header.size());
    } else if (kind == u"split-piece") {
        QVERIFY(qemuImg({u"convert"_qs, u"-O"_qs, u"vmdk"_qs, u"-o"_qs, u"subformat=twoGbMaxExtentSparse"_qs,
                         raw, world.path(u"vms/Win95.vmdk"_qs)}));
        disk = world.path(u"vms/Win95-s001.vmdk"_qs);
        QVERIFY(QFileInfo::exists(disk));
    }
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);
    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(disk), qPrintable(why));
    for (const QString& words : says)
        QVERIFY2(why.contains(words), qPrintable(why));
    for (const QString& words : notSays)
        QVERIFY2(!why.contains(words), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);
}

void TestHeldContainers::mountPointTokenInTheName()
{
    // The guard puts the export's mount point where its token stands: never inside a disk's
    // own name.
    Fixture world;
    const QString made = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!made.isEmpty());
    const QString disk = world.path(u"win@MOUNTPOINT@95.qcow2"_qs);
    QVERIFY(QFile::rename(made, disk));
    world.mapDriveTo(u'C', disk);
    QString why;
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(get(rawOf(disk), LogoPaths[0]), newLogo(0));
}

void TestHeldContainers::virtualBoxSnapshotElsewhere()
{
    // A VirtualBox disk kept outside its machine's folder, whose snapshot VirtualBox keeps in
    // the machine's Snapshots folder: only VirtualBox's own registry tells that it is a base.
    Fixture world;
    QVERIFY(QDir().mkpath(world.path(u"disks"_qs)) && QDir().mkpath(world.path(u"vbox"_qs)) &&
            QDir().mkpath(world.path(u"VirtualBox VMs/Win95/Snapshots"_qs)));
    const QString disk = makeContainer(world.path(u"disks"_qs), u"vdi"_qs, false);
    QVERIFY(!disk.isEmpty());
    const QString snapshot =
        world.path(u"VirtualBox VMs/Win95/Snapshots/{5b0e8d2c-1111-4a3e-9d41-7c2f0c8e0b01}.vdi"_qs);
    world.write(u"VirtualBox VMs/Win95/Snapshots/{5b0e8d2c-1111-4a3e-9d41-7c2f0c8e0b01}.vdi"_qs,
                QByteArray(4096, 's'));
    world.write(
        u"vbox/VirtualBox.xml"_qs,
        QStringLiteral("<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" "
                       "version=\"1.12-linux\">\n  <Global>\n    <MachineRegistry>\n      <MachineEntry "
                       "uuid=\"{9f6c1d1e-2222-4c55-8e11-0a1b2c3d4e5f}\" src=\"%1\"/>\n    "
                       "</MachineRegistry>\n  </Global>\n</VirtualBox>\n")
            .arg(world.path(u"VirtualBox VMs/Win95/Win95.vbox"_qs))
            .toUtf8());
    world.write(u"VirtualBox VMs/Win95/Win95.vbox"_qs,
                QStringLiteral(
                    "<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" "
                    "version=\"1.16-linux\">\n  <Machine uuid=\"{9f6c1d1e-2222-4c55-8e11-0a1b2c3d4e5f}\" "
                    "name=\"Win95\" OSType=\"Windows95\" snapshotFolder=\"Snapshots\">\n    "
                    "<MediaRegistry>\n      <HardDisks>\n        <HardDisk "
                    "uuid=\"{0a0a0a0a-3333-4b66-9f22-1b2c3d4e5f60}\" location=\"%1\" format=\"VDI\" "
                    "type=\"Normal\">\n          <HardDisk uuid=\"{5b0e8d2c-1111-4a3e-9d41-7c2f0c8e0b01}\" "
                    "location=\"Snapshots/{5b0e8d2c-1111-4a3e-9d41-7c2f0c8e0b01}.vdi\" "
                    "format=\"VDI\"/>\n        </HardDisk>\n      </HardDisks>\n    "
                    "</MediaRegistry>\n  </Machine>\n</VirtualBox>\n")
                    .arg(disk)
                    .toUtf8());
    qputenv("VBOX_USER_HOME", QFile::encodeName(world.path(u"vbox"_qs)));
    const auto unset = qScopeGuard([] { qunsetenv("VBOX_USER_HOME"); });
    const QByteArray before = digest(disk);
    world.mapDriveTo(u'C', disk);
    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(disk) && why.contains(snapshot) && why.contains(u"VirtualBox"_qs), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QCOMPARE(digest(disk), before);
}

void TestHeldContainers::overlayInAnotherFolder_data()
{
    QTest::addColumn<QString>("base");    // under the world's root
    QTest::addColumn<QString>("overlay"); // the same
    QTest::addColumn<QString>("names");   // the base, as the overlay names it
    QTest::newRow("libvirt's overlays folder below")
        << u"vms/base.qcow2"_qs << u"vms/overlays/today.qcow2"_qs << u"../base.qcow2"_qs;
    QTest::newRow("the folder above")
        << u"vms/win95/base.qcow2"_qs << u"vms/today.qcow2"_qs << u"win95/base.qcow2"_qs;
    QTest::newRow("GNOME Boxes' images")
        << u"vms/base.qcow2"_qs << u"home/.local/share/gnome-boxes/images/boxes-win95"_qs << QString();
}

void TestHeldContainers::overlayInAnotherFolder()
{
    QFETCH(QString, base);
    QFETCH(QString, overlay);
    QFETCH(QString, names);
    Fixture world;
    const QString made = makeContainer(world.root(), u"qcow2"_qs, false);
    QVERIFY(!made.isEmpty());
    QVERIFY(QDir().mkpath(QFileInfo(world.path(base)).absolutePath()) &&
            QDir().mkpath(QFileInfo(world.path(overlay)).absolutePath()));
    QVERIFY(QFile::rename(made, world.path(base)));
    QVERIFY(qemuImg({u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-u"_qs, u"-b"_qs,
                     names.isEmpty() ? world.path(base) : names, u"-F"_qs, u"qcow2"_qs, world.path(overlay),
                     u"16M"_qs}));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(world.path(u"home"_qs)));
    const auto back = qScopeGuard([&home] { qputenv("HOME", home); });
    const QByteArray before = digest(world.path(base));
    world.mapDriveTo(u'C', world.path(base));
    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why));
    QVERIFY2(why.contains(world.path(base)) && why.contains(world.path(overlay)), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(world.path(base)), 0, 10000);
    QCOMPARE(digest(world.path(base)), before);
}

void TestHeldContainers::swappedAfterVetting_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("renamed for a qcow2 whose data file is another disk") << u"data-file"_qs;
    QTest::newRow("replaced by a link to another disk") << u"link"_qs;
    QTest::newRow("VMDK extent replaced by a link to another disk") << u"extent"_qs;
}

void TestHeldContainers::swappedAfterVetting()
{
    // The disk's name is made to lead elsewhere after it was vetted and opened, just before
    // qemu-storage-daemon starts (a stand-in for it swaps, then runs the real one): the
    // daemon writes the file that was vetted, never the other disk, whose bytes stay.
    QFETCH(QString, swap);
    Fixture world;
    QString disk;
    QString swapped; // the file whose name is made to lead elsewhere
    if (swap == u"extent") {
        const QString raw = makeRaw(world.path(u"source.raw"_qs));
        QVERIFY(!raw.isEmpty());
        disk = world.path(u"win95.vmdk"_qs);
        QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"vmdk"_qs, u"-o"_qs,
                                     u"subformat=twoGbMaxExtentFlat"_qs, raw, disk}));
        swapped = world.path(u"win95-f001.vmdk"_qs);
        QVERIFY(QFile::exists(swapped));
    } else {
        disk = makeContainer(world.root(), u"qcow2"_qs, false);
        swapped = disk;
    }
    QVERIFY(!disk.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"other"_qs)));
    const QString otherRaw = makeRaw(world.path(u"other/other.raw"_qs));
    QVERIFY(!otherRaw.isEmpty());
    const QString evil = world.path(u"evil.qcow2"_qs);
    QString other = otherRaw;
    if (swap == u"data-file") {
        // Its clusters mapped onto the other disk, which then holds a Windows 95 volume too.
        const QString source = makeRaw(world.path(u"other/source.raw"_qs));
        QVERIFY(!source.isEmpty());
        QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, u"-o"_qs,
                                     u"data_file=%1,data_file_raw=on"_qs.arg(otherRaw), source, evil}));
    } else if (swap == u"extent") {
        QVERIFY(QFile::link(otherRaw, evil));
    } else {
        other = world.path(u"other/other.qcow2"_qs);
        QVERIFY(run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, otherRaw, other}));
        QVERIFY(QFile::link(other, evil));
    }
    const QString real = QStandardPaths::findExecutable(u"qemu-storage-daemon"_qs);
    QVERIFY(!real.isEmpty());
    QVERIFY(QDir().mkpath(world.path(u"tools"_qs)));
    const QString vetted = swapped + u".vetted"_qs;
    // Once: the first export is the one swapped under.
    world.write(u"tools/qemu-storage-daemon"_qs,
                QStringLiteral("#!/bin/sh\nif [ ! -e '%2' ]; then mv '%1' '%2' && mv '%3' '%1'; fi\n"
                               "exec '%4' \"$@\"\n")
                    .arg(swapped, vetted, evil, real)
                    .toUtf8());
    QVERIFY(QFile::setPermissions(world.path(u"tools/qemu-storage-daemon"_qs),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(world.path(u"tools"_qs)) + ':' + path);
    const auto pathBack = qScopeGuard([&] { qputenv("PATH", path); });
    const QByteArray otherBefore = digest(other);
    const QByteArray otherRawBefore = digest(otherRaw);
    world.mapDriveTo(u'C', disk);

    QString why;
    const bool written = world.files().writeFile(u"C:\\LOGO.SYS"_qs, newLogo(0), &why);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(vetted), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(disk), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(daemonsFor(swapped), 0, 10000);
    QVERIFY2(QFile::exists(vetted), "the stand-in did not swap the disk");
    // A VMDK's extents are opened by their names, which QEMU resolves beside the descriptor:
    // an extent that leads elsewhere by then is seen before anything is written.
    if (swap == u"extent")
        QVERIFY2(!written && why.contains(otherRaw), qPrintable(why));
    QCOMPARE(digest(other), otherBefore);
    QCOMPARE(digest(otherRaw), otherRawBefore);
    // What was written went to the disk that was vetted.
    if (written && swap != u"extent")
        QCOMPARE(get(rawOf(vetted), LogoPaths[0]), newLogo(0));
}

QTEST_GUILESS_MAIN(TestHeldContainers)
#include "tst_held_containers.moc"

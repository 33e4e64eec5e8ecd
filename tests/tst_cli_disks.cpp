// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/ContainerWorld.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

// zephlogo-cli on disk images and emulators' containers, written through mtools and QEMU.
// (Disks that others build on: tst_cli_bases.)
class TestCliDisks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void imageDrive();
    // Qt Test runs a slot once for each row that the slot of the same name with _data adds, so the
    // two names must change together, and the columns must match the QFETCH lines in name and
    // type.
    void imageNotWritable_data();
    void imageNotWritable();
    void containers_data();
    void containers();
    void givenDisk_data();
    void givenDisk();
    void disksLookedAt_data();
    void disksLookedAt();
    void writtenOutBeforeRenamed();
};
// The four commands work on one image and each starts from the state the last one left, so their
// order matters: restore at the end can only bring back the old logo if random, run in between,
// has left the backups of the first install alone.
void TestCliDisks::imageDrive()
{
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());

    const Result install = cli(w, {u"install"_qs, u"2"_qs, u"--json"_qs});
    QCOMPARE(install.exit, 0);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(disk::get(image, disk::LogoPaths[k]), data(2, k));
        // The backups are read from the fixture's own files, not from the image, and must hold
        // what the disk held before the install.
        QCOMPARE(w.read(Backups[k]), old(k));
    }

    const Result status = cli(w, {u"status"_qs, u"--json"_qs});
    QCOMPARE(status.exit, 0);
    const QJsonArray logos = status.json.value(u"logos"_qs).toArray();
    for (int k = 0; k < 3; ++k)
        QCOMPARE(logos[k].toObject().value(u"entry"_qs).toObject().value(u"number"_qs).toInt(), 2);
    QVERIFY(status.json.value(u"backups"_qs).toArray()[0].toObject().value(u"own"_qs).toBool());

    // The seed makes the choice repeatable, but the test doesn't count on which entry it gives:
    // the number is read from the JSON and only has to differ from 2, the entry just installed.
    const Result random =
        cli(w, {u"random"_qs, u"--exclude-current"_qs, u"--json"_qs}, {u"ZEPHLOGO_CLI_SEED=9"_qs});
    QCOMPARE(random.exit, 0);
    const int entry = random.json.value(u"entry"_qs).toObject().value(u"number"_qs).toInt();
    QVERIFY(entry != 2);
    QCOMPARE(disk::get(image, disk::LogoPaths[0]), data(entry, 0));

    const Result restore = cli(w, {u"restore"_qs, u"startup"_qs});
    QCOMPARE(restore.exit, 0);
    QCOMPARE(disk::get(image, disk::LogoPaths[0]), old(0));
}

void TestCliDisks::disksLookedAt_data()
{
    QTest::addColumn<QStringList>("args");
    // Whether the log of the shims must exist after the run.
    QTest::addColumn<bool>("looks");
    QTest::newRow("list: the catalogue only") << QStringList{u"list"_qs} << false;
    QTest::newRow("status") << QStringList{u"status"_qs} << true;
}

// A command that shows only the catalogue starts no tool on the disk: no export of a container,
// which would keep an emulator from its disk meanwhile.
void TestCliDisks::disksLookedAt()
{
    QFETCH(QStringList, args);
    QFETCH(bool, looks);
    Fixture w;
    makeWorld(w);
    QVERIFY(!makeDisk(w).isEmpty());
    // Nothing creates this file but a shim's append, so its mere existence tells that one of the
    // tools was started.
    const QString log = w.path(u"tools.log"_qs);
    QDir().mkpath(w.path(u"shims"_qs));
    for (const QString& tool : {u"qemu-img"_qs, u"mdir"_qs, u"mcopy"_qs, u"minfo"_qs, u"mattrib"_qs}) {
        // Looked up in the test's own PATH, which has no shims in it, and written into the script
        // as a full path: a bare name would find the shim again and run it without end.
        const QString real = QStandardPaths::findExecutable(tool);
        QVERIFY2(!real.isEmpty(), qPrintable(tool + u" is not installed"_qs));
        QFile shim(w.path(u"shims/"_qs + tool));
        QVERIFY(shim.open(QIODevice::WriteOnly));
        shim.write("#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(log) + "'\nexec '" +
                   QFile::encodeName(real) + "' \"$@\"\n");
        shim.close();
        // Without the execute bit the search of PATH would pass over the shim to the real tool,
        // and the log would stay missing even when the disk was looked at.
        QVERIFY(shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const Result r =
        cli(w, args, {u"PATH="_qs + w.path(u"shims"_qs) + u':' + QString::fromLocal8Bit(qgetenv("PATH"))});
    QCOMPARE(r.exit, 0);
    QCOMPARE(QFile::exists(log), looks);
}

void TestCliDisks::imageNotWritable_data()
{
    QTest::addColumn<QStringList>("args");
    // One of held, held-backups or wiped. The test asks whether the value starts with held, so
    // held-backups gets the process that keeps the image open as well as backups of its own.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("says");
    const QStringList install = {u"install"_qs, u"3"_qs};
    QTest::newRow("install, open for writing") << install << u"held"_qs << u"in use by another program"_qs;
    QTest::newRow("random, open for writing")
        << QStringList{u"random"_qs, u"--exclude-current"_qs, u"--quiet"_qs} << u"held"_qs
        << u"in use by another program"_qs;
    QTest::newRow("restore, open for writing")
        << QStringList{u"restore"_qs} << u"held-backups"_qs << u"in use by another program"_qs;
    QTest::newRow("install, boot sector wiped") << install << u"wiped"_qs << u"not ready"_qs;
    QTest::newRow("rotate install, open for writing")
        << QStringList{u"rotate"_qs, u"install"_qs} << u"held"_qs << u"in use by another program"_qs;
    QTest::newRow("rotate remove, open for writing")
        << QStringList{u"rotate"_qs, u"remove"_qs} << u"held"_qs << u"in use by another program"_qs;
}

void TestCliDisks::imageNotWritable()
{
    QFETCH(QStringList, args);
    QFETCH(QString, damage);
    QFETCH(QString, says);
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());
    // Restore needs something to bring back. Entry 1's logos serve as backups, so a write that
    // slipped through would change the image and show in the snapshot.
    if (damage == u"held-backups") {
        for (int k = 0; k < 3; ++k)
            w.write(Backups[k], data(1, k));
    }
    QProcess holder;
    if (damage.startsWith(u"held")) {
        // The shell opens the image for reading and writing as descriptor 3, then becomes sleep by
        // exec. The descriptor stays open in the same process, so killing the holder frees the
        // image and leaves no child behind.
        holder.start(u"bash"_qs,
                     {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; exec sleep infinity"_qs, u"holder"_qs, image});
        // Without this wait the command could run before the image is open and find it free.
        QVERIFY(holder.waitForReadyRead(10000));
    } else {
        // Only the first 512 bytes of the volume are overwritten. The file closes at the end of
        // this block, so the bytes are out before the snapshot and the run.
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(disk::PartitionStart));
        f.write(QByteArray(512, '\xAB'));
    }
    // Taken after the damage and the added backups, so that a difference later can only come from
    // the command.
    const auto before = snapshot(w);

    const Result r = cli(w, args);
    // In the wiped row no process was started, and both calls do nothing.
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(r.exit, 1);
    QCOMPARE(r.errLines.size(), 1);
    QVERIFY2(r.errLines.first().contains(says), qPrintable(r.errLines.first()));
    if (damage.startsWith(u"held"))
        QVERIFY(r.errLines.first().contains(QFileInfo(image).canonicalFilePath()));
    QVERIFY(r.errLines.first().contains(u"nothing was written"_qs));
    QCOMPARE(snapshot(w), before); // no backup taken either
}

void TestCliDisks::containers_data()
{
    // The shared rows must fill the columns format and overlay, which the test fetches.
    containers::addFormatRows();
}

void TestCliDisks::containers()
{
    // The emulators' disk files: install, random and restore write them through QEMU, and the
    // disk is free for an emulator the moment zephlogo-cli has ended.
    QFETCH(QString, format);
    QFETCH(bool, overlay);
    Fixture w;
    makeWorld(w);
    const QString raw = makeDisk(w);
    QVERIFY(!raw.isEmpty());
    const QString container = w.path(u"vms/win95.disk"_qs); // named as no format
    const QString base = w.path(u"vms/base/win95.qcow2"_qs);
    QVERIFY(QDir().mkpath(w.path(u"vms/base"_qs)));
    // The overlay starts out empty over a qcow2 base that holds the whole disk. Writes belong in
    // the overlay alone, which the comparison of the base at the end checks.
    if (overlay) {
        QVERIFY(disk::run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, base}));
        // A relative base, as an overlay kept beside its base's folder has.
        QVERIFY(disk::run(u"qemu-img"_qs, {u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs,
                                           u"base/win95.qcow2"_qs, u"-F"_qs, u"qcow2"_qs, container}));
    } else {
        QStringList args{u"convert"_qs, u"-O"_qs, format};
        // Without force_size QEMU rounds the size of a vpc image to a disk geometry, and the
        // container could differ in size from the raw disk.
        if (format == u"vpc")
            args << u"-o"_qs << u"subformat=dynamic,force_size=on"_qs;
        QVERIFY(disk::run(u"qemu-img"_qs, args << raw << container));
    }
    // With the raw disk gone and C: mapped to the container, the commands below have only the
    // container to work on.
    QVERIFY(QFile::remove(raw));
    w.mapDriveTo(u'C', container);
    const QByteArray baseBefore = overlay ? w.read(u"vms/base/win95.qcow2"_qs) : QByteArray();
    // Right after each run: no daemon or mount is left, and QEMU takes the disk for writing.
    const auto freeAtOnce = [&] {
        // A failed check leaves only the lambda, by a bare return, so the lambda must return
        // nothing; the test goes on but counts as failed.
        QCOMPARE(disk::daemonsFor(container), 0);
        QCOMPARE(disk::exportMounts(), 0);
        QVERIFY(disk::run(u"qemu-io"_qs, {u"-c"_qs, u"quit"_qs, container})); // opens it for writing
    };
    // The container is read anew at each call, so a check sees what the latest command left.
    const auto logo = [&](int kind) { return disk::get(disk::rawOf(container), disk::LogoPaths[kind]); };

    const Result install = cli(w, {u"install"_qs, u"2"_qs, u"--json"_qs});
    QCOMPARE(install.exit, 0);
    freeAtOnce();
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(logo(k), data(2, k));
        QCOMPARE(w.read(Backups[k]), old(k));
    }
    const Result random =
        cli(w, {u"random"_qs, u"--exclude-current"_qs, u"--json"_qs}, {u"ZEPHLOGO_CLI_SEED=5"_qs});
    QCOMPARE(random.exit, 0);
    freeAtOnce();
    const int entry = random.json.value(u"entry"_qs).toObject().value(u"number"_qs).toInt();
    QVERIFY(entry != 2);
    QCOMPARE(logo(0), data(entry, 0));
    const Result restore = cli(w, {u"restore"_qs});
    QCOMPARE(restore.exit, 0);
    freeAtOnce();
    for (int k = 0; k < 3; ++k)
        QCOMPARE(logo(k), old(k));
    const Result status = cli(w, {u"status"_qs, u"--json"_qs});
    // A missing reason reads as an empty string too, so this holds whether the key is left out or
    // empty.
    QCOMPARE(status.json.value(u"boot_drive_reason"_qs).toString(), QString());
    if (overlay)
        QCOMPARE(w.read(u"vms/base/win95.qcow2"_qs), baseBefore);
    QVERIFY(QFile::remove(container + u".check"_qs));
}

void TestCliDisks::givenDisk_data()
{
    QTest::addColumn<QString>("machine");
    QTest::newRow("DOS/V, C: given, no drive map") << u"dosv"_qs;
    QTest::newRow("PC-98, A: given beside the drive map") << u"pc98"_qs;
}

void TestCliDisks::givenDisk()
{
    // --disk FILE stands in for the drive map's entry for this run, named from where the
    // command was given.
    QFETCH(QString, machine);
    Fixture w;
    makeWorld(w);
    const QString raw = makeDisk(w);
    QVERIFY(!raw.isEmpty());
    QStringList args{u"install"_qs, u"2"_qs, u"--disk"_qs, u"win95.img"_qs};
    int expected = 2;
    bool pc98 = false;
    if (machine == u"dosv") {
        // Without the drive map, --disk is all that can lead the command to the image.
        QVERIFY(QDir(w.dosdevices()).removeRecursively());
    } else {
        pc98 = true;
        // Here Windows is on A:, so cntl.ini, the disk's MSDOS.SYS and --drive must all name that
        // letter.
        w.write(u"prog/cntl.ini"_qs, "2\r\n2\r\n99\r\n\"A\"\r\n\"A:\\WINDOWS\"\r\n");
        QVERIFY(disk::put(raw, u"/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=A:\\WINDOWS\r\n"));
        args << u"--drive"_qs << u"a"_qs;
        expected = 3;
        // The entry number must stay the second argument: this turns install 2 into install 3.
        args[1] = QString::number(expected);
    }
    const Result r = cli(w, args);
    QCOMPARE(r.exit, 0);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(disk::get(raw, disk::LogoPaths[k]), data(expected, k, pc98));
    // What the drive map names is left as it was.
    QCOMPARE(w.read(Installed[0]), old(0));
}

// On a raw disk each logo's data are written out before the rename that gives them its name:
// a power cut between the two leaves the old logo, never the name on clusters not yet written.
void TestCliDisks::writtenOutBeforeRenamed()
{
    if (QStandardPaths::findExecutable(u"strace"_qs).isEmpty())
        QSKIP("no strace to see the order of the writes");
#if defined(__SANITIZE_ADDRESS__)
    // The leak check needs ptrace itself, and a process can have only one tracer.
    QSKIP("the leak check of a sanitized build cannot run under strace");
#endif
    Fixture w;
    makeWorld(w);
    const QString image = makeDisk(w);
    QVERIFY(!image.isEmpty());
    const QString log = w.path(u"strace.log"_qs);
    // Here strace is the program run, so the command line of zephlogo-cli is spelled out in full.
    // The option -f is needed because mcopy and mren run as child processes.
    const Result r =
        cli(w,
            {u"-f"_qs, u"-qq"_qs, u"-e"_qs, u"trace=execve,fdatasync,fsync"_qs, u"-o"_qs, log,
             QStringLiteral(ZEPHLOGO_CLI), u"--program-dir"_qs, w.programDir(), u"install"_qs, u"2"_qs},
            {}, u"strace"_qs);
    QCOMPARE(r.exit, 0);
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    int renames = 0;
    bool writtenOut = false; // since the last copy onto or off the disk
    // The log is read in order: mcopy clears the flag, a sync sets it, and mren demands it. So
    // mcopy, fdatasync, mren passes, while mcopy, mren fails. A rename doesn't clear the flag, so
    // three copies, one sync and three renames would pass too.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.contains("execve(\"") && line.contains("/mcopy\""))
            writtenOut = false;
        if (line.contains("fdatasync(") || line.contains("fsync("))
            writtenOut = true;
        if (line.contains("execve(\"") && line.contains("/mren\"")) {
            ++renames;
            QVERIFY2(writtenOut, qPrintable(u"rename "_qs + QString::number(renames)));
        }
    }
    // Without this count a log that shows no rename at all would pass the loop above.
    QCOMPARE(renames, 3);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(disk::get(image, disk::LogoPaths[k]), data(2, k));
}

QTEST_MAIN(TestCliDisks)
#include "tst_cli_disks.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "hostfs/diskfile/DiskImage.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"
#include "support/ImageWorld.h"

#include "hostfs/process/OffThread.h"
#include "hostfs/process/ToolRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// FAT volumes inside disk images, written through mtools: finding the volume, the Windows tree
// on it, installing and restoring, space, attributes, locks, broken images and names.
class TestImages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locate_data();
    void locate();
    void windowsTreeOnAnImage();
    void leftoversOfKilledRunsGoAtTheFirstDisk();
    void installRestoreDelete();
    void driveMapChangedMeanwhile_data();
    void driveMapChangedMeanwhile();
    void fullImageSaysHowMuchSpace();
    void attributes();
    void folders();
    void lockedImageIsNotWritten_data();
    void lockedImageIsNotWritten();
    void brokenImagesAreNotReady_data();
    void brokenImagesAreNotReady();
    void volumeLargerThanItsPartition();
    void pathWithMtoolsSeparator();
    void namesThatMtoolsTakesForPatterns_data();
    void namesThatMtoolsTakesForPatterns();
    void japaneseNames();
};

using namespace images;

void TestImages::locate_data()
{
    QTest::addColumn<QString>("kind");
    // A byte offset from the start of the image, not a sector number.
    QTest::addColumn<qint64>("offset"); // -1: not an image we use
    QTest::newRow("raw disk with an MBR") << u"raw"_qs << PartitionStart;
    // A fixed VHD keeps the disk's sectors as they are and puts its footer at the end, so the
    // volume starts where it does in a raw image.
    QTest::newRow("fixed VHD") << u"vhd"_qs << PartitionStart;
    QTest::newRow("floppy") << u"floppy"_qs << qint64(0);
    QTest::newRow("FAT32 partition (OSR2)") << u"fat32"_qs << PartitionStart;
    // Sector 40960 is byte 20971520. The first partition holds a FAT volume too, but the active
    // one must win.
    QTest::newRow("second partition active") << u"two"_qs << qint64(40960 * 512);
    QTest::newRow("random bytes") << u"random"_qs << qint64(-1);
    QTest::newRow("text file") << u"text"_qs << qint64(-1);
    QTest::newRow("table past the end") << u"truncated"_qs << qint64(-1);
}

// Builds one image per kind with the system's tools, then asks for the volume twice: directly
// through locateVolume and through a mapped drive, which must come to the same verdict.
void TestImages::locate()
{
    QFETCH(QString, kind);
    QFETCH(qint64, offset);
    Fixture world;
    QString image;
    if (kind == u"raw" || kind == u"truncated") {
        image = makeDisk(world.root());
        if (kind == u"truncated")
            QVERIFY(QFile(image).resize(8 << 20));
    } else if (kind == u"vhd") {
        image = makeDisk(world.root(), true);
    } else if (kind == u"fat32") {
        image = world.path(u"osr2.img"_qs);
        QFile f(image);
        // Sized and closed before sfdisk opens it, since the partition table has to fit the final
        // length.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(40 << 20));
        f.close();
        QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image}, "start=2048, type=c, bootable\n"));
        // One sector per cluster keeps this small volume a true FAT32. The 39 MiB after the first
        // megabyte are 79872 sectors, which leaves more than the 65525 clusters FAT32 needs; two
        // sectors per cluster would give only about half as many.
        QVERIFY(
            run(u"mkfs.fat"_qs, {u"-F"_qs, u"32"_qs, u"-s"_qs, u"1"_qs, u"--offset"_qs, u"2048"_qs, image}));
    } else if (kind == u"floppy") {
        image = world.path(u"floppy.ima"_qs);
        // 1440 blocks of 1 KiB and no partition table, so the volume starts at byte 0.
        QVERIFY(run(u"mkfs.fat"_qs, {u"-C"_qs, image, u"1440"_qs}));
    } else if (kind == u"two") {
        image = world.path(u"two.img"_qs);
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
        f.close();
        QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image},
                    "start=2048, size=38912, type=6\nstart=40960, type=6, bootable\n"));
        // mkfs.fat counts its size in 1 KiB blocks: the 38912 sectors of the first partition are
        // 19456 blocks. Without the count the volume would run on into the second partition at
        // sector 40960.
        QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"2048"_qs, image, u"19456"_qs}));
        QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"40960"_qs, image}));
    } else if (kind == u"random") {
        QByteArray bytes(1 << 20, '\0');
        // Computed rather than drawn at random, so every run tests the same bytes.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) ^ (i >> 3));
        world.write(u"random.img"_qs, bytes);
        image = world.path(u"random.img"_qs);
    } else {
        // 11 bytes a hundred times make 1100, enough to fill a whole 512-byte sector with text
        // that is no boot sector.
        world.write(u"notes.txt"_qs, QByteArray("not a disk\n").repeated(100));
        image = world.path(u"notes.txt"_qs);
    }
    QVERIFY(!image.isEmpty());
    const std::optional<ImageLocation> location = locateVolume(image);
    // No location is turned into -1, the value the table uses for images that must be refused.
    QCOMPARE(location ? location->offset : -1, offset);
    world.mapDriveTo(u'C', image);
    QCOMPARE(world.files().drives().isReady(u'C'), offset >= 0);
}

void TestImages::windowsTreeOnAnImage()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);
    QVERIFY(world.files().canOpen(u"C:\\windows\\logow.sys"_qs));
    QVERIFY(!world.files().canOpen(u"C:\\WINDOWS"_qs));
    QCOMPARE(
        centreColour(QImage::fromData(world.files().readFile(u"c:\\logo.sys"_qs).value_or(QByteArray()))),
        QColor(Qt::red));
    // openDirectory hands back the caller's spelling, while subdirectories below returns the name
    // as the disk has it.
    QCOMPARE(world.files().openDirectory(u"C:\\windows"_qs).value(), u"C:\\windows"_qs);
    QCOMPARE(world.files().subdirectories(u"C:\\"_qs), QStringList{u"WINDOWS"_qs});
    // The drive's label is the name of the image file.
    QCOMPARE(world.files().drives().label(u'C'), u"disk.img"_qs);
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::leftoversOfKilledRunsGoAtTheFirstDisk()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    const QString temp = world.path(u"tmp"_qs);
    QVERIFY(QDir().mkpath(temp));
    const TemporaryFolder inFixture(temp);
    // A child that ends at once supplies a process number that belonged to a real process and is
    // no longer in use. _exit keeps it from running the test program's own exit handlers.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    // The wait that follows matters: until it is reaped, the child remains as a zombie and its
    // number still counts as existing.
    QVERIFY(gone > 0);
    ::waitpid(gone, nullptr, 0);
    const QString ours = QStringLiteral("zephlogo-mtools-%1-").arg(::getpid());
    const QStringList dead = {QStringLiteral("zephlogo-mtools-%1-AbC123").arg(gone),
                              QStringLiteral("zephlogo-qemu-%1-XyZ789").arg(gone)};
    // One folder carries the number of this live process, the other a dead number but a prefix
    // that is not cleaned up. Both must survive.
    const QStringList kept = {ours + u"Live01"_qs, QStringLiteral("zephlogo-notes-%1-Other1").arg(gone)};
    for (const QString& name : dead + kept)
        world.write(u"tmp/"_qs + name + u"/mtoolsrc"_qs, "drive");
    const auto left = [&] {
        // Sorted by name, because the last comparison expects "mtools" before "notes".
        QStringList names = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // This run's own configuration while the disk is open.
        names.removeIf([&](const QString& name) { return name.startsWith(ours) && name != kept[0]; });
        return names;
    };

    // Opening the program looks at no temporary folder; the first disk it opens does.
    world.mapDriveTo(u'C', image);
    // Two dead folders and two kept ones: mapping the drive has removed nothing yet.
    QCOMPARE(left().size(), 4);
    // Looking for Windows means reading the image, and this first access triggers the clean-up.
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);
    QCOMPARE(left(), (QStringList{kept[0], kept[1]}));
}

void TestImages::driveMapChangedMeanwhile_data()
{
    QTest::addColumn<bool>("renamed");
    QTest::newRow("the drive's link now leads to another disk") << false;
    QTest::newRow("another disk renamed onto the drive's file") << true;
}

// A drive keeps its volume while it names the same file; once it names another, what is
// written goes to that one and nothing more to the first.
void TestImages::driveMapChangedMeanwhile()
{
    QFETCH(bool, renamed);
    Fixture world;
    const QString first = makeDisk(world.root());
    const QString second = world.path(u"second.img"_qs);
    // Both disks start out identical, so the colour of LOGO.SYS alone tells which one a write
    // reached.
    QVERIFY(QFile::copy(first, second));
    const QString mapped = world.path(u"mapped.img"_qs);
    QVERIFY(QFile::rename(first, mapped));
    world.mapDriveTo(u'C', mapped);
    // This first write makes the drive take up its volume; the switch that follows must not leave
    // it attached to the old one.
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::yellow)));
    QCOMPARE(get(mapped, u"/LOGO.SYS"_qs), bmp(Qt::yellow));
    const QString kept = world.path(u"first.img"_qs);
    // Here the drive's link and path stay the same and only the file behind them changes, so
    // comparing paths would not notice it. In the other case the link itself is replaced. Either
    // way the first disk ends up as first.img.
    if (renamed) {
        QVERIFY(QFile::rename(mapped, kept));
        QVERIFY(QFile::rename(second, mapped));
    } else {
        QVERIFY(QFile::rename(mapped, kept));
        QFile::remove(world.dosdevices() + u"/c:"_qs);
        world.mapDriveTo(u'C', second);
    }
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::cyan)));
    QCOMPARE(get(renamed ? mapped : second, u"/LOGO.SYS"_qs), bmp(Qt::cyan));
    // Still yellow: the cyan write did not go to the disk that the drive named before.
    QCOMPARE(get(kept, u"/LOGO.SYS"_qs), bmp(Qt::yellow));
    QVERIFY(fsckClean(kept, PartitionStart));
}

void TestImages::installRestoreDelete()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    // InstallLogos and installedLogoPath are given neither drive nor Windows folder; they depend
    // on this shared state, so it must be set before either is called.
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    world.write(u"prog/datav01.dat"_qs, bmp(Qt::yellow));
    world.write(u"prog/datwv01.dat"_qs, bmp(Qt::cyan));
    world.write(u"prog/datsv01.dat"_qs, bmp(Qt::magenta));

    QList<int> failed;
    // The callback collects the logos that failed, so an empty list means that all of them went
    // through.
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::yellow));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::cyan));
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::magenta));
    // The disk's former logos, red and green, have been saved in the program directory.
    QCOMPARE(world.read(u"prog/logo.sys"_qs), bmp(Qt::red));
    QCOMPARE(world.read(u"prog/logow.sys"_qs), bmp(Qt::green));
    QVERIFY(fsckClean(image, PartitionStart));

    // Restore a backup into the image, then delete a logo there.
    QVERIFY(world.files().copyFile(u"logow.sys"_qs, installedLogoPath(ShuttingDownLogo)));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QVERIFY(world.files().removeFile(u"C:\\logo.sys"_qs));
    QVERIFY(!world.files().canOpen(u"C:\\logo.sys"_qs));
    QVERIFY(
        !world.files().copyFile(u"C:\\WINDOWS\\logos.sys"_qs, u"c:\\windows\\LOGOS.SYS"_qs)); // onto itself
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::magenta));
    QVERIFY(fsckClean(image, PartitionStart));
    // No temporary file is left where Windows looks for logos.
    QProcess dir;
    // -a lists hidden files too, so a hidden leftover would be seen, and -b prints bare paths that
    // can be compared as they are.
    dir.start(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS"_qs});
    dir.waitForFinished();
    // Without trimming, the final newline would add an empty name to the list.
    QByteArrayList names = dir.readAllStandardOutput().trimmed().split('\n');
    // A FAT directory keeps its entries by slot, and the replacements may have moved them, so the
    // order is not fixed.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (QByteArrayList{"::/WINDOWS/LOGOS.SYS", "::/WINDOWS/LOGOW.SYS"}));
}

namespace {
// What mdir counts free on the image's volume.
qint64 freeOn(const QString& image)
{
    QProcess dir;
    dir.start(u"mdir"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/"_qs});
    dir.waitForFinished();
    // mdir groups digits with blanks: "16 543 744 bytes free" is captured with its blanks, which
    // are removed before conversion to 16543744. Without a match the result is -1, which the
    // callers' checks for a positive number reject.
    const QRegularExpressionMatch m =
        QRegularExpression(u"([0-9 ]+) bytes free"_qs).match(QString::fromUtf8(dir.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).remove(u' ').toLongLong() : -1;
}

QByteArray fileDigest(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}
} // namespace

void TestImages::fullImageSaysHowMuchSpace()
{
    // As on a folder drive: a disk image without room for the new file says how much it
    // needs and has, and nothing is written. Room left by an earlier write is counted again.
    Fixture world;
    const QString image = makeDisk(world.root(), false, 32);
    world.mapDriveTo(u'C', image);
    const QByteArray logo(129078, 'n');
    const qint64 free = freeOn(image);
    QVERIFY(free > 0);
    // Leaves room for one and a half logos: 3 * 129078 / 2 is 193617 bytes. The first write uses
    // up 129078, so about 64539 remain, too little for a second.
    QVERIFY(put(image, u"/FILLER"_qs, QByteArray(free - 3 * logo.size() / 2, 'f')));
    QString why;
    // Fits, and changes the free space; the next write must work from the new count and not from
    // one taken earlier.
    QVERIFY2(world.files().writeFile(u"C:\\NEW.SYS"_qs, logo, &why), qPrintable(why));
    const qint64 left = freeOn(image);
    QVERIFY(left > 0 && left < logo.size());
    const QByteArray before = fileDigest(image);

    QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, logo, &why));
    QVERIFY2(why.contains(u"空き容量"_qs), qPrintable(why));
    // The free space is rounded down to whole KB.
    QVERIFY2(why.contains(QStringLiteral("（空きは %1 KB）").arg(left / 1024)), qPrintable(why));
    // 129078 bytes are a little over 126 KB, so the need is rounded up; either 127 or 128 is
    // accepted.
    QVERIFY2(why.contains(u"127 KB"_qs) || why.contains(u"128 KB"_qs), qPrintable(why));
    // The digest covers the whole image, so not even a directory entry or a FAT sector may have
    // changed.
    QCOMPARE(fileDigest(image), before);
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::attributes()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+r"_qs, u"::/WINDOWS/LOGOS.SYS"_qs}));
    // A name of the form ZL, six characters and .TMP is taken for a leftover of an interrupted
    // write; the next write to the disk removes it.
    QVERIFY(put(image, u"/ZL123456.TMP"_qs, "left by a killed write"));
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY(get(image, u"/ZL123456.TMP"_qs).isEmpty()); // cleared
    QProcess attrib;
    attrib.start(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/LOGO.SYS"_qs});
    attrib.waitForFinished();
    // The path printed after the flags has an S of its own in LOGO.SYS, so only the first 12
    // characters may be searched.
    const QByteArray flags = attrib.readAllStandardOutput().left(12);
    // Replacing the file's contents must carry its hidden and system flags over to the new file.
    QVERIFY2(flags.contains('H') && flags.contains('S'), flags.constData());

    // Read-only blocks both replacing and removing, while hidden and system above did not stop a
    // write.
    QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::white)));
    QVERIFY(!world.files().removeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs));
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::blue));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::folders()
{
    // mmd and mrd: a folder made, found again, refused over a file, removed only when empty;
    // the listings known before stay true throughout.
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    HostFileSystem& fs = world.files();
    QVERIFY(fs.canOpen(u"C:\\LOGO.SYS"_qs)); // the root listed, and kept
    QString why;
    QCOMPARE(fs.makeDirectory(u"C:\\ZEPHLOGO"_qs, &why), CreateResult::Created);
    // The root was listed before the folder existed, so this fails if the kept listing is not
    // updated by makeDirectory.
    QVERIFY(fs.openDirectory(u"C:\\ZEPHLOGO"_qs));
    QCOMPARE(fs.makeDirectory(u"C:\\zephlogo"_qs), CreateResult::Existed);
    QCOMPARE(fs.makeDirectory(u"C:\\LOGO.SYS"_qs, &why), CreateResult::Failed);
    QVERIFY2(why.contains(u"LOGO.SYS"_qs), qPrintable(why));
    QVERIFY(fs.writeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs, "@REM"));
    // Read with mtools directly from the image, so it proves the data is on the disk and not
    // merely in a kept listing.
    QCOMPARE(get(image, u"/ZEPHLOGO/NEXT.BAT"_qs), QByteArray("@REM"));
    why.clear();
    QVERIFY(!fs.removeDirectory(u"C:\\ZEPHLOGO"_qs, &why));
    QVERIFY2(why.contains(u"空ではありません"_qs), qPrintable(why));
    QVERIFY(fs.removeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs));
    QVERIFY(fs.removeDirectory(u"C:\\ZEPHLOGO"_qs, &why));
    QVERIFY(!fs.openDirectory(u"C:\\ZEPHLOGO"_qs));
    QCOMPARE(fs.makeDirectory(u"C:\\ZEPHLOGO"_qs), CreateResult::Created); // and again
    // The new folder has the name of the removed one and must not show NEXT.BAT from the old
    // listing.
    QVERIFY(fs.listFiles(u"C:\\ZEPHLOGO\\*"_qs).isEmpty());
    QVERIFY(fs.removeDirectory(u"C:\\ZEPHLOGO"_qs));
    QVERIFY(!fs.removeDirectory(u"C:\\WINDOWS\\LOGOW.SYS"_qs));
    QVERIFY(fsckClean(image, PartitionStart));

    // These flags are set behind the program's back, which the listings held by fs cannot know;
    // hence the second fixture below.
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+r"_qs, u"::/WINDOWS/LOGOS.SYS"_qs}));
    Fixture again; // a new look at the disk
    again.mapDriveTo(u'C', image);
    // The first member is read-only: +h +s gives false, true, true, and +r alone gives true,
    // false, false.
    QCOMPARE(again.files().attributes(u"C:\\LOGO.SYS"_qs), (DosAttributes{false, true, true}));
    QCOMPARE(again.files().attributes(u"C:\\WINDOWS\\LOGOS.SYS"_qs), (DosAttributes{true, false, false}));
    QCOMPARE(again.files().attributes(u"C:\\WINDOWS\\LOGOW.SYS"_qs), (DosAttributes{}));
    QVERIFY(!again.files().attributes(u"C:\\NONE.SYS"_qs));
    const std::optional<FileSystem::Space> space = again.files().freeSpace(u'C');
    QVERIFY(space);
    QCOMPARE(space->freeBytes, freeOn(image));
    QVERIFY(space->clusterBytes >= 512);
}

void TestImages::lockedImageIsNotWritten_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("locked") << u"ofd"_qs;
    QTest::newRow("locked by fcntl") << u"fcntl"_qs;
    QTest::newRow("locked by flock") << u"flock"_qs;
    QTest::newRow("open for writing by another process") << u"writer"_qs;
    QTest::newRow("read-only file") << u"read-only"_qs;
}

// One holder per row takes the image in its own way. The write and the removal must then be
// refused with the disk unchanged, reads must go on, and the same fixture must be able to write
// once the holder is gone.
void TestImages::lockedImageIsNotWritten()
{
    QFETCH(QString, holder);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QProcess other;
    if (holder == u"writer") {
        // Opens the image for reading and writing without any lock. "ready" is printed only once
        // it is open, and exec turns the shell into sleep, which keeps descriptor 3 and the
        // process number, so that killing it closes the file. The word "holder" fills $0 and the
        // image becomes $1.
        other.start(u"bash"_qs,
                    {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; exec sleep infinity"_qs, u"holder"_qs, image});
    }
    pid_t locker = -1;
    if (holder == u"fcntl") {
        // Another process's classic POSIX lock on one byte, as some emulators take.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        // Encoded before the fork, so the child needs nothing but plain system calls.
        const QByteArray name = QFile::encodeName(image);
        // Classic POSIX locks belong to a process and never conflict with its own, so this one has
        // to be taken by another process.
        locker = ::fork();
        if (locker == 0) {
            const int fd = ::open(name.constData(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // Only byte 100 is locked: a probe of the first byte alone would miss it.
            lock.l_start = 100;
            lock.l_len = 1;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            // The lock disappears when its process ends, so the child waits here until it is
            // killed.
            for (;;)
                ::pause();
        }
        char ok = 0;
        // Blocks until the child has reported, so the lock is in place before the test goes on;
        // '0' means that it could not be taken.
        QVERIFY(::read(ready[0], &ok, 1) == 1 && ok == '1');
        ::close(ready[0]);
        ::close(ready[1]);
    } else if (holder == u"flock") {
        // The mildest holder: open for reading only, with a shared lock. It still has to keep the
        // program from writing.
        other.start(u"bash"_qs, {u"-c"_qs, u"exec 3<\"$1\"; flock -s 3; echo ready; exec sleep infinity"_qs,
                                 u"holder"_qs, image});
    }
    // Runs for the two bash holders only, and waits for their "ready".
    if (other.state() != QProcess::NotRunning)
        QVERIFY(other.waitForReadyRead(10000));
    int fd = -1;
    // An open file description lock belongs to the descriptor and conflicts even inside one
    // process, so no child is needed here.
    if (holder == u"ofd") {
        fd = ::open(QFile::encodeName(image).constData(), O_RDWR);
        // Zeroing the structure is required: F_OFD_SETLK fails unless l_pid is 0.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 1;
        QVERIFY(::fcntl(fd, F_OFD_SETLK, &lock) == 0);
    }
    // Nobody holds the image in this row; its mode alone must stop the write, so holderOf is
    // checked for the other rows only.
    if (holder == u"read-only")
        QVERIFY(QFile::setPermissions(image, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else
        QVERIFY(holderOf(image).kind != DiskHolder::Kind::Nobody);
    // The temporary file of a write that the holder may have under way is not ours to tidy.
    if (holder == u"ofd")
        QVERIFY(put(image, u"/ZLLIVE01.TMP"_qs, "another write's new data"));
    QString why;
    // The refusal has to name the image, which tells the user which file is in use.
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why));
    QVERIFY(why.contains(image));
    QVERIFY(!world.files().removeFile(u"C:\\LOGO.SYS"_qs));
    if (holder == u"ofd")
        QCOMPARE(get(image, u"/ZLLIVE01.TMP"_qs), QByteArray("another write's new data"));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::red));
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value_or(QByteArray()), bmp(Qt::red)); // reads go on
    if (fd >= 0)
        ::close(fd);
    if (locker > 0) {
        ::kill(locker, SIGKILL);
        ::waitpid(locker, nullptr, 0);
    }
    // Does nothing in the rows that started no process.
    other.kill();
    other.waitForFinished();
    // Gives the read-only row its write permission back; the other rows have released their
    // holders by now.
    QVERIFY(QFile::setPermissions(image, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(holderOf(image).kind, DiskHolder::Kind::Nobody);
    // The same fixture writes again, so the earlier refusal was not remembered.
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::brokenImagesAreNotReady_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("boot sector wiped") << u"wipe"_qs;
    QTest::newRow("cut short") << u"truncate"_qs;
}

void TestImages::brokenImagesAreNotReady()
{
    QFETCH(QString, damage);
    Fixture world;
    const QString image = makeDisk(world.root());
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    if (damage == u"wipe") {
        // Only the volume's boot sector is overwritten. The partition table still points at it, so
        // the table by itself must not be enough to accept the disk.
        f.seek(PartitionStart);
        f.write(QByteArray(512, '\xAB'));
    } else {
        // The boot sector stays whole, but the file ends 4096 bytes after the volume begins, far
        // short of the size it states.
        f.resize(PartitionStart + 4096);
    }
    f.close();
    // Taken after the damage, so the last comparison shows that the refused write left every byte
    // alone.
    const QByteArray before = world.read(u"disk.img"_qs);
    world.mapDriveTo(u'C', image);
    QVERIFY(!world.files().drives().isReady(u'C'));
    QVERIFY(!world.files().canOpen(u"C:\\LOGO.SYS"_qs));
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.read(u"disk.img"_qs), before);
}

void TestImages::volumeLargerThanItsPartition()
{
    // A 40 MB volume in a 20 MB entry, with a second partition after it.
    Fixture world;
    const QString image = world.path(u"over.img"_qs);
    QFile f(image);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
    f.close();
    // The first entry covers sectors 2048 to 43007, which is 40960 sectors or 20 MiB, and the
    // second starts right behind it.
    QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image},
                "start=2048, size=40960, type=6, bootable\nstart=43008, type=6\n"));
    // The same number in another unit: 40960 blocks of 1 KiB are 81920 sectors. The volume
    // therefore ends at sector 83968, far inside the second partition.
    QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"2048"_qs, image, u"40960"_qs}));
    QVERIFY(put(image, u"/LOGO.SYS"_qs, bmp(Qt::red)));
    const QByteArray before = world.read(u"over.img"_qs);
    // Writing to such a volume could overwrite the neighbouring partition, so it is refused
    // although mtools can use it.
    QVERIFY(!locateVolume(image));
    world.mapDriveTo(u'C', image);
    QVERIFY(!world.files().drives().isReady(u'C'));
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.read(u"over.img"_qs), before);
}

void TestImages::pathWithMtoolsSeparator()
{
    // mtools reads "FILE@@OFFSET" up to the first "@@": this path would name "backup".
    Fixture world;
    QVERIFY(QDir(world.root()).mkdir(u"backup@@0"_qs));
    const QString image = makeDisk(world.root());
    const QString inFolder = world.path(u"backup@@0/disk.img"_qs);
    QVERIFY(QFile::rename(image, inFolder));
    const QByteArray decoy = QByteArray(1 << 20, '\0');
    // The file that a path cut at the first "@@" would reach; it must come through unchanged.
    world.write(u"backup"_qs, decoy);
    world.mapDriveTo(u'C', inFolder);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value_or(QByteArray()), bmp(Qt::white));
    QCOMPARE(world.read(u"backup"_qs), decoy);
    // The test's own helpers also hand mtools a path with an offset, so they check a copy under a
    // plain name.
    QVERIFY(QFile::copy(inFolder, image));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::namesThatMtoolsTakesForPatterns_data()
{
    // Files in the root beside LOGO.SYS, and what a note among them says.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("a long name with brackets, as Windows allows")
        << QStringList{u"/read[me].txt"_qs} << QByteArray();
    QTest::newRow("a replacement's name of none of ours, with brackets")
        << QStringList{u"/ZLAAAAAA.NEW [1].TXT"_qs, u"/[1].TXT"_qs} << QByteArray();
    // A FAT name cannot contain * or ?, so such a note names no file that could be put back.
    // Passed on to mtools, * would match everything in the folder.
    QTest::newRow("an old file whose note names a pattern")
        << QStringList{u"/ZLSSSSSS.OLD"_qs, u"/ZLSSSSSS.JNL"_qs} << QByteArray("*");
    QTest::newRow("an old file whose note names a name with a question mark")
        << QStringList{u"/ZLQQQQQQ.OLD"_qs, u"/ZLQQQQQQ.JNL"_qs} << QByteArray("LOGO?.SYS");
}

void TestImages::namesThatMtoolsTakesForPatterns()
{
    // The start-up logo is written beside them, and they stay as they are.
    QFETCH(QStringList, files);
    QFETCH(QByteArray, note);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    // mtools finds such a name only with its pattern characters escaped.
    const auto escaped = [](QString path) {
        // "/read[me].txt" becomes "/read\[me\].txt". The backslash is not in the list, so those
        // just added are not escaped again.
        for (const QChar c : {u'[', u']', u'*', u'?'})
            path.replace(c, QStringLiteral("\\") + c);
        return path;
    };
    // Files other than notes hold their own name as content, so a mix-up between them would be
    // noticed at the end.
    for (const QString& file : files)
        QVERIFY(put(image, file, file.endsWith(u".JNL"_qs) ? note : file.toUtf8()));
    const QByteArrayList before = namesIn(image, PartitionStart, u"/"_qs);

    QString why;
    // Replacing, removing and making the file anew take different paths through the writing code;
    // none may touch the files beside it.
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY2(world.files().removeFile(u"C:\\LOGO.SYS"_qs, &why), qPrintable(why));
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::gray), &why), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::gray));
    // LOGO.SYS is back after its removal, so the folder must hold the same names as before, with
    // no temporary file added.
    QCOMPARE(namesIn(image, PartitionStart, u"/"_qs), before);
    for (const QString& file : files)
        QCOMPARE(get(image, escaped(file)), file.endsWith(u".JNL"_qs) ? note : file.toUtf8());
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::japaneseNames()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    // A short name in Shift-JIS as Japanese Windows writes it: 日本語 is 93 FA 96 7B 8C EA.
    QVERIFY(run(u"mmd"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS/QQQQQQ"_qs}));
    QVERIFY(put(image, u"/WINDOWS/QQQQQQ/LOGOW.SYS"_qs, bmp(Qt::darkRed)));
    QVERIFY(run(u"mmd"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS/ﾛｺﾞ"_qs}));
    QVERIFY(run(u"mmd"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS/ロゴ集 2026"_qs}));
    {
        // The block closes the file, and so flushes the patched bytes, before the drive is mapped.
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // The search takes in the whole 11-byte name field, six letters and five blanks, and the
        // directory attribute 0x10 after it, so it finds the folder's entry and no chance text.
        const qsizetype entry = bytes.indexOf(QByteArray("QQQQQQ     \x10", 12));
        QVERIFY(entry > 0);
        bytes.replace(entry, 6, QByteArray("\x93\xFA\x96\x7B\x8C\xEA", 6));
        // readAll left the position at the end, hence the seek; the image is then written back
        // over itself at the same length.
        QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
    }
    world.mapDriveTo(u'C', image);
    // Listed by character code, not in order of creation: ロ is U+30ED, 日 is U+65E5 and the
    // half-width ﾛ is U+FF9B.
    QCOMPARE(world.files().subdirectories(u"C:\\WINDOWS"_qs),
             (QStringList{u"ロゴ集 2026"_qs, u"日本語"_qs, u"ﾛｺﾞ"_qs}));
    QCOMPARE(world.files().openDirectory(u"C:\\WINDOWS\\日本語"_qs).value_or(QString()),
             u"C:\\WINDOWS\\日本語"_qs);
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs).value_or(QByteArray()),
             bmp(Qt::darkRed));
    // Writing has to turn the decoded folder name back into what mtools finds on the disk, which
    // reading alone would not prove for a replacement.
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs, bmp(Qt::white)));
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\ロゴ集 2026\\LOGOS.SYS"_qs, bmp(Qt::gray)));
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs).value_or(QByteArray()),
             bmp(Qt::white));
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\ロゴ集 2026\\logos.sys"_qs).value_or(QByteArray()),
             bmp(Qt::gray));
    QVERIFY(fsckClean(image, PartitionStart));
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"

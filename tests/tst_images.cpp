#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "hostfs/DiskImage.h"
#include "support/DiskTools.h"
#include "support/Fixture.h"

#include "hostfs/OffThread.h"
#include "hostfs/ToolRunner.h"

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

class TestImages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locate_data();
    void locate();
    void windowsTreeOnAnImage();
    void leftoversOfKilledRunsGoAtTheFirstDisk();
    void installRestoreDelete();
    void fullImageSaysHowMuchSpace();
    void attributes();
    void folders();
    void lockedImageIsNotWritten_data();
    void lockedImageIsNotWritten();
    void brokenImagesAreNotReady_data();
    void brokenImagesAreNotReady();
    void volumeLargerThanItsPartition();
    void pathWithMtoolsSeparator();
    void everyStepOfAReplaceFails();
    void killedReplaceIsPutBack();
    void namesThatMtoolsTakesForPatterns_data();
    void namesThatMtoolsTakesForPatterns();
    void japaneseNames();
    void hungToolIsAFailure_data();
    void hungToolIsAFailure();
    void workRunsOffTheGuiThread();
    void toolIsNamedOnce_data();
    void toolIsNamedOnce();
    void pc98Disks_data();
    void pc98Disks();
    void brokenPc98Disks_data();
    void brokenPc98Disks();
    void faultsAtEveryStep_data();
    void faultsAtEveryStep();
    void cleanupTestCase();

private:
    int injected_ = 0;
};

using namespace disk;

namespace {
// Points the temporary folder elsewhere while it lives.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString& dir) : old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TemporaryFolder()
    {
        if (old_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

private:
    QByteArray old_;
};

// A 64 MB disk with an MBR and one FAT16 partition holding a small Windows 95 tree.
QString makeDisk(const QString& dir, bool vhd = false, int megabytes = 64)
{
    const QString image = dir + (vhd ? QStringLiteral("/disk.vhd") : QStringLiteral("/disk.img"));
    if (!makeWindowsDisk(image, megabytes, {bmp(Qt::red), bmp(Qt::green), bmp(Qt::blue)}))
        return {};
    if (vhd) {
        QFile v(image);
        if (!v.open(QIODevice::Append))
            return {};
        QByteArray footer(512, '\0');
        footer.replace(0, 8, "conectix");
        v.write(footer);
    }
    return image;
}

QByteArrayList namesIn(const QString& image, qint64 offset, const QString& dir)
{
    QProcess p;
    p.start(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(image, offset), u"::"_qs + dir});
    p.waitForFinished();
    QByteArrayList names;
    for (const QByteArray& line : p.readAllStandardOutput().trimmed().split('\n'))
        names.append(line.mid(line.lastIndexOf('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
}

QString flagsOf(const QString& image, qint64 offset, const QString& path)
{
    QProcess p;
    p.start(u"mattrib"_qs, {u"-i"_qs, at(image, offset), u"::"_qs + path});
    p.waitForFinished();
    return QString::fromLatin1(p.readAllStandardOutput().left(12)).simplified();
}

// A folder of stand-ins for mtools' programs, first on PATH while it lives.
class FakeTools {
public:
    FakeTools() : oldPath_(qgetenv("PATH")) { qputenv("PATH", dir_.path().toUtf8() + ':' + oldPath_); }
    ~FakeTools()
    {
        qputenv("PATH", oldPath_);
        ToolRunner::setTimeoutMs(20000);
    }
    void add(const QString& tool, const QByteArray& script)
    {
        QFile f(dir_.filePath(tool));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script + '\n');
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// A PC-98 disk as Neko Project (HDI) or T98-Next (NHD) keeps it: 8 heads, 17 sectors of 512
// bytes per track; the partition table in the second sector; a FAT volume from cylinder
// `first` to the last one holding a small Windows 95 tree. With `inactiveFirst`, table entry 0
// is an inactive, empty FAT volume on cylinders 1 to first - 1.
struct Pc98 {
    QString image;
    qint64 offset = 0; // of the Windows volume in the file
};
constexpr int Heads = 8, Sectors = 17, CylinderBytes = Heads * Sectors * 512;

QByteArray pc98Entry(bool active, int firstCylinder, int lastCylinder)
{
    QByteArray e(32, '\0');
    e[0] = char(0xA0);                                              // bootable, MS-DOS
    e[1] = char(active ? 0xA1 : 0x21);                              // FAT
    qToLittleEndian<quint16>(quint16(firstCylinder), e.data() + 6); // IPL
    qToLittleEndian<quint16>(quint16(firstCylinder), e.data() + 10);
    e[12] = char(Sectors - 1);
    e[13] = char(Heads - 1);
    qToLittleEndian<quint16>(quint16(lastCylinder), e.data() + 14);
    e.replace(16, 16, QByteArray("MS-DOS 6.20     "));
    return e;
}

QByteArray fatVolume(const QString& dir, int fatBits, int cylinders, qint64 hidden, bool tree)
{
    const QString file = dir + QStringLiteral("/volume.tmp");
    QFile::remove(file);
    QStringList args{u"-C"_qs, u"-F"_qs, QString::number(fatBits), u"-h"_qs, QString::number(hidden)};
    if (fatBits != 12)
        args << u"-s"_qs << u"1"_qs; // enough clusters for FAT16 and FAT32 on a small disk
    args << file << QString::number(qint64(cylinders) * CylinderBytes / 1024);
    if (!run(u"mkfs.fat"_qs, args))
        return {};
    if (tree && (!run(u"mmd"_qs, {u"-i"_qs, file, u"::/WINDOWS"_qs}) ||
                 !put(file, u"/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=A:\\WINDOWS\r\n", 0) ||
                 !put(file, u"/LOGO.SYS"_qs, bmp(Qt::red), 0) ||
                 !put(file, u"/WINDOWS/LOGOW.SYS"_qs, bmp(Qt::green), 0) ||
                 !put(file, u"/WINDOWS/LOGOS.SYS"_qs, bmp(Qt::blue), 0)))
        return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    f.remove();
    return bytes;
}

Pc98 makePc98Disk(const QString& dir, bool nhd, int fatBits, bool inactiveFirst = false)
{
    const int cylinders = fatBits == 32 ? 500 : fatBits == 16 ? 60 : 30;
    const int first = inactiveFirst ? 10 : 1;
    QByteArray header;
    if (nhd) {
        header = QByteArray(512, '\0');
        header.replace(0, 15, QByteArray("T98HDDIMAGE.R0\0", 15));
        header.replace(16, 13, "ZEPHLOGO test");
        qToLittleEndian<quint32>(512, header.data() + 0x110);
        qToLittleEndian<quint32>(cylinders, header.data() + 0x114);
        qToLittleEndian<quint16>(Heads, header.data() + 0x118);
        qToLittleEndian<quint16>(Sectors, header.data() + 0x11A);
        qToLittleEndian<quint16>(512, header.data() + 0x11C);
    } else {
        header = QByteArray(4096, '\0');
        const quint32 words[8] = {0,   0,       4096,  quint32(cylinders * CylinderBytes),
                                  512, Sectors, Heads, quint32(cylinders)};
        for (int i = 0; i < 8; ++i)
            qToLittleEndian<quint32>(words[i], header.data() + 4 * i);
    }
    QByteArray table;
    if (inactiveFirst)
        table += pc98Entry(false, 1, first - 1);
    table += pc98Entry(true, first, cylinders - 1);
    const QByteArray windows =
        fatVolume(dir, fatBits, cylinders - first, qint64(first) * Heads * Sectors, true);
    const QByteArray empty =
        inactiveFirst ? fatVolume(dir, 12, first - 1, Heads * Sectors, false) : QByteArray();
    if (windows.isEmpty() || (inactiveFirst && empty.isEmpty()))
        return {};
    Pc98 disk;
    disk.image = dir + (nhd ? QStringLiteral("/pc98.nhd") : QStringLiteral("/pc98.hdi"));
    disk.offset = header.size() + qint64(first) * CylinderBytes;
    QFile f(disk.image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(header.size() + qint64(cylinders) * CylinderBytes) ||
        f.write(header) != header.size() || !f.seek(header.size() + 512) || f.write(table) != table.size() ||
        !f.seek(disk.offset) || f.write(windows) != windows.size())
        return {};
    if (inactiveFirst && (!f.seek(header.size() + CylinderBytes) || f.write(empty) != empty.size()))
        return {};
    return disk;
}

// fsck.fat -n on the partition, copied out of the image.
bool fsckClean(const QString& image, qint64 offset)
{
    QFile in(image);
    QFile out(image + QStringLiteral(".part"));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(offset))
        return false;
    qint64 left = in.size() - offset - (image.endsWith(QStringLiteral(".vhd")) ? 512 : 0);
    while (left > 0) {
        const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
        out.write(chunk);
        left -= chunk.size();
    }
    out.close();
    const bool clean = run(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), out.fileName()});
    QFile::remove(out.fileName());
    return clean;
}
} // namespace

void TestImages::locate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("offset"); // -1: not an image we use
    QTest::newRow("raw disk with an MBR") << u"raw"_qs << PartitionStart;
    QTest::newRow("fixed VHD") << u"vhd"_qs << PartitionStart;
    QTest::newRow("floppy") << u"floppy"_qs << qint64(0);
    QTest::newRow("FAT32 partition (OSR2)") << u"fat32"_qs << PartitionStart;
    QTest::newRow("second partition active") << u"two"_qs << qint64(40960 * 512);
    QTest::newRow("random bytes") << u"random"_qs << qint64(-1);
    QTest::newRow("text file") << u"text"_qs << qint64(-1);
    QTest::newRow("table past the end") << u"truncated"_qs << qint64(-1);
}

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
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(40 << 20));
        f.close();
        QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image}, "start=2048, type=c, bootable\n"));
        QVERIFY(
            run(u"mkfs.fat"_qs, {u"-F"_qs, u"32"_qs, u"-s"_qs, u"1"_qs, u"--offset"_qs, u"2048"_qs, image}));
    } else if (kind == u"floppy") {
        image = world.path(u"floppy.ima"_qs);
        QVERIFY(run(u"mkfs.fat"_qs, {u"-C"_qs, image, u"1440"_qs}));
    } else if (kind == u"two") {
        image = world.path(u"two.img"_qs);
        QFile f(image);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(64 << 20));
        f.close();
        QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image},
                    "start=2048, size=38912, type=6\nstart=40960, type=6, bootable\n"));
        QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"2048"_qs, image, u"19456"_qs}));
        QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"40960"_qs, image}));
    } else if (kind == u"random") {
        QByteArray bytes(1 << 20, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) ^ (i >> 3));
        world.write(u"random.img"_qs, bytes);
        image = world.path(u"random.img"_qs);
    } else {
        world.write(u"notes.txt"_qs, QByteArray("not a disk\n").repeated(100));
        image = world.path(u"notes.txt"_qs);
    }
    QVERIFY(!image.isEmpty());
    const std::optional<ImageLocation> location = locateVolume(image);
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
    QCOMPARE(world.files().openDirectory(u"C:\\windows"_qs).value(), u"C:\\windows"_qs);
    QCOMPARE(world.files().subdirectories(u"C:\\"_qs), QStringList{u"WINDOWS"_qs});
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
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    QVERIFY(gone > 0);
    ::waitpid(gone, nullptr, 0);
    const QString ours = QStringLiteral("zephlogo-mtools-%1-").arg(::getpid());
    const QStringList dead = {QStringLiteral("zephlogo-mtools-%1-AbC123").arg(gone),
                              QStringLiteral("zephlogo-qemu-%1-XyZ789").arg(gone)};
    const QStringList kept = {ours + u"Live01"_qs, QStringLiteral("zephlogo-notes-%1-Other1").arg(gone)};
    for (const QString& name : dead + kept)
        world.write(u"tmp/"_qs + name + u"/mtoolsrc"_qs, "drive");
    const auto left = [&] {
        QStringList names = QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // This run's own configuration while the disk is open.
        names.removeIf([&](const QString& name) { return name.startsWith(ours) && name != kept[0]; });
        return names;
    };

    // Opening the program looks at no temporary folder; the first disk it opens does.
    world.mapDriveTo(u'C', image);
    QCOMPARE(left().size(), 4);
    QCOMPARE(world.files().windowsDirectory(), u"C:\\WINDOWS"_qs);
    QCOMPARE(left(), (QStringList{kept[0], kept[1]}));
}

void TestImages::installRestoreDelete()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    world.write(u"prog/datav01.dat"_qs, bmp(Qt::yellow));
    world.write(u"prog/datwv01.dat"_qs, bmp(Qt::cyan));
    world.write(u"prog/datsv01.dat"_qs, bmp(Qt::magenta));

    QList<int> failed;
    InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::yellow));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::cyan));
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::magenta));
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
    dir.start(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS"_qs});
    dir.waitForFinished();
    QByteArrayList names = dir.readAllStandardOutput().trimmed().split('\n');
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
    QVERIFY(put(image, u"/FILLER"_qs, QByteArray(free - 3 * logo.size() / 2, 'f')));
    QString why;
    QVERIFY2(world.files().writeFile(u"C:\\NEW.SYS"_qs, logo, &why), qPrintable(why));
    const qint64 left = freeOn(image);
    QVERIFY(left > 0 && left < logo.size());
    const QByteArray before = fileDigest(image);

    QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, logo, &why));
    QVERIFY2(why.contains(u"空き容量"_qs), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("（空きは %1 KB）").arg(left / 1024)), qPrintable(why));
    QVERIFY2(why.contains(u"127 KB"_qs) || why.contains(u"128 KB"_qs), qPrintable(why));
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
    QVERIFY(put(image, u"/ZL123456.TMP"_qs, "left by a killed write"));
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY(get(image, u"/ZL123456.TMP"_qs).isEmpty()); // cleared
    QProcess attrib;
    attrib.start(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/LOGO.SYS"_qs});
    attrib.waitForFinished();
    const QByteArray flags = attrib.readAllStandardOutput().left(12);
    QVERIFY2(flags.contains('H') && flags.contains('S'), flags.constData());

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
    QVERIFY(fs.openDirectory(u"C:\\ZEPHLOGO"_qs));
    QCOMPARE(fs.makeDirectory(u"C:\\zephlogo"_qs), CreateResult::Existed);
    QCOMPARE(fs.makeDirectory(u"C:\\LOGO.SYS"_qs, &why), CreateResult::Failed);
    QVERIFY2(why.contains(u"LOGO.SYS"_qs), qPrintable(why));
    QVERIFY(fs.writeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs, "@REM"));
    QCOMPARE(get(image, u"/ZEPHLOGO/NEXT.BAT"_qs), QByteArray("@REM"));
    why.clear();
    QVERIFY(!fs.removeDirectory(u"C:\\ZEPHLOGO"_qs, &why));
    QVERIFY2(why.contains(u"空ではありません"_qs), qPrintable(why));
    QVERIFY(fs.removeFile(u"C:\\ZEPHLOGO\\NEXT.BAT"_qs));
    QVERIFY(fs.removeDirectory(u"C:\\ZEPHLOGO"_qs, &why));
    QVERIFY(!fs.openDirectory(u"C:\\ZEPHLOGO"_qs));
    QCOMPARE(fs.makeDirectory(u"C:\\ZEPHLOGO"_qs), CreateResult::Created); // and again
    QVERIFY(fs.listFiles(u"C:\\ZEPHLOGO\\*"_qs).isEmpty());
    QVERIFY(fs.removeDirectory(u"C:\\ZEPHLOGO"_qs));
    QVERIFY(!fs.removeDirectory(u"C:\\WINDOWS\\LOGOW.SYS"_qs));
    QVERIFY(fsckClean(image, PartitionStart));

    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+r"_qs, u"::/WINDOWS/LOGOS.SYS"_qs}));
    Fixture again; // a new look at the disk
    again.mapDriveTo(u'C', image);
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

void TestImages::lockedImageIsNotWritten()
{
    QFETCH(QString, holder);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QProcess other;
    if (holder == u"writer") {
        other.start(u"bash"_qs, {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; sleep 30"_qs, u"holder"_qs, image});
    }
    pid_t locker = -1;
    if (holder == u"fcntl") {
        // Another process's classic POSIX lock on one byte, as some emulators take.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const QByteArray name = QFile::encodeName(image);
        locker = ::fork();
        if (locker == 0) {
            const int fd = ::open(name.constData(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 100;
            lock.l_len = 1;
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
    } else if (holder == u"flock") {
        other.start(u"bash"_qs, {u"-c"_qs, u"exec 3<\"$1\"; flock -s 3; echo ready; exec sleep 30"_qs,
                                 u"holder"_qs, image});
    }
    if (other.state() != QProcess::NotRunning)
        QVERIFY(other.waitForReadyRead(10000));
    int fd = -1;
    if (holder == u"ofd") {
        fd = ::open(QFile::encodeName(image).constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 1;
        QVERIFY(::fcntl(fd, F_OFD_SETLK, &lock) == 0);
    }
    if (holder == u"read-only")
        QVERIFY(QFile::setPermissions(image, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else
        QVERIFY(holderOf(image).kind != DiskHolder::Kind::Nobody);
    // The temporary file of a write that the holder may have under way is not ours to tidy.
    if (holder == u"ofd")
        QVERIFY(put(image, u"/ZLLIVE01.TMP"_qs, "another write's new data"));
    QString why;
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
    other.kill();
    other.waitForFinished();
    QVERIFY(QFile::setPermissions(image, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(holderOf(image).kind, DiskHolder::Kind::Nobody);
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
        f.seek(PartitionStart);
        f.write(QByteArray(512, '\xAB'));
    } else {
        f.resize(PartitionStart + 4096);
    }
    f.close();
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
    QVERIFY(run(u"sfdisk"_qs, {u"-q"_qs, image},
                "start=2048, size=40960, type=6, bootable\nstart=43008, type=6\n"));
    QVERIFY(run(u"mkfs.fat"_qs, {u"-F"_qs, u"16"_qs, u"--offset"_qs, u"2048"_qs, image, u"40960"_qs}));
    QVERIFY(put(image, u"/LOGO.SYS"_qs, bmp(Qt::red)));
    const QByteArray before = world.read(u"over.img"_qs);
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
    world.write(u"backup"_qs, decoy);
    world.mapDriveTo(u'C', inFolder);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.files().readFile(u"C:\\LOGO.SYS"_qs).value_or(QByteArray()), bmp(Qt::white));
    QCOMPARE(world.read(u"backup"_qs), decoy);
    QVERIFY(QFile::copy(inFolder, image));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::everyStepOfAReplaceFails()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    const QString path = u"C:\\LOGO.SYS"_qs;
    int steps = 0;
    setFaultInjector([&](FileStep, const QString&) { return ++steps < 0; });
    QVERIFY(world.files().copyFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, path));
    setFaultInjector(nullptr);
    QVERIFY(steps >= 5);
    QByteArray current = bmp(Qt::green);
    const QByteArrayList rootBefore = namesIn(image, PartitionStart, u"/"_qs);
    for (int n = 1; n <= steps; ++n) {
        const QByteArray next = bmp(QColor(n * 10, 0, 0));
        int seen = 0;
        setFaultInjector([&](FileStep, const QString&) { return ++seen == n; });
        QString why;
        const bool written = world.files().writeFile(path, next, &why);
        setFaultInjector(nullptr);
        // Whole, old or new, and hidden and system still.
        const QByteArray now = get(image, u"/LOGO.SYS"_qs);
        QVERIFY2(now == (written ? next : current), qPrintable(QStringLiteral("step %1").arg(n)));
        QVERIFY2(written || !why.isEmpty(), qPrintable(QStringLiteral("step %1").arg(n)));
        QCOMPARE(flagsOf(image, PartitionStart, u"/LOGO.SYS"_qs).remove(u' ').left(3), u"ASH"_qs);
        QVERIFY(fsckClean(image, PartitionStart));
        current = now;
        // Any temporary file left goes with the next write there.
        QVERIFY(world.files().writeFile(path, current));
        QCOMPARE(namesIn(image, PartitionStart, u"/"_qs), rootBefore);
    }
}

void TestImages::killedReplaceIsPutBack()
{
    // A write killed after setting the old file aside: its note names the file.
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QVERIFY(run(u"mren"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS/LOGOW.SYS"_qs,
                             u"::/WINDOWS/ZLK1LLD0.OLD"_qs}));
    QVERIFY(put(image, u"/WINDOWS/ZLK1LLD0.JNL"_qs, "LOGOW.SYS"));
    QVERIFY(put(image, u"/WINDOWS/ZLK1LLD0.TMP"_qs, bmp(Qt::white)));
    QVERIFY(put(image, u"/WINDOWS/ZL000001.TMP"_qs, "new data, killed before its note"));
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::black)));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QCOMPARE(get(image, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::black));
    QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), (QByteArrayList{"LOGOS.SYS", "LOGOW.SYS"}));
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
        for (const QChar c : {u'[', u']', u'*', u'?'})
            path.replace(c, QStringLiteral("\\") + c);
        return path;
    };
    for (const QString& file : files)
        QVERIFY(put(image, file, file.endsWith(u".JNL"_qs) ? note : file.toUtf8()));
    const QByteArrayList before = namesIn(image, PartitionStart, u"/"_qs);

    QString why;
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY2(world.files().removeFile(u"C:\\LOGO.SYS"_qs, &why), qPrintable(why));
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::gray), &why), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::gray));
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
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const qsizetype entry = bytes.indexOf(QByteArray("QQQQQQ     \x10", 12));
        QVERIFY(entry > 0);
        bytes.replace(entry, 6, QByteArray("\x93\xFA\x96\x7B\x8C\xEA", 6));
        QVERIFY(f.seek(0) && f.write(bytes) == bytes.size());
    }
    world.mapDriveTo(u'C', image);
    QCOMPARE(world.files().subdirectories(u"C:\\WINDOWS"_qs),
             (QStringList{u"ロゴ集 2026"_qs, u"日本語"_qs, u"ﾛｺﾞ"_qs}));
    QCOMPARE(world.files().openDirectory(u"C:\\WINDOWS\\日本語"_qs).value_or(QString()),
             u"C:\\WINDOWS\\日本語"_qs);
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs).value_or(QByteArray()),
             bmp(Qt::darkRed));
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs, bmp(Qt::white)));
    QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\ロゴ集 2026\\LOGOS.SYS"_qs, bmp(Qt::gray)));
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\日本語\\LOGOW.SYS"_qs).value_or(QByteArray()),
             bmp(Qt::white));
    QCOMPARE(world.files().readFile(u"C:\\WINDOWS\\ロゴ集 2026\\logos.sys"_qs).value_or(QByteArray()),
             bmp(Qt::gray));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::hungToolIsAFailure_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("listing") << u"mdir"_qs;
    QTest::newRow("copying") << u"mcopy"_qs;
    QTest::newRow("renaming") << u"mren"_qs;
    QTest::newRow("attributes") << u"mattrib"_qs;
}

void TestImages::hungToolIsAFailure()
{
    QFETCH(QString, tool);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"::/LOGO.SYS"_qs}));
    const QByteArray before = world.read(u"disk.img"_qs);
    const QByteArrayList names = namesIn(image, PartitionStart, u"/WINDOWS"_qs);
    {
        FakeTools fake;
        fake.add(tool, "exec sleep 30");
        ToolRunner::setTimeoutMs(1000);
        QString why;
        QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why));
        QVERIFY2(why.contains(image), qPrintable(why));
        // A listing that never came is no answer that the file is absent.
        if (tool != u"mattrib")
            QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOW.SYS"_qs, bmp(Qt::white)));
    }
    if (tool == u"mdir")
        QCOMPARE(world.read(u"disk.img"_qs), before);
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::red));
    QCOMPARE(get(image, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), names);
    QVERIFY(fsckClean(image, PartitionStart));
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
}

void TestImages::workRunsOffTheGuiThread()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    FakeTools fake;
    fake.add(u"mcopy"_qs, "sleep 0.3; exec /usr/bin/mcopy \"$@\"");
    QList<bool> busy;
    OffThread::setBusyHook([&](bool b) { busy.append(b); });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    const int during = ticks;
    OffThread::setBusyHook(nullptr);
    QVERIFY(during > 0); // the event loop went on meanwhile
    QCOMPARE(busy, (QList<bool>{true, false}));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::white));
}

void TestImages::toolIsNamedOnce_data()
{
    // A failing tool's words, which begin with its own name or path.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args"); // @volume: mtools' name of a FAT volume; @missing: no file
    QTest::addColumn<QString>("failure");
    QTest::newRow("mtools") << u"mattrib"_qs << QStringList{u"-i"_qs, u"@volume"_qs, u"::/NOTHERE.SYS"_qs}
                            << u"mattrib: File \"::/NOTHERE.SYS\" not found"_qs;
    QTest::newRow("qemu-img") << u"qemu-img"_qs << QStringList{u"info"_qs, u"@missing"_qs}
                              << u"qemu-img: Could not open '@missing': Could not open '@missing': No such "
                                 u"file or directory"_qs;
}

void TestImages::toolIsNamedOnce()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, failure);
    Fixture world;
    const QString image = makeDisk(world.root());
    const QString missing = world.path(u"missing.img"_qs);
    for (QString& arg : args)
        arg.replace(u"@volume"_qs, at(image, PartitionStart)).replace(u"@missing"_qs, missing);
    failure.replace(u"@missing"_qs, missing);
    const ToolRunner::Result r = ToolRunner::run(program, args, toolEnvironment());
    QVERIFY(r.finished && r.exitCode != 0);
    QCOMPARE(r.failure(), failure);
}

void TestImages::pc98Disks_data()
{
    QTest::addColumn<bool>("nhd");
    QTest::addColumn<int>("fatBits");
    QTest::addColumn<bool>("inactiveFirst");
    QTest::newRow("HDI, FAT16") << false << 16 << false;
    QTest::newRow("NHD, FAT12") << true << 12 << false;
    QTest::newRow("HDI, FAT32") << false << 32 << false;
    QTest::newRow("NHD, an inactive partition first") << true << 16 << true;
}

void TestImages::pc98Disks()
{
    QFETCH(bool, nhd);
    QFETCH(int, fatBits);
    QFETCH(bool, inactiveFirst);
    Fixture world;
    const Pc98 disk = makePc98Disk(world.root(), nhd, fatBits, inactiveFirst);
    QVERIFY(!disk.image.isEmpty());
    QCOMPARE(locateVolume(disk.image).value_or(ImageLocation()).offset, disk.offset);
    // A PC-98 machine boots from A:.
    world.mapDriveTo(u'A', disk.image);
    QCOMPARE(world.files().windowsDirectory(), u"A:\\WINDOWS"_qs);
    shared().MachineType = 2;
    shared().setBootDrive(u"A"_qs);
    shared().WindowsDir = u"A:\\WINDOWS"_qs;
    world.write(u"prog/datan01.dat"_qs, bmp(Qt::yellow));
    world.write(u"prog/datwn01.dat"_qs, bmp(Qt::cyan));
    world.write(u"prog/datsn01.dat"_qs, bmp(Qt::magenta));
    QList<int> failed;
    InstallLogos(u"cntln01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    QCOMPARE(get(disk.image, u"/LOGO.SYS"_qs, disk.offset), bmp(Qt::yellow));
    QCOMPARE(get(disk.image, u"/WINDOWS/LOGOW.SYS"_qs, disk.offset), bmp(Qt::cyan));
    QCOMPARE(get(disk.image, u"/WINDOWS/LOGOS.SYS"_qs, disk.offset), bmp(Qt::magenta));
    QCOMPARE(world.read(u"prog/logo.sys"_qs), bmp(Qt::red));
    // A folder of its own on the PC-98 volume, as a rotation makes and removes it.
    QCOMPARE(world.files().makeDirectory(u"A:\\ZEPHLOGO"_qs), CreateResult::Created);
    QVERIFY(world.files().writeFile(u"A:\\ZEPHLOGO\\NEXT.BAT"_qs, "@REM"));
    QCOMPARE(get(disk.image, u"/ZEPHLOGO/NEXT.BAT"_qs, disk.offset), QByteArray("@REM"));
    QVERIFY(world.files().removeFile(u"A:\\ZEPHLOGO\\NEXT.BAT"_qs));
    QVERIFY(world.files().removeDirectory(u"A:\\ZEPHLOGO"_qs));
    QVERIFY(fsckClean(disk.image, disk.offset));
}

void TestImages::brokenPc98Disks_data()
{
    QTest::addColumn<bool>("nhd");
    QTest::addColumn<QString>("damage");
    QTest::newRow("HDI whose data size disagrees") << false << u"size"_qs;
    QTest::newRow("HDI cut short") << false << u"truncate"_qs;
    QTest::newRow("NHD cut short") << true << u"truncate"_qs;
    QTest::newRow("NHD table past the end") << true << u"table"_qs;
    QTest::newRow("NHD partition without FAT") << true << u"wipe"_qs;
}

void TestImages::brokenPc98Disks()
{
    QFETCH(bool, nhd);
    QFETCH(QString, damage);
    Fixture world;
    const Pc98 disk = makePc98Disk(world.root(), nhd, 12);
    QVERIFY(!disk.image.isEmpty());
    QFile f(disk.image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 header = nhd ? 512 : 4096;
    if (damage == u"size") {
        QVERIFY(f.seek(12));
        QByteArray word(4, '\0');
        qToLittleEndian<quint32>(quint32(f.size() - header + 512), word.data());
        f.write(word);
    } else if (damage == u"truncate") {
        QVERIFY(f.resize(f.size() - CylinderBytes));
    } else if (damage == u"table") {
        QVERIFY(f.seek(header + 512 + 14));
        f.write(QByteArray("\x40\x00", 2));
    } else {
        QVERIFY(f.seek(disk.offset));
        f.write(QByteArray(512, '\0'));
    }
    f.close();
    const QByteArray before = world.read(QFileInfo(disk.image).fileName());
    QVERIFY(!locateVolume(disk.image));
    world.mapDriveTo(u'A', disk.image);
    QVERIFY(!world.files().drives().isReady(u'A'));
    QVERIFY(!world.files().writeFile(u"A:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.read(QFileInfo(disk.image).fileName()), before);
}

void TestImages::faultsAtEveryStep_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("install with backups") << u"install"_qs;
    QTest::newRow("restore a backup into the image") << u"restore"_qs;
    QTest::newRow("delete from the image") << u"delete"_qs;
}

void TestImages::faultsAtEveryStep()
{
    QFETCH(QString, operation);
    const QList<QColor> old = {Qt::red, Qt::green, Qt::blue};
    const QList<QColor> fresh = {Qt::yellow, Qt::cyan, Qt::magenta};
    const QStringList installed = {u"/LOGO.SYS"_qs, u"/WINDOWS/LOGOW.SYS"_qs, u"/WINDOWS/LOGOS.SYS"_qs};
    QTemporaryDir pristineDir;
    const QString pristine = makeDisk(pristineDir.path(), false, 16);
    QVERIFY(!pristine.isEmpty());
    QVERIFY(
        run(u"mattrib"_qs, {u"-i"_qs, at(pristine, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    auto prepare = [&](Fixture& world) {
        const QString image = world.path(u"disk.img"_qs);
        QVERIFY(run(u"cp"_qs, {u"--sparse=always"_qs, pristine, image}));
        world.mapDriveTo(u'C', image);
        shared().MachineType = 1;
        shared().setBootDrive(u"C"_qs);
        shared().WindowsDir = u"C:\\WINDOWS"_qs;
        world.write(u"prog/datav01.dat"_qs, bmp(fresh[0]));
        world.write(u"prog/datwv01.dat"_qs, bmp(fresh[1]));
        world.write(u"prog/datsv01.dat"_qs, bmp(fresh[2]));
        world.write(u"prog/logow.sys"_qs, bmp(Qt::darkGreen)); // a backup to restore
    };
    // What each logo is after the operation, done or not.
    auto expected = [&](int k, bool done) -> QByteArray {
        if (operation == u"install")
            return bmp(done ? fresh[k] : old[k]);
        if (operation == u"restore" && k == 1)
            return bmp(done ? QColor(Qt::darkGreen) : old[k]);
        if (operation == u"delete" && k == 0)
            return done ? QByteArray() : bmp(old[k]);
        return bmp(old[k]);
    };
    auto operate = [&](Fixture& world) {
        if (operation == u"install") {
            QList<int> failed;
            // The shutting-down logo has its backup already (the one restored below).
            InstallLogos(u"cntlv01.dat"_qs, {{true, true, true}, {true, false, false}},
                         [&](int k, const QString&) { failed.append(k); });
            return QList<bool>{!failed.contains(0), !failed.contains(1), !failed.contains(2)};
        }
        if (operation == u"restore") {
            const bool done = world.files().copyFile(u"logow.sys"_qs, installedLogoPath(ShuttingDownLogo));
            return QList<bool>{false, done, false};
        }
        const bool done = world.files().removeFile(installedLogoPath(StartUpLogo));
        return QList<bool>{done, false, false};
    };
    int steps = 0;
    {
        Fixture world;
        prepare(world);
        setFaultInjector([&](FileStep, const QString&) { return ++steps < 0; });
        const QList<bool> done = operate(world);
        setFaultInjector(nullptr);
        QVERIFY(!done.contains(false) || operation != u"install");
    }
    QVERIFY(steps >= 1);
    for (int n = 1; n <= steps; ++n) {
        Fixture world;
        prepare(world);
        const QString image = world.path(u"disk.img"_qs);
        int seen = 0;
        setFaultInjector([&](FileStep, const QString&) { return ++seen == n; });
        const QList<bool> done = operate(world);
        setFaultInjector(nullptr);
        ++injected_;
        const QString where = QStringLiteral("step %1 of %2").arg(n).arg(steps);
        for (int k = 0; k < 3; ++k)
            QVERIFY2(get(image, installed[k]) == expected(k, done[k]), qPrintable(where));
        if (operation == u"install") {
            // A backup is the old logo or absent, never half of it.
            const QByteArray backup = world.read(u"prog/logo.sys"_qs);
            QVERIFY2(backup.isEmpty() || backup == bmp(old[0]), qPrintable(where));
        }
        QVERIFY2(fsckClean(image, PartitionStart), qPrintable(where));
        if (done[0] && operation != u"delete")
            QCOMPARE(flagsOf(image, PartitionStart, u"/LOGO.SYS"_qs).remove(u' ').left(3), u"ASH"_qs);
        // The next write there tidies whatever a failed step left.
        QVERIFY(world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::black)));
        QVERIFY(world.files().writeFile(u"C:\\NOTE.TXT"_qs, "tidy"));
        QCOMPARE(namesIn(image, PartitionStart, u"/WINDOWS"_qs), (QByteArrayList{"LOGOS.SYS", "LOGOW.SYS"}));
        for (const QByteArray& name : namesIn(image, PartitionStart, u"/"_qs))
            QVERIFY2(!name.startsWith("ZL"), name.constData());
    }
}

void TestImages::cleanupTestCase()
{
    std::printf("faults injected: %d\n", injected_);
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"

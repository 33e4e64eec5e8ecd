#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "hostfs/DiskImage.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class TestImages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locate_data();
    void locate();
    void windowsTreeOnAnImage();
    void installRestoreDelete();
    void attributes();
    void lockedImageIsNotWritten_data();
    void lockedImageIsNotWritten();
    void brokenImagesAreNotReady_data();
    void brokenImagesAreNotReady();
};

namespace {
constexpr qint64 PartitionStart = 2048 * 512;

bool run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

QString at(const QString& image, qint64 offset)
{
    return image + QStringLiteral("@@") + QString::number(offset);
}

bool put(const QString& image, qint64 offset, const QString& path, const QByteArray& bytes)
{
    QTemporaryFile f;
    return f.open() && f.write(bytes) == bytes.size() && f.flush() &&
           run(QStringLiteral("mcopy"), {QStringLiteral("-o"), QStringLiteral("-i"), at(image, offset),
                                         f.fileName(), QStringLiteral("::") + path});
}

QByteArray get(const QString& image, qint64 offset, const QString& path)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("mcopy"), {QStringLiteral("-n"), QStringLiteral("-i"), at(image, offset),
                                      QStringLiteral("::") + path, QStringLiteral("-")});
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// A 64 MB disk with an MBR and one FAT16 partition holding a small Windows 95 tree.
QString makeDisk(const QString& dir, bool vhd = false)
{
    const QString image = dir + (vhd ? QStringLiteral("/disk.vhd") : QStringLiteral("/disk.img"));
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(64 << 20))
        return {};
    f.close();
    if (!run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, "start=2048, type=6, bootable\n") ||
        !run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"),
                                          QStringLiteral("--offset"), QStringLiteral("2048"), image}) ||
        !run(QStringLiteral("mmd"),
             {QStringLiteral("-i"), at(image, PartitionStart), QStringLiteral("::/WINDOWS")}) ||
        !put(image, PartitionStart, QStringLiteral("/MSDOS.SYS"), "[Paths]\r\nWinDir=C:\\WINDOWS\r\n") ||
        !put(image, PartitionStart, QStringLiteral("/LOGO.SYS"), bmp(Qt::red)) ||
        !put(image, PartitionStart, QStringLiteral("/WINDOWS/LOGOW.SYS"), bmp(Qt::green)) ||
        !put(image, PartitionStart, QStringLiteral("/WINDOWS/LOGOS.SYS"), bmp(Qt::blue)))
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
    QCOMPARE(get(image, PartitionStart, u"/LOGO.SYS"_qs), bmp(Qt::yellow));
    QCOMPARE(get(image, PartitionStart, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::cyan));
    QCOMPARE(get(image, PartitionStart, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::magenta));
    QCOMPARE(world.read(u"prog/logo.sys"_qs), bmp(Qt::red));
    QCOMPARE(world.read(u"prog/logow.sys"_qs), bmp(Qt::green));
    QVERIFY(fsckClean(image, PartitionStart));

    // Restore a backup into the image, then delete a logo there.
    QVERIFY(world.files().copyFile(u"logow.sys"_qs, installedLogoPath(ShuttingDownLogo)));
    QCOMPARE(get(image, PartitionStart, u"/WINDOWS/LOGOW.SYS"_qs), bmp(Qt::green));
    QVERIFY(world.files().removeFile(u"C:\\logo.sys"_qs));
    QVERIFY(!world.files().canOpen(u"C:\\logo.sys"_qs));
    QVERIFY(
        !world.files().copyFile(u"C:\\WINDOWS\\logos.sys"_qs, u"c:\\windows\\LOGOS.SYS"_qs)); // onto itself
    QCOMPARE(get(image, PartitionStart, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::magenta));
    QVERIFY(fsckClean(image, PartitionStart));
    // No temporary file is left where Windows looks for logos.
    QProcess dir;
    dir.start(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(image, PartitionStart), u"::/WINDOWS"_qs});
    dir.waitForFinished();
    QCOMPARE(dir.readAllStandardOutput().trimmed(),
             QByteArray("::/WINDOWS/LOGOW.SYS\n::/WINDOWS/LOGOS.SYS").trimmed());
}

void TestImages::attributes()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+h"_qs, u"+s"_qs, u"::/LOGO.SYS"_qs}));
    QVERIFY(run(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"+r"_qs, u"::/WINDOWS/LOGOS.SYS"_qs}));
    QVERIFY(put(image, PartitionStart, u"/ZL123456.TMP"_qs, "left by a killed write"));
    QVERIFY(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(get(image, PartitionStart, u"/LOGO.SYS"_qs), bmp(Qt::white));
    QVERIFY(get(image, PartitionStart, u"/ZL123456.TMP"_qs).isEmpty()); // cleared
    QProcess attrib;
    attrib.start(u"mattrib"_qs, {u"-i"_qs, at(image, PartitionStart), u"::/LOGO.SYS"_qs});
    attrib.waitForFinished();
    const QByteArray flags = attrib.readAllStandardOutput().left(12);
    QVERIFY2(flags.contains('H') && flags.contains('S'), flags.constData());

    QVERIFY(!world.files().writeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs, bmp(Qt::white)));
    QVERIFY(!world.files().removeFile(u"C:\\WINDOWS\\LOGOS.SYS"_qs));
    QCOMPARE(get(image, PartitionStart, u"/WINDOWS/LOGOS.SYS"_qs), bmp(Qt::blue));
    QVERIFY(fsckClean(image, PartitionStart));
}

void TestImages::lockedImageIsNotWritten_data()
{
    QTest::addColumn<bool>("byLock");
    QTest::newRow("locked") << true;
    QTest::newRow("open for writing by another process") << false;
}

void TestImages::lockedImageIsNotWritten()
{
    QFETCH(bool, byLock);
    Fixture world;
    const QString image = makeDisk(world.root());
    world.mapDriveTo(u'C', image);
    int fd = -1;
    QProcess holder;
    if (byLock) {
        fd = ::open(QFile::encodeName(image).constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 1;
        QVERIFY(::fcntl(fd, F_OFD_SETLK, &lock) == 0);
    } else {
        holder.start(u"bash"_qs, {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; sleep 30"_qs, u"holder"_qs, image});
        QVERIFY(holder.waitForReadyRead(10000));
    }
    QVERIFY(imageInUseByOthers(image));
    QString why;
    QVERIFY(!world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::white), &why));
    QVERIFY(why.contains(image));
    QVERIFY(!world.files().removeFile(u"C:\\LOGO.SYS"_qs));
    QCOMPARE(get(image, PartitionStart, u"/LOGO.SYS"_qs), bmp(Qt::red));
    if (fd >= 0)
        ::close(fd);
    holder.kill();
    holder.waitForFinished();
    QVERIFY(!imageInUseByOthers(image));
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

QTEST_MAIN(TestImages)
#include "tst_images.moc"

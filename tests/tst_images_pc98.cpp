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

// PC-98 hard disk images (HDI, NHD) with their own partition table, and broken ones.
class TestImagesPc98 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs each _data slot first and then the slot of the same name once per row. A column
    // name there must match its QFETCH, in type too, or the test aborts.
    void pc98Disks_data();
    void pc98Disks();
    void brokenPc98Disks_data();
    void brokenPc98Disks();
};

using namespace images;

void TestImagesPc98::pc98Disks_data()
{
    QTest::addColumn<bool>("nhd");
    QTest::addColumn<int>("fatBits");
    QTest::addColumn<bool>("inactiveFirst");
    QTest::newRow("HDI, FAT16") << false << 16 << false;
    QTest::newRow("NHD, FAT12") << true << 12 << false;
    QTest::newRow("HDI, FAT32") << false << 32 << false;
    // The only row where the wanted volume is not the first partition, so a search that simply
    // takes the first entry gives the wrong offset.
    QTest::newRow("NHD, an inactive partition first") << true << 16 << true;
}

void TestImagesPc98::pc98Disks()
{
    QFETCH(bool, nhd);
    QFETCH(int, fatBits);
    QFETCH(bool, inactiveFirst);
    Fixture world;
    const Pc98 disk = makePc98Disk(world.root(), nhd, fatBits, inactiveFirst);
    QVERIFY(!disk.image.isEmpty());
    // value_or turns a volume that was not found into a default location, so the comparison fails
    // with a message instead of reading an empty optional.
    QCOMPARE(locateVolume(disk.image).value_or(ImageLocation()).offset, disk.offset);
    // A PC-98 machine boots from A:.
    world.mapDriveTo(u'A', disk.image);
    QCOMPARE(world.files().windowsDirectory(), u"A:\\WINDOWS"_qs);
    // InstallLogos is passed no drive or folder, so the machine type, boot drive and Windows
    // folder have to be in the shared state before it is called.
    shared().MachineType = 2;
    shared().setBootDrive(u"A"_qs);
    shared().WindowsDir = u"A:\\WINDOWS"_qs;
    // Three different colours, so two logos written to each other's places would show below.
    world.write(u"prog/datan01.dat"_qs, bmp(Qt::yellow));
    world.write(u"prog/datwn01.dat"_qs, bmp(Qt::cyan));
    world.write(u"prog/datsn01.dat"_qs, bmp(Qt::magenta));
    QList<int> failed;
    InstallLogos(u"cntln01.dat"_qs, {{true, true, true}, {true, true, true}},
                 [&](int k, const QString&) { failed.append(k); });
    QVERIFY(failed.isEmpty());
    // get takes the image path and the volume's offset rather than a drive letter, so the result
    // is checked without the drive mapping under test.
    QCOMPARE(get(disk.image, u"/LOGO.SYS"_qs, disk.offset), bmp(Qt::yellow));
    QCOMPARE(get(disk.image, u"/WINDOWS/LOGOW.SYS"_qs, disk.offset), bmp(Qt::cyan));
    QCOMPARE(get(disk.image, u"/WINDOWS/LOGOS.SYS"_qs, disk.offset), bmp(Qt::magenta));
    // The backup must hold the picture from before the install, red, and not the yellow one that
    // replaced it.
    QCOMPARE(world.read(u"prog/logo.sys"_qs), bmp(Qt::red));
    // A folder of its own on the PC-98 volume, as a rotation makes and removes it.
    QCOMPARE(world.files().makeDirectory(u"A:\\ZEPHLOGO"_qs), CreateResult::Created);
    QVERIFY(world.files().writeFile(u"A:\\ZEPHLOGO\\NEXT.BAT"_qs, "@REM"));
    QCOMPARE(get(disk.image, u"/ZEPHLOGO/NEXT.BAT"_qs, disk.offset), QByteArray("@REM"));
    QVERIFY(world.files().removeFile(u"A:\\ZEPHLOGO\\NEXT.BAT"_qs));
    QVERIFY(world.files().removeDirectory(u"A:\\ZEPHLOGO"_qs));
    // Checked last, so it covers the logos as well as the folder and file made and removed again.
    QVERIFY(fsckClean(disk.image, disk.offset));
}

void TestImagesPc98::brokenPc98Disks_data()
{
    QTest::addColumn<bool>("nhd");
    QTest::addColumn<QString>("damage");
    QTest::newRow("HDI whose data size disagrees") << false << u"size"_qs;
    QTest::newRow("HDI cut short") << false << u"truncate"_qs;
    QTest::newRow("NHD cut short") << true << u"truncate"_qs;
    QTest::newRow("NHD table past the end") << true << u"table"_qs;
    QTest::newRow("NHD partition without FAT") << true << u"wipe"_qs;
}

void TestImagesPc98::brokenPc98Disks()
{
    QFETCH(bool, nhd);
    QFETCH(QString, damage);
    Fixture world;
    const Pc98 disk = makePc98Disk(world.root(), nhd, 12);
    QVERIFY(!disk.image.isEmpty());
    QFile f(disk.image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Length of the header in front of the disk's own data. Positions inside the disk are counted
    // from here.
    const qint64 header = nhd ? 512 : 4096;
    if (damage == u"size") {
        QVERIFY(f.seek(12));
        QByteArray word(4, '\0');
        // Claims one 512-byte sector more than the data that really follows the header.
        qToLittleEndian<quint32>(quint32(f.size() - header + 512), word.data());
        f.write(word);
    } else if (damage == u"truncate") {
        // The header is left alone, so it still describes the longer disk.
        QVERIFY(f.resize(f.size() - CylinderBytes));
    } else if (damage == u"table") {
        // Only an NHD row comes here, so the bytes land at 512 + 512 + 14 = 1038 from the start of
        // the file.
        QVERIFY(f.seek(header + 512 + 14));
        f.write(QByteArray("\x40\x00", 2));
    } else {
        // Clears the first 512 bytes of the volume and leaves the partition table, so the entry
        // still points there but no FAT volume begins at it.
        QVERIFY(f.seek(disk.offset));
        f.write(QByteArray(512, '\0'));
    }
    // QFile buffers writes; closing puts the damage on disk before the file is read again.
    f.close();
    // Taken after the damage: the refused write below must not change a single byte.
    const QByteArray before = world.read(QFileInfo(disk.image).fileName());
    QVERIFY(!locateVolume(disk.image));
    world.mapDriveTo(u'A', disk.image);
    QVERIFY(!world.files().drives().isReady(u'A'));
    QVERIFY(!world.files().writeFile(u"A:\\LOGO.SYS"_qs, bmp(Qt::white)));
    QCOMPARE(world.read(QFileInfo(disk.image).fileName()), before);
}

// The moc output is included below because a class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestImagesPc98)
#include "tst_images_pc98.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/ManyDisks.h"
#include "support/WindowTest.h"
#include "windows/FORM11/Form11.h"
#include "windows/FORM3/Form3.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace manydisks;

// The logo change dialog and the backup window with the drive map pointed at one disk after
// another: each disk's backups are its own and go back onto it only.
class TestWindowsManyDisks : public DialogTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void eachDiskGetsItsOwnBack_data();
    void eachDiskGetsItsOwnBack();
    void unrecordedBackupIsAskedAbout();
    void heldDiskReasonEndsItsSentence_data();
    void heldDiskReasonEndsItsSentence();
};

namespace {
const QStringList Data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};

QByteArray newLogo(int kind)
{
    return bmp(QColor(250, 250, 10 + 40 * kind));
}
} // namespace

void TestWindowsManyDisks::init()
{
    setUpWorld();
    SharedState& s = shared();
    s.MachineType = 1;
    s.setBootDrive(u"C"_qs);
    s.WindowsDir = u"C:\\WINDOWS"_qs;
    s.LogoCount = 1;
    s.LogoFiles[0] = u"cntlv01.dat"_qs;
    s.SelectedLogo = 1;
    world->write(u"prog/cntlv01.dat"_qs, bmp(Qt::red));
    world->write(u"prog/nf.dat"_qs, bmp(Qt::gray));
    for (int k = 0; k < 3; ++k)
        world->write(Data[k], newLogo(k));
}

void TestWindowsManyDisks::cleanup()
{
    tearDownWorld();
}

void TestWindowsManyDisks::eachDiskGetsItsOwnBack_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("count");
    for (const QString& type : {u"folder"_qs, u"raw"_qs, u"qcow2"_qs}) {
        for (int count : {2, 3})
            QTest::newRow(qPrintable(u"%1, %2 disks"_qs.arg(type).arg(count))) << type << count;
    }
}

void TestWindowsManyDisks::eachDiskGetsItsOwnBack()
{
    QFETCH(QString, type);
    QFETCH(int, count);
    QStringList disks;
    for (int i = 0; i < count; ++i) {
        disks.append(makeOne(*world, type, i));
        if (disks.last().isEmpty())
            QFAIL("the disk tools failed to make a disk (see their messages above)");
    }

    // 実 行 on each disk in turn, its backup boxes as the dialog presets them.
    for (int i = 0; i < count; ++i) {
        world->mapDriveTo(u'C', disks[i]);
        Form3* d = open<Form3>();
        for (int k = 0; k < 3; ++k)
            QVERIFY2(d->BK[k]->isChecked(), qPrintable(u"disk %1 kind %2"_qs.arg(i).arg(k)));
        QTest::mouseClick(d->Command1[0], Qt::LeftButton);
        QVERIFY2(boxes->shown.isEmpty(), qPrintable(boxes->shown.value(0).text));
        for (int k = 0; k < 3; ++k)
            QCOMPARE(logoOn(type, disks[i], k), newLogo(k));
    }

    // The backup window shows each disk's own; 回復 puts them back byte for byte.
    for (int i = count - 1; i >= 0; --i) {
        world->mapDriveTo(u'C', disks[i]);
        Form11* d = open<Form11>();
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(centreColour(d->Image1[k]->picture()), centreColour(QImage::fromData(original(i, k))));
            QTest::mouseClick(d->Rest[k], Qt::LeftButton);
        }
        QCOMPARE(boxes->shown.size(), 3); // the three confirmations, nothing more
        boxes->shown.clear();
        for (int k = 0; k < 3; ++k)
            QCOMPARE(logoOn(type, disks[i], k), original(i, k));
        d->close();
    }

    // A window that shows one disk's backups while the drive has become another disk puts
    // nothing there: one box after the confirmation names both disks.
    world->mapDriveTo(u'C', disks[0]);
    Form11* d = open<Form11>();
    world->mapDriveTo(u'C', disks[1]);
    const QByteArray before = logoOn(type, disks[1], 0);
    logos = RecordingLogoView();
    QTest::mouseClick(d->Rest[0], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 2);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(boxes->shown[1].buttons, Buttons::Ok);
    QVERIFY2(boxes->shown[1].text.contains(QFileInfo(disks[0]).canonicalFilePath()) &&
                 boxes->shown[1].text.contains(QFileInfo(disks[1]).canonicalFilePath()),
             qPrintable(boxes->shown[1].text));
    QCOMPARE(logoOn(type, disks[1], 0), before);
    QVERIFY(logos.shown[0].isEmpty());
}

void TestWindowsManyDisks::unrecordedBackupIsAskedAbout()
{
    // A backup from before backups were kept per disk is shown, and restored only when the
    // user says so to one more question.
    const QString a = makeOne(*world, u"folder"_qs, 0);
    world->mapDriveTo(u'C', a);
    world->write(u"prog/logo.sys"_qs, bmp(Qt::blue));
    Form11* d = open<Form11>();
    QVERIFY(d->Rest[0]->isEnabled());
    QCOMPARE(centreColour(d->Image1[0]->picture()), QColor(Qt::blue));
    QVERIFY(d->Image1[0]->toolTip().contains(u"記録が無い"_qs)); // shown as such
    QVERIFY(!d->Rest[1]->isEnabled());
    boxes->answers = {Answer::Ok, Answer::Cancel};
    QTest::mouseClick(d->Rest[0], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 2);
    QCOMPARE(boxes->shown[1].buttons, Buttons::OkCancel);
    QCOMPARE(logoOn(u"folder"_qs, a, 0), original(0, 0));
    boxes->answers = {Answer::Ok, Answer::Ok};
    QTest::mouseClick(d->Rest[0], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 4);
    QCOMPARE(logoOn(u"folder"_qs, a, 0), bmp(Qt::blue));

    // The logo change dialog takes a backup of the disk's own beside it.
    d->close();
    Form3* f = open<Form3>();
    QVERIFY(f->BK[0]->isChecked());
    QTest::mouseClick(f->Command1[0], Qt::LeftButton);
    QCOMPARE(world->read(u"prog/logo.sys"_qs), bmp(Qt::blue));
    QCOMPARE(world->read(u"prog/disks/1/logo.sys"_qs), bmp(Qt::blue));
    QCOMPARE(logoOn(u"folder"_qs, a, 0), newLogo(0));
}

void TestWindowsManyDisks::heldDiskReasonEndsItsSentence_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("named");
    QTest::newRow("a running virtual machine") << u"qemu"_qs << u"先に仮想マシンを終了して下さい"_qs;
    QTest::newRow("another program") << u"writer"_qs << u"先に終了して下さい"_qs;
}

void TestWindowsManyDisks::heldDiskReasonEndsItsSentence()
{
    QFETCH(QString, holder);
    QFETCH(QString, named);
    const QString disk = makeOne(*world, u"qcow2"_qs, 0);
    if (disk.isEmpty())
        QFAIL("the disk tools failed to make a disk (see their messages above)");
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    if (holder == u"qemu") {
        // A machine stopped before its first instruction: its disk open for writing, unlocked.
        other.start(u"qemu-system-i386"_qs,
                    {u"-S"_qs, u"-nodefaults"_qs, u"-display"_qs, u"none"_qs, u"-monitor"_qs, u"stdio"_qs,
                     u"-drive"_qs, u"if=ide,format=qcow2,file.locking=off,file=%1"_qs.arg(disk)});
    } else {
        other.start(u"bash"_qs,
                    {u"-c"_qs, u"exec 3<>\"$1\"; echo ready; exec sleep 60"_qs, u"holder"_qs, disk});
    }
    const auto stop = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    if (!other.waitForStarted(10000) || !other.waitForReadyRead(30000))
        QFAIL(qPrintable(u"the holder did not start: "_qs + QString::fromUtf8(other.readAll())));
    world->mapDriveTo(u'C', disk);

    Form3* d = open<Form3>();
    QTest::mouseClick(d->Command1[0], Qt::LeftButton);
    QVERIFY(boxes->shown.size() >= 2);
    const QString why = boxes->shown[1].text;
    QVERIFY2(why.contains(named), qPrintable(why));
    QVERIFY2(why.endsWith(named + u'。'), qPrintable(why));
    QCOMPARE(logoOn(u"qcow2"_qs, disk, 0), original(0, 0));
}

QTEST_MAIN(TestWindowsManyDisks)
#include "tst_windows_manydisks.moc"

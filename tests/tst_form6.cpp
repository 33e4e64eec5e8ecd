// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM6/Form6.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

class TestForm6 : public DialogTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void opens();
    void probeFailurePutsBack();
    void firstPickFailing();
    void putBackToAnUnreadableDriveCannotLoop();
    void accept_data();
    void accept();
    void cancelKeepsTheAcceptedPick();
    void driveNotOffered();
    void failedWriteIsReported();
};

void TestForm6::init()
{
    setUpWorld();
    world->makeWindows95();
    world->mapDrive(u'D');
    // Listed but unreadable, as its folder is not created; this is the drive whose probe fails. C
    // and D can be read.
    world->mapDriveTo(u'A', world->root() + u"/no-floppy"_qs);
    shared().MachineType = 2;
    shared().ReservedSetting = 99;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
}

void TestForm6::cleanup()
{
    tearDownWorld();
}

void TestForm6::opens()
{
    Form6* d = open<Form6>();
    QCOMPARE(d->windowTitle(), u"起動ﾄﾞﾗｲﾌﾞの変更"_qs);
    QCOMPARE(d->client()->size(), QSize(294, 115));
    QCOMPARE(d->Label1->text(), u"起動ﾄﾞﾗｲﾌﾞを指定して下さい。"_qs);
    QCOMPARE(d->Label3->text(), u"起動ﾄﾞﾗｲﾌﾞ"_qs);
    // On opening the label shows the bare letter from the shared state; after a pick it shows the
    // list's own text, such as "d: [drive_d]".
    QCOMPARE(d->L1->text(), u"C"_qs);
    QCOMPARE(d->Drive1->drive(), QChar(u'C'));
    QCOMPARE(d->lastGoodDrive(), QChar(u'C'));
    QVERIFY(!d->Dir1->isVisible());
    // Selecting the current drive while opening must not bring up a message.
    QVERIFY(boxes->shown.isEmpty());
    QVERIFY(!main->isEnabled());
    QCOMPARE(shared().CurrentForm, 4);
}

void TestForm6::probeFailurePutsBack()
{
    Form6* d = open<Form6>();
    d->Drive1->setDrive(u'D');
    QCOMPARE(d->L1->text(), u"d: [drive_d]"_qs);
    QCOMPARE(shared().BootDrive, u"d"_qs);
    d->Drive1->setDrive(u'A');
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(boxes->shown[0].text, u"デバイスが準備されていません。"_qs);
    QCOMPARE(d->Drive1->drive(), QChar(u'D'));
    QCOMPARE(d->L1->text(), u"d: [drive_d]"_qs);
    QCOMPARE(shared().BootDrive, u"d"_qs);
    d->Drive1->setDrive(u'C');
    QCOMPARE(shared().BootDrive, u"c"_qs);
    QCOMPARE(d->lastGoodDrive(), QChar(u'C'));
}

void TestForm6::firstPickFailing()
{
    // No pick has succeeded yet, so the drive to return to is the one the dialog opened with. The
    // label stays "C" rather than becoming "c: [drive_c]", so the put-back is not treated as a new
    // pick.
    Form6* d = open<Form6>();
    d->Drive1->setDrive(u'A');
    QCOMPARE(d->Drive1->drive(), QChar(u'C'));
    QCOMPARE(d->L1->text(), u"C"_qs);
    QCOMPARE(boxes->shown.size(), 1);
}

void TestForm6::putBackToAnUnreadableDriveCannotLoop()
{
    Form6* d = open<Form6>();
    d->Drive1->setDrive(u'D');
    QVERIFY(QDir(world->driveDir(u'D')).removeRecursively());
    d->Drive1->setDrive(u'A');
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(d->Drive1->drive(), QChar(u'D'));
    QCOMPARE(shared().BootDrive, u"d"_qs);
}

void TestForm6::accept_data()
{
    QTest::addColumn<bool>("logoOnD");
    QTest::addColumn<QString>("picture");
    QTest::newRow("no logo.sys on the new drive") << false << u"default.dat"_qs;
    QTest::newRow("logo.sys on the new drive") << true << u"d:\\logo.sys"_qs;
}

void TestForm6::accept()
{
    QFETCH(bool, logoOnD);
    if (logoOnD)
        world->write(u"prefix/drive_d/LOGO.SYS"_qs, bmp(Qt::red));
    QPointer<Form6> d = open<Form6>();
    d->Drive1->setDrive(u'D');
    QTest::mouseClick(d->Command1, Qt::LeftButton);
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("2\r\n2\r\n99\r\n\"d\"\r\n\"C:\\WINDOWS\"\r\n"));
    QTEST(logos.shown[0], "picture");
    QVERIFY(logos.shown[1].isEmpty() && logos.shown[2].isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
    QVERIFY(main->isEnabled());
}

void TestForm6::cancelKeepsTheAcceptedPick()
{
    QPointer<Form6> d = open<Form6>();
    d->Drive1->setDrive(u'D');
    QTest::mouseClick(d->Command2, Qt::LeftButton);
    QVERIFY(!world->exists(u"prog/cntl.ini"_qs));
    QVERIFY(logos.shown[0].isEmpty());
    QCOMPARE(shared().BootDrive, u"d"_qs);
    QVERIFY(main->isEnabled());
}

void TestForm6::driveNotOffered()
{
    // Q: is not mapped, so the list has no entry to select and its drive is null. The stored
    // letter still shows in the label, and accepting without a pick writes "Q" back unchanged.
    shared().setBootDrive(u"Q"_qs);
    Form6* d = open<Form6>();
    QCOMPARE(d->L1->text(), u"Q"_qs);
    QVERIFY(d->Drive1->drive().isNull());
    QVERIFY(boxes->shown.isEmpty());
    QTest::mouseClick(d->Command1, Qt::LeftButton);
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("2\r\n2\r\n99\r\n\"Q\"\r\n\"C:\\WINDOWS\"\r\n"));
}

void TestForm6::failedWriteIsReported()
{
    world->write(u"prog/cntl.ini"_qs, "old");
    QFile::setPermissions(world->path(u"prog/cntl.ini"_qs), QFile::ReadOwner);
    QPointer<Form6> d = open<Form6>();
    QTest::mouseClick(d->Command1, Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("old"));
    // The dialog closes even though the save failed; the message is the only sign, and the old
    // file is kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
}

QTEST_MAIN(TestForm6)
#include "tst_form6.moc"

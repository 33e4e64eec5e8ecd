// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "ui/Toolkit.h"
#include "windows/FORM4/Form4.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

// Exercises the setup dialog that asks for the kind of machine and, for one kind, the boot drive.
// Option1 gives a short form and Option2 a taller one with a drive box; Command2 writes cntl.ini,
// then calls the function passed to the constructor, which would open the main window, while
// Command4 and the close box end the program. The tests count both exits, in mainOpened and in
// RecordingEnd, without a main window. Fixture, boxes and recorder are created anew for each test
// and must outlive the dialog.
class TestForm4 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void opensInTheDosVState();
    void switchesStates();
    void driveNotReadyPutsBack();
    void putBackToAnUnreadableDriveCannotLoop();
    void finish_data();
    void finish();
    void cancelEnds();
    void closeBoxEnds();
    void failedWriteIsReported();

private:
    Form4* open();
    std::unique_ptr<Fixture> world;
    std::unique_ptr<ScriptedBoxes> boxes;
    std::unique_ptr<RecordingEnd> end;
    int mainOpened = 0;
};

void TestForm4::init()
{
    world = std::make_unique<Fixture>();
    boxes = std::make_unique<ScriptedBoxes>();
    end = std::make_unique<RecordingEnd>();
    // All test functions run on one object, so the count has to be reset each time.
    mainOpened = 0;
    world->makeWindows95();
    world->mapDrive(u'D');
    // Nothing creates this directory, so A: is listed as a drive but cannot be read.
    world->mapDriveTo(u'A', world->root() + u"/no-floppy"_qs);
}

void TestForm4::cleanup()
{
    // Windows go first: closing this dialog calls the end recorder, which must still exist then.
    // The world goes last.
    closeAllWindows();
    end.reset();
    boxes.reset();
    world.reset();
}

Form4* TestForm4::open()
{
    // The callback only counts. It captures this, which is fine as cleanup() closes the dialog
    // while the test object lives.
    auto* dialog = new Form4([this] { ++mainOpened; });
    dialog->show();
    return dialog;
}

void TestForm4::opensInTheDosVState()
{
    // A value other than 0, so that the check below proves that opening the dialog sets it.
    shared().CurrentForm = 5;
    Form4* d = open();
    QCOMPARE(d->windowTitle(), u"環境設定"_qs);
    QCOMPARE(d->client()->size(), QSize(twips(5100), twips(1785)));
    QVERIFY(d->Option1->isChecked());
    QVERIFY(!d->Drive1->isVisible() && !d->Text1->isVisible() && !d->Label2->isVisible());
    QVERIFY(!d->Dir1->isVisible());
    QCOMPARE(d->Label1->text(), u"お使いのパソコンを指定して下さい。"_qs);
    QCOMPARE(d->Option2->text(), u"NEC PC98ｼﾘｰｽﾞ"_qs);
    QCOMPARE(d->Command2->text(), u"完　了"_qs);
    QCOMPARE(d->Command4->text(), u"中　止"_qs);
    QCOMPARE(shared().CurrentForm, 0);
    QCOMPARE(shared().MachineType, 1);
    // These are the starting values, and they reach cntl.ini unless the user changes them. Text1
    // stays empty although the boot drive is already A.
    QCOMPARE(shared().BootDrive, u"A"_qs);
    QCOMPARE(shared().ReservedSetting, 99);
    QCOMPARE(shared().WindowsDir, u"C:\\WINDOWS"_qs);
    QVERIFY(d->Text1->text().isEmpty());
    // A:, C: and D: from the fixture, so index 1 is C:.
    QCOMPARE(d->Drive1->count(), 3);
    QCOMPARE(d->Drive1->itemText(1), u"c: [drive_c]"_qs);
}

void TestForm4::switchesStates()
{
    Form4* d = open();
    const QRect before = d->geometry();
    QTest::mouseClick(d->Option2, Qt::LeftButton);
    QCOMPARE(shared().MachineType, 2);
    // 3045 - 405 = 2640 twips, the height checked again after the resize below. The form grows
    // downwards: its width and top edge stay.
    QCOMPARE(d->client()->height(), twips(3045 - 405));
    QCOMPARE(d->width(), before.width());
    QCOMPARE(d->geometry().y(), before.y());
    QVERIFY(d->Drive1->isVisible() && d->Text1->isVisible() && d->Label2->isVisible());
    // The locked size has to follow the switch, or the resize below would snap back to the short
    // form.
    QCOMPARE(d->storedSize(), d->size());
    d->resize(d->size() + QSize(10, 10));
    QCOMPARE(d->client()->height(), twips(2640));

    QTest::mouseClick(d->Option1, Qt::LeftButton);
    QCOMPARE(shared().MachineType, 1);
    QCOMPARE(d->client()->height(), twips(1785));
    QVERIFY(!d->Drive1->isVisible());
}

void TestForm4::driveNotReadyPutsBack()
{
    Form4* d = open();
    QTest::mouseClick(d->Option2, Qt::LeftButton);
    const QChar before = d->Drive1->drive();
    d->Drive1->setDrive(u'D');
    // The shared state and the text hold the drive letter in lower case, while drive() returns a
    // capital.
    QCOMPARE(shared().BootDrive, u"d"_qs);
    QCOMPARE(d->Text1->text(), u"d"_qs);
    // Makes sure that picking D: really was a change.
    QVERIFY(before != u'D');

    d->Drive1->setDrive(u'A');
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(boxes->shown[0].text, u"デバイスが準備されていません。"_qs);
    // The box returns to the last drive that could be read, D:, and the shared state keeps its
    // value.
    QCOMPARE(d->Drive1->drive(), QChar(u'D'));
    QCOMPARE(shared().BootDrive, u"d"_qs);
    QCOMPARE(d->Text1->text(), u"d"_qs);

    d->Drive1->setDrive(u'C'); // the next good pick is taken as usual
    QCOMPARE(shared().BootDrive, u"c"_qs);
    QCOMPARE(d->lastGoodDrive(), QChar(u'C'));
}

void TestForm4::putBackToAnUnreadableDriveCannotLoop()
{
    Form4* d = open();
    QTest::mouseClick(d->Option2, Qt::LeftButton);
    d->Drive1->setDrive(u'D');
    // D: was good when picked and is gone now, so the drive to fall back to cannot be read either.
    // There must still be a single box: putting the drive back must not start another round of
    // checking and reporting.
    QVERIFY(QDir(world->driveDir(u'D')).removeRecursively());
    d->Drive1->setDrive(u'A');
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(d->Drive1->drive(), QChar(u'D'));
    QCOMPARE(shared().BootDrive, u"d"_qs);
}

void TestForm4::finish_data()
{
    QTest::addColumn<bool>("pc98");
    QTest::addColumn<QChar>("pick");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("DOS/V") << false << QChar() << QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    // The drive picked in the other state is dropped: with Option1 the file says "C", whatever was
    // chosen before.
    QTest::newRow("DOS/V after a PC-98 pick")
        << false << QChar(u'D') << QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    // Without a pick the starting value "A" is written; after a pick it is the lower-case letter,
    // as in the next row.
    QTest::newRow("PC-98 without a pick")
        << true << QChar() << QByteArray("2\r\n2\r\n99\r\n\"A\"\r\n\"C:\\WINDOWS\"\r\n");
    QTest::newRow("PC-98 on D:") << true << QChar(u'D')
                                 << QByteArray("2\r\n2\r\n99\r\n\"d\"\r\n\"C:\\WINDOWS\"\r\n");
}

void TestForm4::finish()
{
    QFETCH(bool, pc98);
    QFETCH(QChar, pick);
    QPointer<Form4> d = open();
    if (!pick.isNull()) {
        // The drive box is visible in this state only, so the pick is made here before the final
        // machine type is chosen below.
        QTest::mouseClick(d->Option2, Qt::LeftButton);
        d->Drive1->setDrive(pick);
    }
    QTest::mouseClick(pc98 ? d->Option2 : d->Option1, Qt::LeftButton);
    QTest::mouseClick(d->Command2, Qt::LeftButton);
    QTEST(world->read(u"prog/cntl.ini"_qs), "bytes");
    QCOMPARE(mainOpened, 1);
    // Finishing leads to the main window and must not end the program as well.
    QCOMPARE(end->calls, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
}

void TestForm4::cancelEnds()
{
    Form4* d = open();
    QTest::mouseClick(d->Command4, Qt::LeftButton);
    QCOMPARE(end->calls, 1);
    QCOMPARE(mainOpened, 0);
    QVERIFY(!world->exists(u"prog/cntl.ini"_qs));
}

void TestForm4::closeBoxEnds()
{
    Form4* d = open();
    d->close();
    // The close box counts as cancelling: the program ends once and no settings file is left.
    QCOMPARE(end->calls, 1);
    QVERIFY(!world->exists(u"prog/cntl.ini"_qs));
}

void TestForm4::failedWriteIsReported()
{
    world->write(u"prog/cntl.ini"_qs, "3\r\n");
    // Saving must fail here without damaging the old content.
    QFile::setPermissions(world->path(u"prog/cntl.ini"_qs), QFile::ReadOwner);
    Form4* d = open();
    QTest::mouseClick(d->Command2, Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("3\r\n"));
    QCOMPARE(mainOpened, 1); // the program goes on for this run
}

QTEST_MAIN(TestForm4)
#include "tst_form4.moc"

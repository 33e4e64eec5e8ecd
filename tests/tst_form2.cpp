// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM2/Form2.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <algorithm>

// Exercises the dialog that changes the directory where Windows is looked for. A folder opened in
// Dir1 is copied to Text1; Command1 then stores it in the shared WindowsDir, writes cntl.ini and
// has the main window reload, Command2 leaves without doing so, and Command3 goes back to the
// Windows directory. The tests open folders through activate() and read the outcome from the
// shared state, cntl.ini, logos.shown and the recorded boxes. Drives and folders come from the
// fixture's directory tree, which init() lays out before the dialog opens.
class TestForm2 : public DialogTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void opens();
    void warningIsNotCut();
    void onlyAnOpenedFolderCounts();
    void cancel();
    void backToTheWindowsDirectory();
    void failedWriteKeepsTheDialogOpen();
    void driveNotReady();
    void vanishedDirectory_data();
    void vanishedDirectory();
    void manyFolders();
    void folderVanishesWhileOpen();

private:
    void activate(Form2* d, const QString& name);
};

void TestForm2::init()
{
    setUpWorld();
    world->makeWindows95();
    // A folder name in half-width katakana makes sure that names outside ASCII survive the way
    // from disk to list and back.
    QDir().mkpath(world->driveDir(u'C') + u"/WINDOWS/ｼｽﾃﾑ"_qs);
    // Each directory gets a different logo, so a reload can be told by slot: logow.sys in slot 1
    // for WIN98, logos.sys in slot 2 for WINDOWS.
    world->write(u"prefix/drive_c/WIN98/logow.sys"_qs, bmp(Qt::red));
    world->write(u"prefix/drive_c/WINDOWS/logos.sys"_qs, bmp(Qt::red));
    // The directory behind A: is not created, which makes the drive one that is not ready.
    world->mapDriveTo(u'A', world->root() + u"/no-floppy"_qs);
    shared().MachineType = 1;
    // This value has no control in the dialog; it must come out unchanged as the third line of
    // cntl.ini.
    shared().ReservedSetting = 99;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
}

void TestForm2::cleanup()
{
    tearDownWorld();
}

// A double click or Enter on the entry of that name.
void TestForm2::activate(Form2* d, const QString& name)
{
    // Matching the end of the entry ignores any text in front of the name. The first match is
    // taken, so a name that is also the tail of another entry would be ambiguous.
    const QList<QListWidgetItem*> items = d->Dir1->findItems(name, Qt::MatchEndsWith);
    // On failure this returns from the helper only: the test is marked failed, but its caller
    // carries on.
    QVERIFY2(!items.isEmpty(), qPrintable(name));
    d->Dir1->setCurrentItem(items.first());
    QTest::keyClick(d->Dir1, Qt::Key_Return);
}

void TestForm2::opens()
{
    Form2* d = open<Form2>();
    QCOMPARE(d->windowTitle(), u"インストールディレクトリの変更"_qs);
    QCOMPARE(d->client()->size(), QSize(385, 234));
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS"_qs);
    QCOMPARE(d->Dir1->path(), u"C:\\WINDOWS"_qs);
    QCOMPARE(d->Drive1->drive(), QChar(u'C'));
    QCOMPARE(d->Label2[0]->text(), u"　Windows95が組み込まれているディレクトリを指定して下さい。"_qs);
    QCOMPARE(d->Label3->text(), u"通常は変更しないで下さい。"_qs);
    QCOMPARE(d->Command3->text(), u"Windowsﾃﾞｨﾚｸﾄﾘに戻す"_qs);
    QCOMPARE(d->Command1->text(), u"完了"_qs);
    QCOMPARE(d->Command2->text(), u"中止"_qs);
    QVERIFY(!main->isEnabled());
    QCOMPARE(shared().CurrentForm, 5);
    QVERIFY(boxes->shown.isEmpty());
}

void TestForm2::warningIsNotCut()
{
    // The warning's font is taller than its bordered box: its letters sit inside the border,
    // as many rows of them as when nothing cuts them.
    Form2* d = open<Form2>();
    QCOMPARE(d->Label3->geometry(), QRect(80, 32, 241, 17));
    // Each element is the number of letter pixels in one pixel row, so counting the elements above
    // zero gives the visible height of the text.
    const QList<int> rows = letterRows(d->Label3);
    const auto lettered = std::count_if(rows.begin(), rows.end(), [](int n) { return n > 0; });
    QCOMPARE(lettered, uncutLetterRows(d->Label3));
    // Guards against an empty success: with no letters drawn at all, both counts above could be 0
    // and still be equal.
    QVERIFY(lettered >= 10);
}

void TestForm2::onlyAnOpenedFolderCounts()
{
    QPointer<Form2> d = open<Form2>();
    const QList<QListWidgetItem*> items = d->Dir1->findItems(u"ｼｽﾃﾑ"_qs, Qt::MatchEndsWith);
    QCOMPARE(items.size(), 1);
    d->Dir1->setCurrentItem(items.first()); // highlighted only
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS"_qs);
    activate(d, u"ｼｽﾃﾑ"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS\\ｼｽﾃﾑ"_qs);
    activate(d, u"C:\\"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\"_qs);
    activate(d, u"WIN98"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\WIN98"_qs);

    QTest::mouseClick(d->Command1, Qt::LeftButton);
    QCOMPARE(shared().WindowsDir, u"C:\\WIN98"_qs);
    // Five lines ending in CR LF: the machine type is the second, the reserved setting 99 the
    // third, then the boot drive and the directory in quotes.
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WIN98\"\r\n"));
    QCOMPARE(logos.shown[1], u"C:\\WIN98\\logow.sys"_qs); // the main window was reloaded
    // Deferred deletions wait for the event loop, which a test function does not return to;
    // handing them out here lets the QPointer show that the dialog is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
    QVERIFY(main->isEnabled());
}

void TestForm2::cancel()
{
    QPointer<Form2> d = open<Form2>();
    activate(d, u"C:\\"_qs);
    activate(d, u"WIN98"_qs);
    QTest::mouseClick(d->Command2, Qt::LeftButton);
    QCOMPARE(shared().WindowsDir, u"C:\\WINDOWS"_qs);
    // WIN98 had already been opened in the list, so the missing file and the empty slot 1 show
    // that opening a folder saves nothing by itself.
    QVERIFY(!world->exists(u"prog/cntl.ini"_qs));
    QVERIFY(logos.shown[1].isEmpty());
    QVERIFY(main->isEnabled());
}

void TestForm2::backToTheWindowsDirectory()
{
    world->write(u"prog/cntl.ini"_qs, "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WIN98\"\r\n");
    shared().WindowsDir = u"C:\\WIN98"_qs;
    Form2* d = open<Form2>();
    QTest::mouseClick(d->Command3, Qt::LeftButton);
    QCOMPARE(shared().WindowsDir, u"C:\\WINDOWS"_qs);
    // Going back changes the shared state and reloads the main window, but cntl.ini still names
    // WIN98: the file is not rewritten by this button.
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WIN98\"\r\n"));
    QCOMPARE(logos.shown[2], u"C:\\WINDOWS\\logos.sys"_qs);
    QVERIFY(main->isEnabled());
}

void TestForm2::failedWriteKeepsTheDialogOpen()
{
    world->write(u"prog/cntl.ini"_qs, "old");
    // The file can be read but not written, so saving fails after the directory was chosen.
    QFile::setPermissions(world->path(u"prog/cntl.ini"_qs), QFile::ReadOwner);
    QPointer<Form2> d = open<Form2>();
    activate(d, u"C:\\"_qs);
    activate(d, u"WIN98"_qs);
    QTest::mouseClick(d->Command1, Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ZEPHLOGO-ゆめいろ"_qs);
    QCOMPARE(boxes->shown[0].text, u"正しいディレクトリ名を指定して下さい。"_qs);
    QVERIFY(d && d->isVisible());
    // The shared directory is set although the write failed, and cancelling afterwards does not
    // put the old one back.
    QCOMPARE(shared().WindowsDir, u"C:\\WIN98"_qs);
    QVERIFY(!main->isEnabled());
    QTest::mouseClick(d->Command2, Qt::LeftButton);
    QCOMPARE(shared().WindowsDir, u"C:\\WIN98"_qs); // kept from the failed attempt
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("old"));
}

void TestForm2::driveNotReady()
{
    Form2* d = open<Form2>();
    d->Drive1->setDrive(u'A');
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(boxes->shown[0].text, u"デバイスが準備されていません。"_qs);
    // The drive box stays on A: while folder list and text stay on C:, unlike Form4, which puts
    // its drive box back.
    QCOMPARE(d->Drive1->drive(), QChar(u'A'));
    QCOMPARE(d->Dir1->path(), u"C:\\WINDOWS"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS"_qs);
}

void TestForm2::vanishedDirectory_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("shown");
    // The dialog climbs to the nearest folder that exists: DEEPER and GONE are missing, so
    // C:\WINDOWS is shown. A directory that exists is shown as it is, as in the katakana row.
    QTest::newRow("gone below the Windows directory") << u"C:\\WINDOWS\\GONE\\DEEPER"_qs << u"C:\\WINDOWS"_qs;
    QTest::newRow("gone at the root") << u"C:\\GONE"_qs << u"C:\\"_qs;
    QTest::newRow("255 characters") << u"C:\\"_qs + QString(252, u'W') << u"C:\\"_qs;
    QTest::newRow("katakana") << u"C:\\WINDOWS\\ｼｽﾃﾑ"_qs << u"C:\\WINDOWS\\ｼｽﾃﾑ"_qs;
}

void TestForm2::vanishedDirectory()
{
    QFETCH(QString, dir);
    shared().WindowsDir = dir;
    Form2* d = open<Form2>();
    // QTEST compares with the column named "shown" in the current data row.
    QTEST(d->Dir1->path(), "shown");
    QTEST(d->Text1->text(), "shown");
    QVERIFY(boxes->shown.isEmpty());
}

void TestForm2::manyFolders()
{
    for (int i = 0; i < 3000; ++i)
        QDir().mkpath(world->driveDir(u'C') + QStringLiteral("/WINDOWS/D%1").arg(i));
    Form2* d = open<Form2>();
    QCOMPARE(d->Dir1->count(), 2 + 3000 + 1);
    activate(d, u"D2999"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS\\D2999"_qs);
}

void TestForm2::folderVanishesWhileOpen()
{
    Form2* d = open<Form2>();
    // The list was filled before the removal and still offers the katakana folder. Opening that
    // stale entry must change nothing, and the list must still be able to go up to C:\, where
    // WINDOWS is no longer found.
    QVERIFY(QDir(world->driveDir(u'C') + u"/WINDOWS"_qs).removeRecursively());
    activate(d, u"ｼｽﾃﾑ"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\WINDOWS"_qs);
    activate(d, u"C:\\"_qs);
    QCOMPARE(d->Text1->text(), u"C:\\"_qs);
    QCOMPARE(d->Dir1->findItems(u"WINDOWS"_qs, Qt::MatchEndsWith).size(), 0);
}

QTEST_MAIN(TestForm2)
#include "tst_form2.moc"

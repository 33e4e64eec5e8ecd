// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM11/Form11.h"

#include <QFile>
#include <QPointer>
#include <QTest>

class TestForm11 : public DialogTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void noBackups();
    void layoutAndProtocol();
    void deleteBackup();
    void declineChangesNothing();
    void restoreBackup();
    void backupThatIsNotAPicture();
    void failures_data();
    void failures();
    void backupIsTheInstalledLogo();
    void restoreWithoutAWindowsDirectory();
};

namespace {
// One index links these three lists: Backups[k] is the saved copy of Installed[k] and is painted
// BackupColours[k]. The colours differ so that a picture shown in the wrong slot fails the
// comparison.
const QList<QColor> BackupColours = {Qt::red, Qt::green, Qt::blue};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QStringList Installed = {u"prefix/drive_c/logo.sys"_qs, u"prefix/drive_c/WINDOWS/logow.sys"_qs,
                               u"prefix/drive_c/WINDOWS/logos.sys"_qs};
} // namespace

void TestForm11::init()
{
    setUpWorld();
    world->makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    // The trailing backslash is deliberate input: restoreBackup expects C:\WINDOWS\logos.sys, so
    // joining directory and file name must not double the separator.
    shared().WindowsDir = u"C:\\WINDOWS\\"_qs;
    // Grey is what a slot without a backup shows, so the tests recognise the placeholder by its
    // colour.
    world->write(u"prog/nf.dat"_qs, bmp(Qt::gray));
    // Installed logos are black, a colour no backup has, so one look at the bytes tells whether a
    // restore took place.
    for (int k = 0; k < 3; ++k)
        world->write(Installed[k], bmp(Qt::black));
}

void TestForm11::cleanup()
{
    tearDownWorld();
}

void TestForm11::noBackups()
{
    Form11* d = open<Form11>();
    for (int k = 0; k < 3; ++k) {
        QVERIFY(!d->Rest[k]->isEnabled());
        QVERIFY(!d->BK_Kill[k]->isEnabled());
        QCOMPARE(centreColour(d->Image1[k]->picture()), QColor(Qt::gray));
    }
    QVERIFY(d->Command1->isEnabled());
}

void TestForm11::layoutAndProtocol()
{
    QPointer<Form11> d = open<Form11>();
    QCOMPARE(d->windowTitle(), u"バックアップファイルの操作"_qs);
    QCOMPARE(d->client()->size(), QSize(519, 304));
    QCOMPARE(d->Label2->text(), u"バックアップファイル一覧"_qs);
    QCOMPARE(d->none0[1]->text(), u"終了処理中ロゴ"_qs);
    QCOMPARE(d->Rest[2]->text(), u"ﾊﾞｯｸｱｯﾌﾟから回復"_qs);
    QCOMPARE(d->BK_Kill[2]->text(), u"ﾊﾞｯｸｱｯﾌﾟを削除"_qs);
    QCOMPARE(d->Command1->text(), u"終　了"_qs);
    QCOMPARE(d->Image1[2]->geometry(), twipsRect(5280, 600, 2250, 1680));
    QCOMPARE(d->BK_Kill[1]->geometry(), twipsRect(2760, 3360, 2175, 375));
    QVERIFY(!main->isEnabled());
    QCOMPARE(shared().CurrentForm, 3);
    const QSize size = d->size();
    // The window has a fixed size: asking for twice the size must leave it as it was.
    d->resize(size * 2);
    QCOMPARE(d->size(), size);
    // The main window is disabled while this one is open, and closing by the close box must enable
    // it again, just as a button would.
    d->close(); // the close box
    QVERIFY(main->isEnabled());
}

void TestForm11::deleteBackup()
{
    for (int k = 0; k < 3; ++k)
        world->write(Backups[k], bmp(BackupColours[k]));
    Form11* d = open<Form11>();
    QCOMPARE(centreColour(d->Image1[1]->picture()), QColor(Qt::green));
    QTest::mouseClick(d->BK_Kill[1], Qt::LeftButton);
    // No answer was scripted, yet the deletion goes ahead below: the scripted boxes agree unless
    // told otherwise.
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除"_qs);
    QCOMPARE(boxes->shown[0].text, u"ﾊﾞｯｸｱｯﾌﾟしたlogow.sysを削除します"_qs);
    QCOMPARE(boxes->shown[0].buttons, Buttons::OkCancel);
    QVERIFY(!world->exists(Backups[1]));
    // Row 1 must now look as it does in noBackups, while rows 0 and 2 keep their buttons and
    // colours.
    QVERIFY(!d->Rest[1]->isEnabled() && !d->BK_Kill[1]->isEnabled());
    QCOMPARE(centreColour(d->Image1[1]->picture()), QColor(Qt::gray));
    QVERIFY(d->Rest[0]->isEnabled() && d->BK_Kill[2]->isEnabled());
    QCOMPARE(centreColour(d->Image1[2]->picture()), QColor(Qt::blue));
    // Deleting concerns the copy in the program directory; the installed logo of the same name has
    // to survive.
    QVERIFY(world->exists(Installed[1]));
}

void TestForm11::declineChangesNothing()
{
    for (int k = 0; k < 3; ++k)
        world->write(Backups[k], bmp(BackupColours[k]));
    Form11* d = open<Form11>();
    // One answer for each of the two clicks below. Both buttons ask first, and a refusal has to
    // leave backup, installed logo and buttons alone.
    boxes->answers = {Answer::Cancel, Answer::Cancel};
    QTest::mouseClick(d->BK_Kill[0], Qt::LeftButton);
    QTest::mouseClick(d->Rest[0], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 2);
    QVERIFY(world->exists(Backups[0]));
    QCOMPARE(world->read(Installed[0]), bmp(Qt::black));
    QVERIFY(d->Rest[0]->isEnabled() && d->BK_Kill[0]->isEnabled());
    // An empty entry means that the main window did not load this logo again.
    QVERIFY(logos.shown[0].isEmpty());
}

void TestForm11::restoreBackup()
{
    world->write(Backups[2], bmp(Qt::blue));
    Form11* d = open<Form11>();
    QTest::mouseClick(d->Rest[2], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ﾊﾞｯｸｱｯﾌﾟから回復"_qs);
    QCOMPARE(boxes->shown[0].text, u"ﾊﾞｯｸｱｯﾌﾟしたlogos.sysを回復します。"_qs);
    QCOMPARE(world->read(Installed[2]), bmp(Qt::blue));
    // Restoring copies and does not move: the backup keeps its content, which is why both buttons
    // stay enabled.
    QCOMPARE(world->read(Backups[2]), bmp(Qt::blue));
    QCOMPARE(logos.shown[2], u"C:\\WINDOWS\\logos.sys"_qs);
    // The main window reports a path for slot 2 alone, because the world holds just the one
    // restored logo in a state the recorder is told about.
    QVERIFY(logos.shown[0].isEmpty() && logos.shown[1].isEmpty());
    QVERIFY(d->Rest[2]->isEnabled() && d->BK_Kill[2]->isEnabled());

    // A second restore from the same backup must overwrite whatever has been put in place since.
    world->write(Installed[2], "changed again");
    QTest::mouseClick(d->Rest[2], Qt::LeftButton);
    QCOMPARE(world->read(Installed[2]), bmp(Qt::blue));
}

void TestForm11::backupThatIsNotAPicture()
{
    world->write(Backups[0], "not a picture");
    world->write(Backups[2], bmp(Qt::blue));
    Form11* d = open<Form11>();
    // The buttons depend on the backup file being there, not on its being a picture. An unreadable
    // backup gives an empty slot, a missing one the grey placeholder, so the two cases stay
    // distinguishable.
    QVERIFY(!d->Image1[0]->hasPicture());
    QVERIFY(d->Rest[0]->isEnabled() && d->BK_Kill[0]->isEnabled());
    QCOMPARE(centreColour(d->Image1[1]->picture()), QColor(Qt::gray));
    QCOMPARE(centreColour(d->Image1[2]->picture()), QColor(Qt::blue));
}

void TestForm11::failures_data()
{
    // The fault column selects a branch in failures(); restore says whether the restore or the
    // delete button is clicked.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("restore");
    QTest::newRow("read-only backup not deleted") << u"read-only-backup"_qs << false;
    QTest::newRow("read-only logo not restored") << u"read-only-installed"_qs << true;
    QTest::newRow("boot drive not ready") << u"drive"_qs << true;
    QTest::newRow("backup gone meanwhile") << u"gone"_qs << true;
    QTest::newRow("copy fails halfway") << u"halfway"_qs << true;
}

void TestForm11::failures()
{
    QFETCH(QString, fault);
    QFETCH(bool, restore);
    world->write(Backups[0], bmp(Qt::red, QSize(200, 200)));
    Form11* d = open<Form11>();
    // Each fault is made after the window has opened, so the buttons are still enabled when
    // clicked. On Unix a file's own mode does not prevent its removal, so the read-only backup is
    // kept just if the deleting code looks at the mode itself. In the halfway case n counts write
    // steps alone, as && skips ++n for other steps: the first write fails and later ones pass.
    if (fault == u"read-only-backup")
        QFile::setPermissions(world->path(Backups[0]), QFile::ReadOwner);
    else if (fault == u"read-only-installed")
        QFile::setPermissions(world->path(Installed[0]), QFile::ReadOwner);
    else if (fault == u"drive")
        shared().setBootDrive(u"Q"_qs);
    else if (fault == u"gone")
        QFile::remove(world->path(Backups[0]));
    else if (fault == u"halfway")
        setFaultInjector(
            [n = 0](FileStep step, const QString&) mutable { return step == FileStep::Write && ++n == 1; });

    QTest::mouseClick(restore ? d->Rest[0] : d->BK_Kill[0], Qt::LeftButton);
    // The first box is the confirmation, the second the error.
    QCOMPARE(boxes->shown.size(), 2);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QVERIFY(boxes->shown[1].text.contains(u"logo.sys"_qs)); // says which file
    // Whatever went wrong, the installed logo must still be complete; a half-written copy would
    // show here.
    QCOMPARE(world->read(Installed[0]), bmp(Qt::black));
    if (fault != u"gone")
        QVERIFY(world->exists(Backups[0]));
    QVERIFY(logos.shown[0].isEmpty());
    // A failure leaves the row's buttons enabled, even in the "gone" case, where no backup is
    // left.
    QVERIFY(d->Rest[0]->isEnabled() && d->BK_Kill[0]->isEnabled() && d->Command1->isEnabled());
}

void TestForm11::backupIsTheInstalledLogo()
{
    // With C: mapped to the program directory, C:\logo.sys and the backup prog/logo.sys are one
    // and the same file. Deleting the backup would remove the installed logo, so both actions must
    // be refused.
    world->mapDriveTo(u'C', world->programDir());
    world->recordBackupsOf(u'C');
    world->write(u"prog/logo.sys"_qs, bmp(Qt::red));
    Form11* d = open<Form11>();
    QVERIFY(d->Rest[0]->isEnabled());
    QTest::mouseClick(d->BK_Kill[0], Qt::LeftButton);
    QTest::mouseClick(d->Rest[0], Qt::LeftButton);
    // Two clicks with two boxes each: a confirmation at 0 and 2, an error at 1 and 3.
    QCOMPARE(boxes->shown.size(), 4);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(boxes->shown[3].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QCOMPARE(world->read(u"prog/logo.sys"_qs), bmp(Qt::red));
    QVERIFY(d->Rest[0]->isEnabled());
}

void TestForm11::restoreWithoutAWindowsDirectory()
{
    // No Windows directory is known: the shut-down logo has nowhere to go, and the second box
    // says how to set one. Nothing is written, not even in the current drive's root.
    world->write(Backups[2], bmp(Qt::red));
    shared().WindowsDir.clear();
    Form11* d = open<Form11>();
    const auto before = world->read(Installed[2]);
    QTest::mouseClick(d->Rest[2], Qt::LeftButton);
    QCOMPARE(boxes->shown.size(), 3);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    // With an empty directory the target is just \logos.sys, which DOS would read as the root of
    // the current drive; the check further down makes sure that nothing landed there.
    QCOMPARE(boxes->shown[1].text, u"\\logos.sysを回復出来ませんでした。"_qs);
    QCOMPARE(boxes->shown[2].title, u"ｴﾗｰﾒｯｾｰｼﾞ"_qs);
    QVERIFY2(boxes->shown[2].text.contains(u"「ﾃﾞｨﾚｸﾄﾘの変更」（Ctrl+R）"_qs),
             qPrintable(boxes->shown[2].text));
    QCOMPARE(world->read(Installed[2]), before);
    // Both spellings are checked because a case-sensitive host would treat them as two files.
    QVERIFY(!world->exists(u"prefix/drive_c/logos.sys"_qs) && !world->exists(u"prefix/drive_c/LOGOS.SYS"_qs));
    QVERIFY(logos.shown[2].isEmpty());
    QVERIFY(d->Rest[2]->isEnabled());
}

QTEST_MAIN(TestForm11)
#include "tst_form11.moc"

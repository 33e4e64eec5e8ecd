// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM3/Form3.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

// Exercises the dialog that installs the selected logo set as the start-up, shutting-down and
// shut-down logos, with an optional backup of each. What the files look like when the dialog opens
// decides which rows can be changed and whether a backup is offered; Command3 toggles a row, BK
// holds its backup mark, and Command1 runs, cancels or gives help. The tests then read the files,
// the boxes and the shared state. Installed files contain "old" and data files "new" with the slot
// number, so the bytes alone tell which file ended up where.
class TestForm3 : public DialogTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void layoutAndProtocol();
    void presets_data();
    void presets();
    void toggle();
    void disabledBackupBoxShowsItsMark();
    void cancelAndHelp();
    void installs();
    void failuresAreReportedPerKind();
    void backupMadeMeanwhileKeepsTheLogo();
    void noWindowsDirectorySaysWhy();
    void windowManagerDoesNotCloseIt();
};

namespace {
// These names are in capitals, while the program asks for logo.sys and the like in small letters.
// The tests read back through the capital names, so an existing file has to be found and
// overwritten regardless of case.
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
// All three belong to the entry cntlv01.dat that init() sets: they share its v01, and the letters
// before it tell the kinds apart.
const QStringList Data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
} // namespace

void TestForm3::init()
{
    setUpWorld();
    world->makeWindows95();
    SharedState& s = shared();
    s.MachineType = 1;
    s.setBootDrive(u"C"_qs);
    s.WindowsDir = u"C:\\WINDOWS"_qs;
    s.LogoCount = 1;
    s.LogoFiles[0] = u"cntlv01.dat"_qs;
    s.LogoTitles[0] = u"夜明けの海"_qs;
    // The selection counts from 1 while the arrays count from 0, so 1 means LogoFiles[0] and
    // LogoTitles[0].
    s.SelectedLogo = 1;
    // This is the picture for the previews, which must therefore be red; the data files below are
    // plain text and are just copied.
    world->write(u"prog/cntlv01.dat"_qs, bmp(Qt::red));
    for (int k = 0; k < 3; ++k) {
        world->write(Installed[k], "old " + QByteArray::number(k));
        world->write(Data[k], "new " + QByteArray::number(k));
    }
}

void TestForm3::cleanup()
{
    tearDownWorld();
}

void TestForm3::layoutAndProtocol()
{
    Form3* d = open<Form3>();
    QCOMPARE(d->windowTitle(), u"ロゴの変更"_qs);
    QCOMPARE(d->client()->size(), QSize(480, 209));
    QVERIFY(!main->isEnabled());
    QCOMPARE(shared().CurrentForm, 2);
    QVERIFY(d->sizeLocked());
    const QRect screen = d->screen()->geometry();
    // Comparing quarters of the coordinates forgives a few pixels of rounding: 401 and 403 both
    // give 100.
    QCOMPARE(d->frameGeometry().center().x() / 4, screen.center().x() / 4);
    QCOMPARE(d->Label1->text(), u"変更するロゴの種類を選んで下さい"_qs);
    QCOMPARE(d->Label4->text(), u"ﾛｺﾞﾀｲﾄﾙ"_qs);
    QCOMPARE(d->Label3->text(), u"夜明けの海"_qs);
    QCOMPARE(d->Command1[0]->text(), u"実 行"_qs);
    QCOMPARE(d->Command1[1]->text(), u"中 止"_qs);
    QCOMPARE(d->Command1[2]->text(), u"ヘルプ"_qs);
    QCOMPARE(d->Command3[1]->text(), u"終了処理中ロゴ"_qs);
    QCOMPARE(d->BK[2]->text(), u"ﾊﾞｯｸｱｯﾌﾟ"_qs);
    QCOMPARE(d->Command3[2]->geometry(), twipsRect(2520, 1920, 1815, 375));
    QCOMPARE(d->C_Flag[1]->geometry(), twipsRect(4440, 1515, 1335, 255));
    QCOMPARE(d->BK[1]->geometry(), twipsRect(5880, 1440, 1215, 270));
    QCOMPARE(centreColour(d->Image1[1]->picture()), QColor(Qt::red));
    const QSize size = d->size();
    // The window's size is locked, so a request for 50 pixels more each way must have no effect.
    d->resize(size + QSize(50, 50));
    QCOMPARE(d->size(), size);
}

void TestForm3::presets_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>(
        "rows"); // per kind: C = 変更する + box on, L = 変更する + box locked, U = unavailable
    QTest::addColumn<bool>("executable");

    QTest::newRow("all present") << u"all"_qs << u"CCC"_qs << true;
    // One kind without its data file makes its own row unavailable and also blocks the run button
    // for the whole dialog.
    QTest::newRow("shut-down data file missing") << u"no-data-2"_qs << u"CCU"_qs << false;
    // An existing backup must not be overwritten, so the box for that row is locked, but the logo
    // can still be changed.
    QTest::newRow("start-up backup exists") << u"backup-0"_qs << u"LCC"_qs << true;
    // Nothing is installed, so there is nothing to save: the backup box is locked although no
    // backup exists.
    QTest::newRow("no logow.sys installed") << u"no-installed-1"_qs << u"CLC"_qs << true;
    QTest::newRow("Windows directory with a backslash") << u"trailing"_qs << u"CCC"_qs << true;
    // The backup place and the installed logo.sys are the same file here, so it counts as a backup
    // that exists already.
    QTest::newRow("program in the boot drive's root") << u"program-is-root"_qs << u"LCC"_qs << true;
    QTest::newRow("entry without a title") << u"no-title"_qs << u"CCC"_qs << true;
}

void TestForm3::presets()
{
    QFETCH(QString, situation);
    QFETCH(QString, rows);
    QFETCH(bool, executable);
    // Every situation is set up before the dialog opens, because the rows are worked out from the
    // files at that point.
    if (situation == u"no-data-2")
        QFile::remove(world->path(Data[2]));
    else if (situation == u"backup-0")
        world->write(u"prog/logo.sys"_qs, "backup");
    else if (situation == u"no-installed-1")
        QFile::remove(world->path(Installed[1]));
    else if (situation == u"trailing")
        shared().WindowsDir = u"C:\\WINDOWS\\"_qs;
    else if (situation == u"no-title")
        shared().LogoTitles[0].clear();
    else if (situation == u"program-is-root") {
        // From here on C:\WINDOWS is prog/WINDOWS, so the two Windows logos have to be written
        // there again. Without them rows 1 and 2 would be locked instead of giving LCC.
        world->mapDriveTo(u'C', world->programDir());
        world->recordBackupsOf(u'C');
        world->write(u"prog/logo.sys"_qs, "installed");
        world->write(u"prog/WINDOWS/logow.sys"_qs, "w");
        world->write(u"prog/WINDOWS/logos.sys"_qs, "s");
    }

    Form3* d = open<Form3>();
    for (int k = 0; k < 3; ++k) {
        const QChar row = rows.at(k);
        // Unavailable rows keep their logo and cannot be toggled; C and L rows both start out as
        // to be changed.
        QCOMPARE(d->C_Flag[k]->text(), row == u'U' ? KeepCaption : ChangeCaption);
        QCOMPARE(d->Command3[k]->isEnabled(), row != u'U');
        QCOMPARE(d->BK[k]->isChecked(), row == u'C');
        QCOMPARE(d->BK[k]->isEnabled(), row == u'C');
        // An L row and a U row both have an unmarked, disabled box; this flag is what tells them
        // apart.
        QCOMPARE(shared().BackupLocked[k], row == u'L' ? 1 : 0);
    }
    QCOMPARE(d->Command1[0]->isEnabled(), executable);
    if (situation == u"no-title")
        QCOMPARE(d->Label3->text(), u"タイトル無し"_qs);
}

void TestForm3::toggle()
{
    // Gives row 0 a locked backup for the last part of the test; rows 1 and 2 stay free.
    world->write(u"prog/logo.sys"_qs, "backup");
    Form3* d = open<Form3>();
    // The mark is cleared first so that a toggle that marks the box again by itself would be
    // noticed.
    d->BK[1]->setChecked(false);
    QTest::mouseClick(d->Command3[1], Qt::LeftButton);
    QCOMPARE(d->C_Flag[1]->text(), u"変更しない"_qs);
    QVERIFY(!d->BK[1]->isEnabled());
    QVERIFY(!d->BK[1]->isChecked());
    QTest::mouseClick(d->Command3[1], Qt::LeftButton);
    QCOMPARE(d->C_Flag[1]->text(), u"変更する"_qs);
    QVERIFY(d->BK[1]->isEnabled());
    QVERIFY(!d->BK[1]->isChecked()); // the toggle never changes the check mark

    // The opposite case: a marked box must keep its mark while the row is switched off and on
    // again.
    QTest::mouseClick(d->Command3[2], Qt::LeftButton);
    QVERIFY(d->BK[2]->isChecked());
    QTest::mouseClick(d->Command3[2], Qt::LeftButton);
    QVERIFY(d->BK[2]->isEnabled() && d->BK[2]->isChecked());

    // A locked backup stays locked through the toggle.
    QTest::mouseClick(d->Command3[0], Qt::LeftButton);
    QTest::mouseClick(d->Command3[0], Qt::LeftButton);
    QCOMPARE(d->C_Flag[0]->text(), u"変更する"_qs);
    QVERIFY(!d->BK[0]->isEnabled());
}

void TestForm3::disabledBackupBoxShowsItsMark()
{
    // Left alone, a row's backup box is disabled with its mark kept: the mark is drawn in the
    // grey of disabled text on the button face, so that it can be seen.
    Form3* d = open<Form3>();
    // One click switches the row to unchanged, which disables its box and leaves the mark set.
    QTest::mouseClick(d->Command3[0], Qt::LeftButton);
    QVERIFY(!d->BK[0]->isEnabled() && d->BK[0]->isChecked());
    // Counts the colours inside a box's indicator, as drawn on screen.
    const auto marks = [](QCheckBox* box) {
        QStyleOptionButton option;
        // The style needs the state and size of this very box to say where its indicator lies.
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage image = box->grab().toImage();
        // The two outermost pixels on each side are left out so that the frame does not count, and
        // the mask drops the alpha byte so that colours can be looked up as plain RGB.
        QMap<QRgb, int> colours;
        for (int y = indicator.top() + 2; y <= indicator.bottom() - 2; ++y)
            for (int x = indicator.left() + 2; x <= indicator.right() - 2; ++x)
                ++colours[image.pixel(x, y) & 0xFFFFFF];
        return colours;
    };
    const QMap<QRgb, int> disabled = marks(d->BK[0]);
    // At least seven pixels of the disabled-text grey are needed for a visible mark; the count is
    // printed on failure. A colour that does not occur reads as 0, since value() returns a default
    // for a missing key.
    QVERIFY2(disabled.value(0x808080) >= 7, qPrintable(QString::number(disabled.value(0x808080))));
    QCOMPARE(disabled.value(0xBEBEBE), 0);
    QCOMPARE(disabled.value(0xFFFFFF), 0); // the button face, not a white box
    QVERIFY(disabled.value(0xC0C0C0) > 0);
    // An enabled box keeps its black mark on white.
    const QMap<QRgb, int> enabled = marks(d->BK[1]);
    QVERIFY(enabled.value(0x000000) >= 7 && enabled.value(0xFFFFFF) > 0);
}

void TestForm3::cancelAndHelp()
{
    QPointer<Form3> d = open<Form3>();
    QTest::mouseClick(d->Command1[2], Qt::LeftButton);
    // Help must leave the dialog open; cancelling is what closes it.
    QVERIFY(d && d->isVisible());
    QTest::mouseClick(d->Command1[1], Qt::LeftButton);
    // Runs the pending deletion now, since the test does not return to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
    QVERIFY(main->isEnabled());
    // Cancelling right after opening must leave all three installed logos untouched, although
    // every row was set to be changed.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(world->read(Installed[k]), "old " + QByteArray::number(k));
    QVERIFY(boxes->shown.isEmpty());
}

void TestForm3::installs()
{
    QPointer<Form3> d = open<Form3>();
    QTest::mouseClick(d->Command3[1], Qt::LeftButton); // leave the shutting-down logo alone
    // The three rows now cover the three choices: 0 is changed with a backup, 1 is left alone, 2
    // is changed without a backup.
    d->BK[2]->setChecked(false);
    QTest::mouseClick(d->Command1[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QVERIFY(!d);
    QVERIFY(main->isEnabled());
    QVERIFY(boxes->shown.isEmpty());
    QCOMPARE(world->read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world->read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world->read(Installed[2]), QByteArray("new 2"));
    // The backup holds the logo as it was before the change, so it must be taken before the new
    // one is written. Rows 1 and 2 must leave no backup behind.
    QCOMPARE(world->read(u"prog/logo.sys"_qs), QByteArray("old 0"));
    QVERIFY(!world->exists(u"prog/logow.sys"_qs));
    QVERIFY(!world->exists(u"prog/logos.sys"_qs));
    QCOMPARE(logos.shown[0], u"C:\\logo.sys"_qs); // the main window was reloaded
    QCOMPARE(logos.shown[2], u"C:\\WINDOWS\\logos.sys"_qs);
}

void TestForm3::failuresAreReportedPerKind()
{
    QPointer<Form3> d = open<Form3>();
    // Both faults are made with the dialog already open; a data file missing earlier would have
    // disabled the run button.
    QFile::remove(world->path(Data[1])); // gone after the dialog opened
    QFile::setPermissions(world->path(Installed[2]), QFile::ReadOwner);
    QTest::mouseClick(d->Command1[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Two of the three kinds fail and each gets its own box, in slot order. The start-up logo is
    // still installed: one failure does not stop the others.
    QCOMPARE(boxes->shown.size(), 2);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼ"_qs);
    QCOMPARE(boxes->shown[0].text,
             u"終了処理中ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"_qs);
    QCOMPARE(boxes->shown[1].text,
             u"終了ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"_qs);
    QCOMPARE(boxes->shown[1].buttons, Buttons::Ok);
    QCOMPARE(world->read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world->read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world->read(u"prog/logow.sys"_qs), QByteArray("old 1")); // its backup was made first
    // The read-only logo must keep its old content in full.
    QCOMPARE(world->read(Installed[2]), QByteArray("old 2"));
    // The dialog closes after a run even when kinds have failed.
    QVERIFY(!d);
    QVERIFY(main->isEnabled());
}

void TestForm3::backupMadeMeanwhileKeepsTheLogo()
{
    // Another window made the shutting-down logo's backup while this dialog was open: that
    // backup stays, so the logo installed now, which is in no file but itself, stays too.
    QPointer<Form3> d = open<Form3>();
    // The mark was set when the dialog opened, before the backup below existed, so the run starts
    // from an outdated picture of the files.
    QVERIFY(d->BK[1]->isChecked());
    world->write(u"prog/logow.sys"_qs, "earlier backup");
    QTest::mouseClick(d->Command1[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Both boxes belong to the one kind that failed: the general message first, then the reason.
    QCOMPARE(boxes->shown.size(), 2);
    QCOMPARE(boxes->shown[0].title, u"ｴﾗｰﾒｯｾｰｼ"_qs);
    QCOMPARE(boxes->shown[0].text,
             u"終了処理中ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"_qs);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼ"_qs);
    QCOMPARE(
        boxes->shown[1].text,
        u"その間にﾊﾞｯｸｱｯﾌﾟ logow.sys が作られていました。そのﾊﾞｯｸｱｯﾌﾟを残し、このロゴは変更しませんでした。"_qs);
    QCOMPARE(world->read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world->read(u"prog/logow.sys"_qs), QByteArray("earlier backup"));
    // The other two kinds are installed as usual, and slot 2 gets its backup.
    QCOMPARE(world->read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world->read(Installed[2]), QByteArray("new 2"));
    QCOMPARE(world->read(u"prog/logos.sys"_qs), QByteArray("old 2"));
    QVERIFY(!d);
}

void TestForm3::noWindowsDirectorySaysWhy()
{
    // The shut-down logos have no place: the box the backup window's 回復 shows says why, once.
    shared().WindowsDir.clear();
    QPointer<Form3> d = open<Form3>();
    QTest::mouseClick(d->Command1[0], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The order is failure of slot 1, the reason, failure of slot 2. The reason is not repeated
    // for the second kind.
    QCOMPARE(boxes->shown.size(), 3);
    QCOMPARE(boxes->shown[0].text,
             u"終了処理中ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"_qs);
    QCOMPARE(boxes->shown[1].title, u"ｴﾗｰﾒｯｾｰｼ"_qs);
    QCOMPARE(boxes->shown[1].buttons, Buttons::Ok);
    QCOMPARE(boxes->shown[1].text, u"Windowsディレクトリが分からないので、回復する場所がありません。"
                                   u"「ﾃﾞｨﾚｸﾄﾘの変更」（Ctrl+R）で設定して下さい。"_qs);
    QCOMPARE(boxes->shown[2].text,
             u"終了ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"_qs);
    QCOMPARE(world->read(Installed[0]), QByteArray("new 0"));
    QCOMPARE(world->read(Installed[1]), QByteArray("old 1"));
    QCOMPARE(world->read(Installed[2]), QByteArray("old 2"));
    QVERIFY(!d);
}

void TestForm3::windowManagerDoesNotCloseIt()
{
    QPointer<Form3> d = open<Form3>();
    // The native window behind the widget is needed below, so the test waits until it is on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // What the close box and Alt+F4 send: a close request to the window from outside.
    QCloseEvent request;
    // Sent to the window handle and not to the widget, so that it takes the same way as a request
    // from the window manager.
    QCoreApplication::sendEvent(d->windowHandle(), &request);
    // If the close had been accepted, a deferred deletion would run here and the QPointer would be
    // empty.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(d && d->isVisible());
    QVERIFY(!main->isEnabled());
    QTest::keyClick(d, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(d && d->isVisible());

    // The refusal applies to requests from outside; the dialog's own cancel button must still
    // close it and enable the main window.
    QTest::mouseClick(d->Command1[1], Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
    QVERIFY(main->isEnabled());
}

QTEST_MAIN(TestForm3)
#include "tst_form3.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Records.h"
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "ui/HelpWindow.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM11/Form11.h"
#include "windows/FORM2/Form2.h"
#include "windows/FORM3/Form3.h"

#include <QApplication>
#include <QTest>
#include <QTextBrowser>
#include <QWheelEvent>

// What reaches the windows from the keyboard and the mouse: nothing while a dialog has
// disabled the main window; Return on a focused button; the arrow keys on the catalogue.
class TestInput : public MainWindowTest {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slots named init and cleanup around each test function and each data row,
    // so these two are not tests and every row gets a world of its own.
    void init();
    void cleanup();
    void disabledMainWindowTakesNoInput();
    void returnClicksTheFocusedButton_data();
    void returnClicksTheFocusedButton();
    void arrowKeysOnTheCatalogue();
    void helpStaysUsableWhileADialogIsOpen();
    void windowsDirectoryThatIsALink();

private:
    void catalogueWithData(int entries);
};

namespace {
// Counts visible top-level widgets of whatever type. Comparing the count before and after some
// input catches a window that no test names.
int visibleWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// Gives the first visible top-level window of type W, or nullptr. Hidden windows are passed over,
// so a null result also stands for a dialog that was closed but not yet deleted. The caller does
// not own the pointer.
template <typename W> W* shown()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<W*>(w); window && window->isVisible())
            return window;
    }
    return nullptr;
}
} // namespace

void TestInput::init()
{
    setUpWorld();
}

void TestInput::cleanup()
{
    tearDownWorld();
}

// Each entry with a start-up data file, so that its logo change dialog could open.
void TestInput::catalogueWithData(int entries)
{
    catalogue(entries);
    // Entry numbers start at 1 and are padded to two digits: i = 0 writes datav01.dat, i = 5
    // writes datav06.dat.
    for (int i = 0; i < entries; ++i)
        world->write(u"prog/datav%1.dat"_qs.arg(i + 1, 2, 10, QLatin1Char('0')), bmp(Qt::white));
}

void TestInput::disabledMainWindowTakesNoInput()
{
    // Six entries against three pictures give the scroll bar room to move, so a value still at 0
    // at the end means that the input was refused.
    catalogueWithData(6);
    auto* w = new Form1;
    QVERIFY(w->Form_Load());
    w->show();
    // The click returns while the dialog is still open, which lets the test go on and try the main
    // window behind it.
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    auto* backups = shown<Form11>();
    QVERIFY(backups);
    QVERIFY(!w->isEnabled());
    // Taken after the dialog opened, so that the backups window counts on both sides of the
    // comparison.
    const int windows = visibleWindows();
    const int selected = shared().SelectedLogo;
    const int current = shared().CurrentForm;

    QList<QWidget*> controls = {w->Command1, w->Command2, w->HScroll1};
    for (int k = 0; k < 3; ++k)
        controls << w->N_c[k] << w->Image2[k] << w->Image1[k] << w->none0[k];
    for (QLabel* heading : w->Label3)
        controls << heading;
    for (QWidget* control : controls) {
        QTest::mouseClick(control, Qt::LeftButton);
        QTest::mouseDClick(control, Qt::LeftButton);
        QTest::mouseMove(control);
        // An angle of -120 is one notch of an ordinary wheel, sent straight to the control. A
        // disabled widget has to drop it just as it drops clicks and keys.
        QWheelEvent wheel(QPointF(5, 5), control->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(control, &wheel);
        for (int key : {int(Qt::Key_Right), int(Qt::Key_Left), int(Qt::Key_Space), int(Qt::Key_Return),
                        int(Qt::Key_F1)})
            QTest::keyClick(control, Qt::Key(key));
    }
    // These go to the window itself and not to a control, with Ctrl held. The checks below would
    // notice an ending, a help request or a new window.
    for (QChar letter : QStringLiteral("XBDRH"))
        QTest::keyClick(w, letter.toLatin1(), Qt::ControlModifier);

    QVERIFY(!shown<Form3>());
    // Covers the windows other than Form3, which has its own check above.
    QCOMPARE(visibleWindows(), windows);
    QCOMPARE(w->HScroll1->value(), 0);
    QCOMPARE(shared().SelectedLogo, selected);
    QCOMPARE(shared().CurrentForm, current);
    QVERIFY(helpViewer->requests.isEmpty());
    QCOMPARE(end->calls, 0);
    QVERIFY(w->S_help->isHidden());
    QVERIFY(!w->isEnabled());
    // The main window must stay disabled exactly as long as the dialog is open: checked just
    // before the close and again after it.
    backups->close();
    QVERIFY(w->isEnabled());
}

void TestInput::returnClicksTheFocusedButton_data()
{
    // The button travels by name because no Form1 exists yet when the rows are made; the test
    // turns the name into the widget.
    QTest::addColumn<QString>("button");
    QTest::newRow("終　了 ends") << u"Command2"_qs;
    QTest::newRow("ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの操作 opens the backups") << u"Command1"_qs;
}

void TestInput::returnClicksTheFocusedButton()
{
    QFETCH(QString, button);
    catalogueWithData(3);
    auto* w = new Form1;
    QVERIFY(w->Form_Load());
    w->show();
    // A widget gets the keyboard focus only in an active window, so setFocus has to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(w));
    QPushButton* target = button == u"Command1" ? w->Command1 : w->Command2;
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    if (button == u"Command2") {
        QCOMPARE(end->calls, 1);
        return;
    }
    auto* backups = shown<Form11>();
    QVERIFY(backups);
    // The same in a dialog: its 終　了 takes Return and the main window comes back.
    backups->Command1->setFocus();
    // Qt tells the keypad's Enter from Return, so between the two clicks both keys are covered.
    QTest::keyClick(backups->Command1, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!shown<Form11>());
    QVERIFY(w->isEnabled());
}

void TestInput::arrowKeysOnTheCatalogue()
{
    catalogueWithData(6);
    Form1 w;
    QVERIFY(w.Form_Load());
    // From 2, Left gives 1 and the first picture shows entry index 1. Two steps right give 3, and
    // the third picture shows index 3 + 2 = 5, the last of the six.
    w.HScroll1->setValue(2);
    QTest::keyClick(w.HScroll1, Qt::Key_Left);
    QCOMPARE(w.HScroll1->value(), 1);
    QCOMPARE(centreColour(w.Image2[0]->picture()), EntryColours[1]);
    QTest::keyClick(w.HScroll1, Qt::Key_Right);
    QTest::keyClick(w.HScroll1, Qt::Key_Right);
    QCOMPARE(w.HScroll1->value(), 3);
    QCOMPARE(centreColour(w.Image2[2]->picture()), EntryColours[5]);
}

void TestInput::helpStaysUsableWhileADialogIsOpen()
{
    helpViewer.reset(); // the real viewer
    catalogueWithData(3);
    // The title in this page is what the viewer's window title is compared with below.
    world->write(u"prog/zephlogo.html"_qs,
                 "<html><head><title>help</title></head><body><a name=\"topic-1\">x</a></body></html>");
    auto* w = new Form1;
    QVERIFY(w->Form_Load());
    w->show();
    w->menuHelp[0]->trigger();
    QTextBrowser* viewer = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == u"HelpWindow")
            viewer = qobject_cast<QTextBrowser*>(top);
    }
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->windowTitle(), u"help"_qs);
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QVERIFY(!w->isEnabled());
    QVERIFY(viewer->isEnabled());
    // Disabling a widget disables its children too. Having no parent keeps the viewer out of that
    // when a dialog disables the main window.
    QVERIFY(!viewer->parentWidget());
}

void TestInput::windowsDirectoryThatIsALink()
{
    // C:\WINDOWS leads outside the drive: the dialog still opens at it and saves it as it is.
    QDir(world->driveDir(u'C')).rmdir(u"WINDOWS"_qs);
    QDir().mkpath(world->path(u"elsewhere/Target/SYSTEM"_qs));
    // QFile::link does not replace anything, so the plain WINDOWS directory had to be removed
    // first. The link and its target have different names, which shows in a path which of the two
    // was used.
    QVERIFY(QFile::link(world->path(u"elsewhere/Target"_qs), world->driveDir(u'C') + u"/WINDOWS"_qs));
    // This link leads to the parent of Target, so that the last check passes through a link in the
    // middle of a path.
    QVERIFY(QFile::link(world->path(u"elsewhere"_qs), world->driveDir(u'C') + u"/Long"_qs));
    // The last line is the directory at which the dialog has to open. The save is later compared
    // with this text byte for byte, quotes and CRLF included.
    world->write(u"prog/cntl.ini"_qs, "2\r\n1\r\n0\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n");
    QWidget main;
    RecordingLogoView logos;
    auto* dialog = new Form2(&main, logos);
    dialog->show();
    QCOMPARE(dialog->Dir1->path(), u"C:\\WINDOWS"_qs);
    // Gone before the click, so that only the dialog's save can bring it back.
    QVERIFY(QFile::remove(world->path(u"prog/cntl.ini"_qs)));
    QTest::mouseClick(dialog->Command1, Qt::LeftButton);
    QCOMPARE(world->read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n0\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n"));
    // A link keeps its own name in the path.
    QCOMPARE(fileSystem().openDirectory(u"C:\\long\\target"_qs).value(), u"C:\\Long\\Target"_qs);
}

// The widgets need the QApplication that QTEST_MAIN creates. The moc file is included because the
// Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestInput)
#include "tst_input.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Records.h"
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM11/Form11.h"
#include "windows/FORM3/Form3.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

// Drives the main window through its real controls, over a temporary tree of catalogue and logo
// files, and checks layout, menus, pictures, tooltips and its state while another window is open.
// Each test function and data row gets its own world from init and gives it up in cleanup. Files
// are written before Form_Load, which reads them, and controls are used only after it. The
// window's results are read from its widgets and from shared(), while the end, boxes and
// helpViewer objects record requests to quit, ask or show help.
class TestForm1 : public MainWindowTest {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void captionAndSize();
    void controls_data();
    void controls();
    void menus_data();
    void menus();
    void endsFromButtonMenuAndKey();
    void sizeLock();
    void currentLogos();
    void notAPictureKeepsThePicture();
    void noCatalogueEnds();
    void scrollBar_data();
    void scrollBar();
    void oneEntryStillOpensTheDialog();
    void catalogueFileThatIsNotAPicture();
    void previewsAreTheFilesAtStartUp_data();
    void previewsAreTheFilesAtStartUp();
    void scrollingBeforeTheCacheIsFullWaits();
    void openingSequenceAgainBeforeTheCacheIsFull();
    void titleMarkupIsPlainText();
    void tooltipAnchor();
    void tooltipHides();
    void help();
    void dialogDisablesMainWindow();
    void disabledWindowKeepsTheScrollBarsLook();

private:
    // Returns the paths relative to the world's root, in entry order, so that a test can rewrite
    // or remove the files later.
    QStringList writeEveryEntry(bool indexed);
};

namespace {
// The position is in pixels of the given widget. The event is sent, not posted, so the widget has
// handled it on return, and no button is held, as in plain hovering.
void move(QWidget* widget, QPoint pos)
{
    QMouseEvent event(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// An 8-bit bitmap of one colour, as the real logos are stored.
QByteArray indexedBmp(const QColor& colour)
{
    QImage image(QSize(64, 40), QImage::Format_Indexed8);
    // Index 0 is black and index 1 the wanted colour. Filling with 1 below sets the index, not a
    // colour value, so the whole picture takes the second table entry.
    image.setColorTable({qRgb(0, 0, 0), colour.rgb()});
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// A colour of its own for each of the most entries there may be, so that a picture in the
// wrong place shows.
QColor entryColour(int i)
{
    // Red alone tells the entries apart; entry 40 gives 40, 215, 24, since 280 % 256 is 24. QColor
    // accepts components from 0 to 255, so i must stay in that range.
    return QColor(i, 255 - i, i * 7 % 256);
}

Form3* openForm3()
{
    // A hidden Form3 may still be among the top-level widgets, so only a visible one counts. The
    // result is null when none is open, and callers check for that.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Form3*>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
} // namespace

// The program directory's catalogue: as many entries as there may be, each in its colour.
QStringList TestForm1::writeEveryEntry(bool indexed)
{
    QStringList files;
    for (int i = 0; i < MaxLogos; ++i) {
        // File numbers start at 1 and are padded to three digits, so i = 0 gives cntlv001.dat and
        // i = 9 gives cntlv010.dat. The padding keeps name order equal to entry order.
        files.append(u"prog/"_qs + QStringLiteral("cntlv%1.dat").arg(i + 1, 3, 10, QLatin1Char('0')));
        world->write(files.last(), indexed ? indexedBmp(entryColour(i)) : bmp(entryColour(i)));
    }
    return files;
}

void TestForm1::init()
{
    setUpWorld();
}

void TestForm1::cleanup()
{
    tearDownWorld();
}

void TestForm1::captionAndSize()
{
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    QCOMPARE(w.windowTitle(), u"ゆめいろのWindows95起動／終了ロゴインストーラ"_qs);
    QCOMPARE(w.client()->size(), QSize(535, 390));
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    // The main window's number is 1; opening the backups window changes it to 3, as
    // dialogDisablesMainWindow checks.
    QCOMPARE(shared().CurrentForm, 1);
    QCOMPARE(w.client()->palette().color(QPalette::Window), vbColor(LightGrey));
}

void TestForm1::controls_data()
{
    // Names are the widgets' object names, and rectangles are in twips, 15 to a pixel: Label3(0)
    // at 2520, 60 lies at pixel 168, 4.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("twipRect");

    QTest::newRow("Label3(0)") << u"Label3(0)"_qs << u"現在設定されているロゴ"_qs
                               << QRect(2520, 60, 3015, 255);
    QTest::newRow("Label1") << u"Label1"_qs << QString() << QRect(240, 360, 7575, 2295);
    QTest::newRow("Image1(0)") << u"Image1(0)"_qs << QString() << QRect(360, 480, 2250, 1680);
    QTest::newRow("Image1(2)") << u"Image1(2)"_qs << QString() << QRect(5400, 480, 2250, 1680);
    QTest::newRow("none0(0)") << u"none0(0)"_qs << u"起動ロゴ"_qs << QRect(480, 2280, 1935, 255);
    QTest::newRow("none0(1)") << u"none0(1)"_qs << u"終了処理中ロゴ"_qs << QRect(3000, 2280, 1935, 255);
    QTest::newRow("none0(2)") << u"none0(2)"_qs << u"終了ロゴ"_qs << QRect(5520, 2280, 1935, 255);
    QTest::newRow("Label3(1)") << u"Label3(1)"_qs << u"変更可能ロゴ一覧"_qs << QRect(2520, 2700, 3015, 255);
    QTest::newRow("Label2") << u"Label2"_qs << QString() << QRect(240, 3000, 7575, 1935);
    QTest::newRow("Image2(0)") << u"Image2(0)"_qs << QString() << QRect(360, 3120, 2250, 1680);
    QTest::newRow("Image2(1)") << u"Image2(1)"_qs << QString() << QRect(2880, 3120, 2295, 1695);
    QTest::newRow("N_c(2)") << u"N_c(2)"_qs << QString() << QRect(5400, 3120, 2295, 1695);
    QTest::newRow("HScroll1") << u"HScroll1"_qs << QString() << QRect(225, 4920, 7575, 270);
    QTest::newRow("Command1") << u"Command1"_qs << u"ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの操作"_qs << QRect(3240, 5280, 2655, 375);
    QTest::newRow("Command2") << u"Command2"_qs << u"終　了"_qs << QRect(6000, 5280, 1815, 375);
    QTest::newRow("L1(0) top of preview 0") << u"L1(0)"_qs << QString() << QRect(360, 3120, 2280, 30);
}

void TestForm1::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, twipRect);
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    // The lookup goes by object name, so renaming a control breaks its row even when the layout is
    // unchanged.
    auto* control = w.client()->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    const QRect expected = twipsRect(twipRect.x(), twipRect.y(), twipRect.width(), twipRect.height());
    QCOMPARE(control->geometry().topLeft(), expected.topLeft());
    // For the L1 line only the position is compared. The prefix does not catch Label1, whose
    // second letter differs.
    if (!name.startsWith(u"L1"))
        QCOMPARE(control->geometry().size(), expected.size());
    // The text column is compared only for labels and push buttons; for other kinds of control it
    // goes unused.
    if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), text);
}

void TestForm1::menus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("keys");
    QTest::newRow("menuExit") << u"menuExit"_qs << u"終 了(&X)"_qs << u"Ctrl+X"_qs;
    QTest::newRow("menuBkup") << u"menuBkup"_qs << u"ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの操作(&B)"_qs << u"Ctrl+B"_qs;
    QTest::newRow("menuChdrv") << u"menuChdrv"_qs << u"起動ﾄﾞﾗｲﾌﾞの変更(&D)"_qs << u"Ctrl+D"_qs;
    QTest::newRow("menuChdir") << u"menuChdir"_qs << u"ﾃﾞｨﾚｸﾄﾘの変更(&R)"_qs << u"Ctrl+R"_qs;
    QTest::newRow("menuHelp(0)") << u"menuHelp(0)"_qs << u"ヘルプ(&H)"_qs << u"Ctrl+H"_qs;
    QTest::newRow("menuVer") << u"menuVer"_qs << u"ﾊﾞｰｼﾞｮﾝ情報"_qs << QString();
}

void TestForm1::menus()
{
    QFETCH(QString, name);
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    // Searched from the window itself, not from client(), which holds the controls.
    auto* action = w.findChild<QAction*>(name);
    QVERIFY(action);
    QTEST(action->text(), "caption");
    QFETCH(QString, keys);
    // The row without keys yields an empty sequence, so that entry must have no shortcut at all.
    QCOMPARE(action->shortcut(), QKeySequence(keys));

    const QList<QAction*> top = w.findChild<QMenuBar*>()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top[0]->text(), u"ファイル"_qs);
    QCOMPARE(top[1]->text(), u"環境設定"_qs);
    QCOMPARE(top[2]->text(), u"ヘルプ"_qs);
}

void TestForm1::endsFromButtonMenuAndKey()
{
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    // Qt delivers a shortcut only to the active window, so the Ctrl+X below would do nothing
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::mouseClick(w.Command2, Qt::LeftButton);
    QCOMPARE(end->calls, 1);
    w.menuExit->trigger();
    QCOMPARE(end->calls, 2);
    QTest::keyClick(&w, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(end->calls, 3);
    QCOMPARE(end->code, 0);
}

void TestForm1::sizeLock()
{
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    const QSize size = w.size();
    w.resize(size + QSize(100, 80));
    // Lets pending events run, so that a correction of the size made through the event loop is
    // done before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(w.size(), size);
    QCOMPARE(w.storedSize(), size);
    QVERIFY(w.sizeLocked());
}

void TestForm1::currentLogos()
{
    catalogue(3);
    // Only this logo is installed. The first and third boxes therefore have to fall back on
    // default.dat and nf.dat, which differ in colour.
    world->write(u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs, bmp(Qt::red));
    Form1 w;
    QVERIFY(w.Form_Load());
    QCOMPARE(centreColour(w.Image1[0]->picture()), QColor(Qt::darkBlue)); // default.dat
    QCOMPARE(centreColour(w.Image1[1]->picture()), QColor(Qt::red));
    QCOMPARE(centreColour(w.Image1[2]->picture()), QColor(Qt::gray)); // nf.dat
    // The picture is held at the size of its box, not at that of the file.
    QCOMPARE(w.Image1[0]->picture().size(), w.Image1[0]->size());

    world->write(u"prefix/drive_c/logo.sys"_qs, bmp(Qt::yellow));
    // Called twice on the same files, to show that repeating the load changes nothing; the
    // start-up logo now replaces the default picture.
    LoadCurrentLogos(w);
    LoadCurrentLogos(w);
    QCOMPARE(centreColour(w.Image1[0]->picture()), QColor(Qt::yellow));
    QCOMPARE(centreColour(w.Image1[1]->picture()), QColor(Qt::red));
}

void TestForm1::notAPictureKeepsThePicture()
{
    catalogue(3);
    // A file that exists but cannot be decoded is not treated as missing: its box stays empty and
    // does not take the dark blue of default.dat.
    world->write(u"prefix/drive_c/logo.sys"_qs, "not a picture");
    world->write(u"prefix/drive_c/WINDOWS/logos.sys"_qs, bmp(Qt::green));
    Form1 w;
    QVERIFY(w.Form_Load());
    QVERIFY(!w.Image1[0]->hasPicture()); // empty at start-up, kept empty
    QCOMPARE(centreColour(w.Image1[2]->picture()), QColor(Qt::green));
    // An emptied file behaves likewise on a later load: the green picture already in the box
    // stays.
    world->write(u"prefix/drive_c/WINDOWS/logos.sys"_qs, QByteArray());
    LoadCurrentLogos(w);
    QCOMPARE(centreColour(w.Image1[2]->picture()), QColor(Qt::green));
}

void TestForm1::noCatalogueEnds()
{
    Form1 w;
    // Form_Load returns false here, and the caller must not show the window. The message and the
    // request to end have both been made by then.
    QVERIFY(!w.Form_Load());
    QCOMPARE(boxes->shown.size(), 1);
    QCOMPARE(boxes->shown[0].title, u"ZEPHLOGO-ゆめいろ"_qs);
    QCOMPARE(boxes->shown[0].text, u"ロゴデータが組み込まれてません。終了します。"_qs);
    QCOMPARE(boxes->shown[0].buttons, Buttons::Ok);
    QCOMPARE(end->calls, 1);
    QVERIFY(!w.isVisible());
}

void TestForm1::scrollBar_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("maximum");
    // Three previews fit, so the last position is the number of entries less three: 4 gives 1 and
    // 6 gives 3. With three entries the bar is disabled and the test returns before it compares
    // the maximum.
    QTest::newRow("three") << 3 << false << 0;
    QTest::newRow("four") << 4 << true << 1;
    QTest::newRow("six") << 6 << true << 3;
}

void TestForm1::scrollBar()
{
    QFETCH(int, entries);
    QFETCH(bool, enabled);
    QFETCH(int, maximum);
    catalogue(entries);
    Form1 w;
    QVERIFY(w.Form_Load());
    QCOMPARE(w.HScroll1->isEnabled(), enabled);
    QCOMPARE(w.HScroll1->value(), 0);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(centreColour(w.Image2[k]->picture()), EntryColours[k]);
    if (!enabled)
        return;
    QCOMPARE(w.HScroll1->maximum(), maximum);
    QCOMPARE(w.HScroll1->singleStep(), 1);
    QCOMPARE(w.HScroll1->pageStep(), 1);
    w.HScroll1->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(w.HScroll1->value(), 1);
    // One page moves by a single entry, so each box now shows what its right-hand neighbour did.
    for (int k = 0; k < 3; ++k)
        QCOMPARE(centreColour(w.Image2[k]->picture()), EntryColours[k + 1]);
    w.HScroll1->setValue(maximum);
    QCOMPARE(centreColour(w.Image2[2]->picture()), EntryColours[entries - 1]);

    QTest::mouseClick(w.N_c[1], Qt::LeftButton);
    // SelectedLogo counts from 1, while scroll position and box index count from 0. With six
    // entries the middle box at position 3 is 3 + 1 + 1 = 5, and the dialog shows the fifth title.
    QCOMPARE(shared().SelectedLogo, maximum + 2);
    Form3* dialog = openForm3();
    QVERIFY(dialog);
    QCOMPARE(dialog->Label3->text(), QStringLiteral("題%1").arg(maximum + 2));
}

void TestForm1::oneEntryStillOpensTheDialog()
{
    catalogue(1);
    Form1 w;
    QVERIFY(w.Form_Load());
    QVERIFY(w.Image2[0]->hasPicture());
    QVERIFY(!w.Image2[1]->hasPicture());
    QVERIFY(!w.Image2[2]->hasPicture());
    // The third box has no entry behind it, yet the click still selects number 3. The dialog then
    // has to cope with a number above the count, showing the untitled text and a disabled first
    // button.
    QTest::mouseClick(w.N_c[2], Qt::LeftButton);
    QCOMPARE(shared().SelectedLogo, 3);
    Form3* dialog = openForm3();
    QVERIFY(dialog);
    QCOMPARE(dialog->Label3->text(), u"タイトル無し"_qs);
    QVERIFY(!dialog->Command1[0]->isEnabled());
}

void TestForm1::catalogueFileThatIsNotAPicture()
{
    catalogue(3);
    world->write(u"prog/cntlv02.dat"_qs, "not a picture");
    Form1 w;
    QVERIFY(w.Form_Load());
    // The slot exists but is empty. The bad file keeps its place, so the third entry stays in the
    // third box and the second keeps its own title.
    QVERIFY(!w.SaveCG[1]->hasPicture());
    QVERIFY(!w.Image2[1]->hasPicture());
    QCOMPARE(centreColour(w.Image2[2]->picture()), EntryColours[2]);
    QTest::mouseClick(w.N_c[1], Qt::LeftButton);
    QVERIFY(openForm3());
    QCOMPARE(openForm3()->Label3->text(), u"題2"_qs);
}

void TestForm1::previewsAreTheFilesAtStartUp_data()
{
    QTest::addColumn<bool>("indexed");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("shown");
    QTest::newRow("true colour, rewritten") << false << false << true;
    QTest::newRow("indexed, rewritten") << true << false << true;
    QTest::newRow("indexed, removed") << true << true << true;
    QTest::newRow("indexed, rewritten, never drawn") << true << false << false;
}

void TestForm1::previewsAreTheFilesAtStartUp()
{
    QFETCH(bool, indexed);
    QFETCH(bool, removed);
    QFETCH(bool, shown);
    const QStringList files = writeEveryEntry(indexed);
    Form1 w;
    QVERIFY(w.Form_Load());
    // The window shows before the whole cache is read: after its first paint, or soon
    // anyway when it is not drawn, the rest follows without anybody scrolling.
    if (shown)
        w.show();
    // Slots are null until they are read, so the pointer is tested before the picture. The macro
    // runs the event loop while it waits, which the delayed reading needs.
    QTRY_VERIFY(w.SaveCG[MaxLogos - 1] && w.SaveCG[MaxLogos - 1]->hasPicture());
    // The cache is full by now. Changing or removing the files makes a later read from disk show
    // up as black or as no picture.
    for (const QString& file : files) {
        if (removed)
            QVERIFY(QFile::remove(world->path(file)));
        else
            world->write(file, bmp(Qt::black));
    }

    // Straight to the last entry, then back through every position. The cache keeps the
    // pictures indexed; the boxes may draw them from another format.
    const auto rgb = [](const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); };
    QCOMPARE(w.HScroll1->maximum(), MaxLogos - 3);
    for (int p = w.HScroll1->maximum(); p >= 0; --p) {
        w.HScroll1->setValue(p);
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(centreColour(w.Image2[k]->picture()), entryColour(p + k));
            // The centre colour proves the right entry; this compares every pixel with the cached
            // picture, after bringing both to one format.
            QCOMPARE(rgb(w.Image2[k]->picture()), rgb(w.SaveCG[p + k]->picture()));
        }
    }
}

void TestForm1::scrollingBeforeTheCacheIsFullWaits()
{
    writeEveryEntry(true);
    Form1 w;
    QVERIFY(w.Form_Load());
    // Nothing has run the event loop: only the first previews are in the cache.
    QVERIFY(w.SaveCG[2]->hasPicture());
    // A null slot means not read yet, unlike a slot whose file could not be decoded, which exists
    // without a picture.
    QVERIFY(!w.SaveCG[3]);
    // The jump has to read what is missing before it returns, as no event loop runs between here
    // and the checks.
    w.HScroll1->setValue(w.HScroll1->maximum());
    for (int k = 0; k < 3; ++k)
        QCOMPARE(centreColour(w.Image2[k]->picture()), entryColour(MaxLogos - 3 + k));
    // The entries jumped over are read as well, not just the three on view.
    QVERIFY(w.SaveCG[3]->hasPicture());
}

void TestForm1::openingSequenceAgainBeforeTheCacheIsFull()
{
    writeEveryEntry(true);
    Form1 w;
    QVERIFY(w.Form_Load());
    // The first reading still waits for the first paint; the second takes its place.
    QVERIFY(w.Form_Load());
    // The second call starts the count afresh; adding to the first would give twice MaxLogos.
    QCOMPARE(shared().LogoCount, MaxLogos);
    w.HScroll1->setValue(w.HScroll1->maximum());
    for (int k = 0; k < 3; ++k)
        QCOMPARE(centreColour(w.Image2[k]->picture()), entryColour(MaxLogos - 3 + k));
}

void TestForm1::titleMarkupIsPlainText()
{
    catalogue(3);
    world->write(u"prog/doc.ini"_qs, "\"cntlv01.dat\",\"<b>bold</b> &amp; <img src=x>\"\r\n");
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    move(w.N_c[0], QPoint(3, 3));
    QCOMPARE(w.S_help->text(), u"<b>bold</b> &amp; <img src=x>"_qs);
    // The text() check alone would pass for a label that renders markup, since it returns the raw
    // string. Only the format shows that the tags are displayed as written.
    QCOMPARE(w.S_help->textFormat(), Qt::PlainText);
}

void TestForm1::tooltipAnchor()
{
    catalogue(4);
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();

    // Straight into the middle of a preview: no tooltip, the text is set all the same.
    move(w.N_c[1], QPoint(70, 50));
    QVERIFY(!w.S_help->isVisible());
    QCOMPARE(w.S_help->text(), u"題2"_qs);

    // Near the top left corner: shown 100 twips above the pointer, centred on it.
    move(w.N_c[1], QPoint(10, 12)); // 150, 180 twips
    QVERIFY(w.S_help->isVisible());
    QCOMPARE(shared().LastMouseX, 150.0);
    QCOMPARE(shared().LastMouseY, 180);
    QVERIFY(w.Timer1->isActive());
    // Sizes are taken in twips because the placing is worked out in twips, and only the result is
    // turned into pixels.
    const int height = w.S_help->height() * TwipsPerPixel;
    const int width = w.S_help->width() * TwipsPerPixel;
    // 2880, 3120 is the middle preview's corner. The left edge is thus 3030 less half the width,
    // and the top 3200 less the height.
    QCOMPARE(w.S_help->pos(), QPoint(twips(2880 + 150 - width / 2), twips(3120 + 180 - height - 100)));

    // Slow moves are followed; a jump of 300 twips or more is not.
    move(w.N_c[1], QPoint(28, 30)); // 420, 450: within 300 of 150, 180
    QCOMPARE(shared().LastMouseX, 420.0);
    move(w.N_c[1], QPoint(48, 30)); // 720: exactly 300 away
    QCOMPARE(shared().LastMouseX, 420.0);

    // An entry without a title.
    w.HScroll1->setValue(1);
    // Titles count from 0: at position 1 the third box shows entry 1 + 2 = 3.
    shared().LogoTitles[3].clear();
    move(w.N_c[2], QPoint(1, 1));
    QCOMPARE(w.S_help->text(), u" ﾀｲﾄﾙ無し "_qs);

    // Left edge clipped at 0; moving over the tooltip lifts it.
    w.HideTitle();
    // HideTitle has just cleared the noted position, so 0, 225 twips counts as a slow move and the
    // tooltip appears again.
    move(w.N_c[0], QPoint(0, 15));
    // The preview starts at 360 twips, so a tooltip wider than 720 would begin left of the window
    // and is held at 0.
    QCOMPARE(w.S_help->x(), twips(std::max(0, 360 - w.S_help->width() * TwipsPerPixel / 2)));
    const int top = w.S_help->y();
    move(w.S_help, QPoint(1, 1));
    // Lifting by its own height takes the tooltip out from under the pointer.
    QCOMPARE(w.S_help->y(), top - w.S_help->height());
}

void TestForm1::tooltipHides()
{
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    QCOMPARE(w.Timer1->interval(), 3000);
    QVERIFY(!w.Timer1->isActive());

    auto showTip = [&] {
        // Clearing the noted position makes 5, 5 pixels, or 75, 75 twips, a slow move wherever the
        // pointer was last. A failed check in this lambda leaves only the lambda, so the test
        // records the failure and carries on.
        shared().LastMouseX = 0;
        shared().LastMouseY = 0;
        move(w.N_c[0], QPoint(5, 5));
        QVERIFY(w.S_help->isVisible());
    };
    // Hiding is a full reset: text, place, noted position and timer. A noted position left over
    // would make the next hover look like a jump.
    auto expectHidden = [&] {
        QVERIFY(!w.S_help->isVisible());
        QVERIFY(w.S_help->text().isEmpty());
        QCOMPARE(w.S_help->pos(), QPoint(0, 0));
        QCOMPARE(shared().LastMouseX, 0.0);
        QVERIFY(!w.Timer1->isActive());
    };

    showTip();
    // The handler is called directly, to spare the test the three seconds.
    w.Timer1_Timer();
    expectHidden();
    showTip();
    move(w.client(), QPoint(5, 200)); // the window's background
    expectHidden();
    showTip();
    // Clicks on plain labels hide the tooltip too, though the labels do nothing else here.
    QTest::mouseClick(w.Label3[1], Qt::LeftButton);
    expectHidden();
    showTip();
    QTest::mouseClick(w.none0[2], Qt::LeftButton);
    expectHidden();
    showTip();
    // The event is sent by hand, so the result does not depend on whether the desktop gives the
    // window focus.
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(w.HScroll1, &focus);
    expectHidden();
}

void TestForm1::help()
{
    catalogue(3);
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F1);
    w.menuHelp[0]->trigger();
    // F1 asks for a topic and the menu for the contents; the list also fixes their order and rules
    // out further requests.
    QCOMPARE(helpViewer->requests, (QStringList{u"topic:zephlogo.hlp:1"_qs, u"contents:zephlogo.hlp"_qs}));
}

void TestForm1::dialogDisablesMainWindow()
{
    catalogue(3);
    auto* w = new Form1;
    QVERIFY(w->Form_Load());
    w->show();
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QVERIFY(!w->isEnabled());
    QCOMPARE(shared().CurrentForm, 3);
    Form11* backups = nullptr;
    // The window keeps no pointer the test could use, so the backups window is looked up among the
    // top-level widgets.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<Form11*>(top))
            backups = b;
    }
    QVERIFY(backups);
    // Accelerators of a disabled window do nothing.
    QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(end->calls, 0);
    // Closing the backups window must enable the main one again, or the user would be left with a
    // window that takes no input.
    backups->close();
    QVERIFY(w->isEnabled());
}

void TestForm1::disabledWindowKeepsTheScrollBarsLook()
{
    catalogue(6);
    auto* w = new Form1;
    QVERIFY(w->Form_Load());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Six entries give a maximum of 3, so at 1 the bar has room both ways, and the later click at
    // its right end would change the value if it were taken.
    w->HScroll1->setValue(1);
    w->Command2->setFocus(); // the bar's focus mark would go with the focus anyway
    // The area is grabbed through client(), so the bar is drawn as a child of the disabled window,
    // background included.
    const auto look = [w] { return w->client()->grab(w->HScroll1->geometry()).toImage(); };
    const QImage before = look();
    QTest::mouseClick(w->Command1, Qt::LeftButton);
    QVERIFY(!w->isEnabled());
    QCOMPARE(look(), before);
    // It takes no input for all that.
    QTest::mouseClick(w->HScroll1, Qt::LeftButton, {}, QPoint(w->HScroll1->width() - 3, 3));
    QCOMPARE(w->HScroll1->value(), 1);

    // A bar the window disables itself, with too few entries to scroll, still looks disabled.
    w->HScroll1->setEnabled(false);
    // The bar was already disabled through its window; this sets its own state. The changed
    // picture also proves that the earlier comparison could tell the two looks apart.
    QVERIFY(look() != before);
    closeAllWindows();
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"

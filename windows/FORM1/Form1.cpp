// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM1/Form1.h"

#include "core/Catalogue.h"
#include "core/FileSystem.h"
#include "core/Navigation.h"
#include "ui/Services.h"
#include "ui/Thread.h"
#include "windows/FORM11/Form11.h"
#include "windows/FORM2/Form2.h"
#include "windows/FORM3/Form3.h"
#include "windows/FORM6/Form6.h"
#include "windows/V_R_INFO/V_R_Info.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QShortcut>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
// The first Form1 built claims this pointer and clears it when destroyed. Form1::open uses it to
// load and show the existing window again instead of making a second one.
Form1* mainWindow = nullptr;

// Left edges, in twips, of the three logo columns, 2520 apart. Boxes, captions, frame lines and
// the title label's place are all reckoned from them. PreviewTop is also written out as 3120 in
// buildLines, so the preview frames there have to be moved by hand if it changes.
constexpr std::array<int, 3> Columns = {360, 2880, 5400};
constexpr int PreviewTop = 3120;
constexpr int TooltipAnchor = 300; // twips either way of the last anchor
constexpr int TooltipLift = 100;
constexpr int RestAfter = 100; // ms
// The window shows by then with or without the installed logos, which follow when read: a
// disk that takes long to open never keeps it from showing.
constexpr std::chrono::milliseconds LogoWait{1000};

// A picture as the window draws it. Kept indexed in the cache, a logo is drawn several times
// faster from the screen's own format, with the same pixels.
QImage forDrawing(const QImage& picture)
{
    // A null picture is passed on as it is, so callers can still tell it from a real one, and a
    // box can be emptied with it.
    return picture.isNull() ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

// The installed logos as showCurrentLogo would show them, read on another thread.
struct InstalledLogos : CurrentLogoView {
    void showCurrentLogo(int kind, const QString& path) override
    {
        // Runs on the reader thread, so it may only store a QImage and must not touch a widget.
        // The kind is an index into both arrays and has to be 0, 1 or 2; sizes must be filled
        // before the thread starts.
        pictures[kind] = loadPicture(path, sizes[kind]);
    }
    std::array<QSize, 3> sizes;
    std::array<QImage, 3> pictures;
};

// Why each disk image the logos live on cannot be used or written now, once per disk.
QStringList diskProblems(const std::array<QChar, 2>& drives)
{
    // The reasons are compared by their text: when the boot drive and the Windows drive are on the
    // same image and give the same reason, the user gets one message, not two. A null drive
    // letter, which stands for a drive that is not known, is passed over.
    QStringList problems;
    for (const QChar drive : drives) {
        if (drive.isNull())
            continue;
        const FileSystem::DriveState state = fileSystem().driveState(drive);
        if (!state.diskImage.isEmpty() && !state.why.isEmpty() && !problems.contains(state.why))
            problems.append(state.why);
    }
    return problems;
}

// Shows the dialog and returns at once, with no event loop of its own, so callers must not expect
// an answer after the call. The pointer is not kept either: the dialog has to see to its own
// deletion, as DialogWindow does with WA_DeleteOnClose.
template <typename W> void openDialog(Form1* main)
{
    auto* dialog = new W(main, *main);
    dialog->show();
}
} // namespace

Form1::Form1() : FixedWindow(MainWindow, 8025, 5850)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("ゆめいろのWindows95起動／終了ロゴインストーラ"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);

    // While a dialog has it disabled, the window keeps its look, as its own controls are
    // never disabled one by one except the scroll bar.
    QPalette pal = palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        pal.setColor(QPalette::Disabled, r, pal.color(QPalette::Active, r));
    }
    setPalette(pal);

    // Without tracking, moves would arrive only while a button is held down. The client's moves
    // hide the title label, and its first paint releases the rest of the catalogue; both are seen
    // in eventFilter.
    client()->setMouseTracking(true);
    client()->installEventFilter(this);
    buildControls();
    buildLines();
    buildMenus();
    // The lines are made after S_help, and a child made later is stacked above its siblings.
    S_help->raise();
    if (!mainWindow)
        mainWindow = this;
}

// One reading of the installed logos, shared by the window, its reader thread and the calls queued
// to the GUI thread. Because each holds a shared_ptr, a reading that has been replaced stays alive
// until its last user is done with it. The reader fills logos first and sets done under the mutex
// afterwards; whoever sees done set may therefore read the pictures without the lock.
struct Form1::LogoReading {
    std::mutex mutex;
    std::condition_variable read;
    bool done = false;
    bool shown = false; // on the GUI thread only
    InstalledLogos logos;
};

// The readers capture this and post calls to it, so they have to be joined while the window still
// exists. Calls still queued at that point are dropped by Qt together with their receiver.
Form1::~Form1()
{
    // Each ends within its disk work's time bound and calls nothing of ours meanwhile.
    for (std::thread& reader : readers_)
        reader.join();
    if (mainWindow == this)
        mainWindow = nullptr;
}

Form1* Form1::instance()
{
    return mainWindow;
}

// Loads before showing, so the window comes up with its first previews in place; when Form_Load
// fails the program is already ending and nothing is shown. The focus goes to Command2 at the end:
// FixedWindow::event calls SwitchForm when the window is activated with no focus widget, and it
// also makes Return click the focused button.
void Form1::open()
{
    Form1* main = mainWindow ? mainWindow : new Form1();
    if (!main->Form_Load())
        return;
    main->show();
    main->Command2->setFocus();
}

void Form1::buildControls()
{
    QWidget* c = client();
    Label3[0] =
        makeLabel(c, indexedName(QStringLiteral("Label3"), 0), QStringLiteral("現在設定されているロゴ"), 2520,
                  60, 3015, 255, std::nullopt, Qt::AlignHCenter | Qt::AlignTop);
    Label1 = makeLabel(c, QStringLiteral("Label1"), QString(), 240, 360, 7575, 2295, PanelGrey);
    // Disabled and transparent to the mouse, the panel lets moves through to the client beneath,
    // where they count as moves over the background and hide the title label. The Image1 boxes are
    // treated the same way.
    Label1->setEnabled(false);
    Label1->setAttribute(Qt::WA_TransparentForMouseEvents);

    static const std::array<QString, 3> captions = {
        QStringLiteral("起動ロゴ"), QStringLiteral("終了処理中ロゴ"), QStringLiteral("終了ロゴ")};
    for (int k = 0; k < 3; ++k) {
        Image1[k] =
            place(new PictureBox(c), indexedName(QStringLiteral("Image1"), k), Columns[k], 480, 2250, 1680);
        Image1[k]->setEnabled(false);
        Image1[k]->setAttribute(Qt::WA_TransparentForMouseEvents);
        none0[k] = makeLabel(c, indexedName(QStringLiteral("none0"), k), captions[k], Columns[k] + 120, 2280,
                             1935, 255, PaleGrey, Qt::AlignHCenter | Qt::AlignTop);
        none0[k]->installEventFilter(this);
    }

    Label3[1] = makeLabel(c, indexedName(QStringLiteral("Label3"), 1), QStringLiteral("変更可能ロゴ一覧"),
                          2520, 2700, 3015, 255, std::nullopt, Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel* heading : Label3)
        heading->installEventFilter(this);
    Label2 = makeLabel(c, QStringLiteral("Label2"), QString(), 240, 3000, 7575, 1935, PanelGrey);
    Label2->setEnabled(false);
    Label2->setAttribute(Qt::WA_TransparentForMouseEvents);

    for (int k = 0; k < 3; ++k) {
        const int width = k == 0 ? 2250 : 2295;
        const int height = k == 0 ? 1680 : 1695;
        Image2[k] = place(new PictureBox(c), indexedName(QStringLiteral("Image2"), k), Columns[k], PreviewTop,
                          width, height);
    }
    // These labels lie over the Image2 boxes, made after them and at least as large, and take
    // their clicks and moves. The pictures themselves have no event filter.
    for (int k = 0; k < 3; ++k) {
        N_c[k] = makeLabel(c, indexedName(QStringLiteral("N_c"), k), QString(), Columns[k], PreviewTop, 2295,
                           1695);
        N_c[k]->setMouseTracking(true);
        N_c[k]->installEventFilter(this);
    }

    HScroll1 = place(new ScrollBar(Qt::Horizontal, c), QStringLiteral("HScroll1"), 225, 4920, 7575, 270);
    // A provisional range: LoadCatalogue sets the real one from the number of logos when there are
    // at least four, and otherwise disables the bar. Both steps are 1, so an arrow or a page click
    // moves the previews by one logo.
    HScroll1->setRange(0, 30);
    HScroll1->setSingleStep(1);
    HScroll1->setPageStep(1);
    HScroll1->setFocusPolicy(Qt::StrongFocus);
    HScroll1->installEventFilter(this);
    connect(HScroll1, &QScrollBar::valueChanged, this, &Form1::HScroll1_Change);

    Command1 = place(new QPushButton(QStringLiteral("ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの操作"), c), QStringLiteral("Command1"),
                     3240, 5280, 2655, 375);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    Command2 = place(new QPushButton(QStringLiteral("終　了"), c), QStringLiteral("Command2"), 6000, 5280,
                     1815, 375);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    setTabOrder(Command2, HScroll1);
    setTabOrder(HScroll1, Command1);

    S_help = makeLabel(c, QStringLiteral("S_help"), QString(), 600, 5280, 120, 300, 0x00FFFFC0);
    S_help->setFrameStyle(QFrame::Box | QFrame::Plain);
    S_help->setLineWidth(1);
    S_help->setMargin(1);
    S_help->setMouseTracking(true);
    S_help->installEventFilter(this);
    S_help->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);
    // The timer repeats until HideTitle stops it. It is started only when idle, so the three
    // seconds count from the title's first appearance and are not prolonged by further moves.
    connect(Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
}

void Form1::buildLines()
{
    QWidget* c = client();
    const QString line = QStringLiteral("Line%1");
    // Upper panel, lower panel (its bottom is the scroll bar).
    makeLine(c, indexedName(line.arg(2), 0), 240, 360, 7800, 360);
    makeLine(c, indexedName(line.arg(3), 0), 240, 360, 240, 2640);
    makeLine(c, indexedName(line.arg(4), 0), 240, 2640, 7800, 2640, White);
    makeLine(c, indexedName(line.arg(5), 0), 7800, 360, 7800, 2640, White);
    makeLine(c, indexedName(line.arg(2), 1), 240, 3000, 7800, 3000);
    makeLine(c, indexedName(line.arg(3), 1), 240, 3000, 240, 4920);
    makeLine(c, indexedName(line.arg(5), 1), 7800, 3000, 7800, 4920, White);

    // Each column has a frame around its upper logo, one around the caption and one around the
    // preview. For k = 0 the logo frame runs from 360 to 2640 and the caption's from 480 to 2400;
    // for k = 2 the right edge is 5400 + 2280 = 7680, still inside the panel's 7800. Bottom and
    // right edges are white, which makes the frames look sunken.
    for (int k = 0; k < 3; ++k) {
        const int l = Columns[k];
        const int r = l + 2280;
        makeLine(c, indexedName(line.arg(9), k), l, 480, r, 480);
        makeLine(c, indexedName(line.arg(10), k), l, 480, l, 2160);
        makeLine(c, indexedName(line.arg(11), k), l, 2160, r, 2160, White);
        makeLine(c, indexedName(line.arg(12), k), r, 480, r, 2160, White);

        const int cl = l + 120;
        const int cr = cl + 1920;
        makeLine(c, indexedName(line.arg(13), k), cl, 2265, cr, 2265);
        makeLine(c, indexedName(line.arg(14), k), cl, 2280, cl, 2520);
        makeLine(c, indexedName(line.arg(16), k), cl, 2520, cr, 2520, White);
        makeLine(c, indexedName(line.arg(15), k), cr, 2280, cr, 2520, White);

        makeLine(c, indexedName(QStringLiteral("L1"), k), l, 3120, r, 3120);
        makeLine(c, indexedName(QStringLiteral("L2"), k), l, 3120, l, 4800);
        makeLine(c, indexedName(QStringLiteral("L4"), k), l, 4800, r, 4800, White);
        makeLine(c, indexedName(QStringLiteral("L3"), k), r, 3120, r, 4800, White);
    }

    makeLine(c, QStringLiteral("Line1"), 130, 0, 7900, 0, PanelGrey, 4);
    makeLine(c, QStringLiteral("Line7"), 120, 0, 120, 5760, PanelGrey);
    makeLine(c, QStringLiteral("Line6"), 7920, 0, 7920, 5760, White);
    makeLine(c, QStringLiteral("Line8"), 120, 5760, 7920, 5760, White);
}

void Form1::buildMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    // Kept inside the window on every platform, as setMenuBar puts the bar into the window's
    // layout.
    bar->setNativeMenuBar(false);

    auto addItem = [this](QMenu* menu, const QString& name, const QString& caption,
                          const QKeySequence& keys) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // Added to the window as well as to the menu, so that the shortcut belongs to the window
        // itself. An empty key sequence, as for menuVer, gives an item without a shortcut.
        addAction(action);
        return action;
    };

    menuFile = bar->addMenu(QStringLiteral("ファイル"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuExit = addItem(menuFile, QStringLiteral("menuExit"), QStringLiteral("終 了(&X)"),
                       QKeySequence(QStringLiteral("Ctrl+X")));

    menuEnv = bar->addMenu(QStringLiteral("環境設定"));
    menuEnv->setObjectName(QStringLiteral("menuEnv"));
    menuBkup = addItem(menuEnv, QStringLiteral("menuBkup"), QStringLiteral("ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの操作(&B)"),
                       QKeySequence(QStringLiteral("Ctrl+B")));
    menuChdrv = addItem(menuEnv, QStringLiteral("menuChdrv"), QStringLiteral("起動ﾄﾞﾗｲﾌﾞの変更(&D)"),
                        QKeySequence(QStringLiteral("Ctrl+D")));
    menuChdir = addItem(menuEnv, QStringLiteral("menuChdir"), QStringLiteral("ﾃﾞｨﾚｸﾄﾘの変更(&R)"),
                        QKeySequence(QStringLiteral("Ctrl+R")));

    menuH = bar->addMenu(QStringLiteral("ヘルプ"));
    menuH->setObjectName(QStringLiteral("menuH"));
    menuHelp[0] = addItem(menuH, indexedName(QStringLiteral("menuHelp"), 0), QStringLiteral("ヘルプ(&H)"),
                          QKeySequence(QStringLiteral("Ctrl+H")));
    menuVer = addItem(menuH, QStringLiteral("menuVer"), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"), QKeySequence());

    connect(menuExit, &QAction::triggered, this, &Form1::menuExit_Click);
    connect(menuBkup, &QAction::triggered, this, &Form1::menuBkup_Click);
    connect(menuChdrv, &QAction::triggered, this, &Form1::menuChdrv_Click);
    connect(menuChdir, &QAction::triggered, this, &Form1::menuChdir_Click);
    connect(menuHelp[0], &QAction::triggered, this, [this] { menuHelp_Click(0); });
    connect(menuVer, &QAction::triggered, this, &Form1::menuVer_Click);
    setMenuBar(bar);
}

bool Form1::Form_Load()
{
    // The installed logos and the catalogue are read while the window lays out its text.
    startReadingLogos();
    // Both readings take their picture sizes from boxes the constructor has already laid out. They
    // are started before anything else here, so that they run during the steps that follow.
    startCatalogue();
    storeSizeAndLock();
    shared().CurrentForm = MainWindow;
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setObjectName(QStringLiteral("HelpKey"));
    connect(help, &QShortcut::activated, this, &Form1::Form_HelpKey);
    const std::shared_ptr<LogoReading> reading = reading_;
    bool done = false;
    {
        std::unique_lock<std::mutex> hold(reading->mutex);
        // The predicate is tested before waiting, so a reader that finished early is not missed.
        // After a timeout nothing is lost: the reader's queued logosRead shows the pictures once
        // the event loop runs.
        done = reading->read.wait_for(hold, LogoWait, [&] { return reading->done; });
    }
    if (done)
        logosRead(reading);
    centreOnScreen();
    return LoadCatalogue();
}

void Form1::startReadingLogos()
{
    auto reading = std::make_shared<LogoReading>();
    // Box sizes are in logical pixels; the factor turns them into device pixels, so that logos are
    // read at the resolution they are drawn in.
    for (int kind : LogoKinds)
        reading->logos.sizes[kind] = Image1[kind]->size() * devicePixelRatioF();
    const SharedState& s = shared();
    // Letters are picked here and copied to the thread. A WindowsDir of C:\WINDOWS has a colon in
    // second place and gives C; a path without one gives a null letter, which diskProblems skips.
    const std::array<QChar, 2> drives = {
        s.BootDrive.isEmpty() ? QChar() : s.BootDrive.at(0),
        s.WindowsDir.size() > 1 && s.WindowsDir.at(1) == u':' ? s.WindowsDir.at(0) : QChar()};
    // Marks this reading as the current one. logosRead and the message about disk problems compare
    // against it and ignore a reading that has since been replaced.
    reading_ = reading;
    // The thread is kept until the destructor joins it, even if a later reading replaces its
    // result.
    readers_.push_back(startOffThisCore([this, reading, drives] {
        LoadCurrentLogos(reading->logos);
        {
            std::lock_guard<std::mutex> hold(reading->mutex);
            reading->done = true;
        }
        reading->read.notify_all();
        // Late, the window shows them when its turn comes; it never waits for this.
        QMetaObject::invokeMethod(
            this, [this, reading] { logosRead(reading); }, Qt::QueuedConnection);
        // What keeps a disk from being written is told after the window has shown, which never
        // waits for it: a box before the window would stand alone on the screen.
        QStringList problems = diskProblems(drives);
        if (!problems.isEmpty())
            QMetaObject::invokeMethod(
                this,
                [this, reading, problems] {
                    if (reading != reading_)
                        return;
                    for (const QString& problem : problems)
                        showMessage(this, ApplicationTitle, asSentence(problem));
                },
                Qt::QueuedConnection);
    }));
}

void Form1::logosRead(const std::shared_ptr<LogoReading>& reading)
{
    // Form_Load calls this directly when the logos are in time, and the reader's queued call
    // arrives in any case. Whichever is first does the work. Both run on the GUI thread, so shown
    // needs no lock.
    if (reading->shown || reading != reading_)
        return;
    reading->shown = true;
    for (int kind : LogoKinds) {
        if (!reading->logos.pictures[kind].isNull())
            Image1[kind]->setPicture(forDrawing(reading->logos.pictures[kind]));
    }
}

void Form1::startCatalogue()
{
    // Cleared for every new reading: the next paint of the client then releases the rest, and
    // fillCache may run once more.
    restReleased_ = false;
    cacheFilled_ = false;
    std::array<QSize, CatalogueLoader::FirstPictures> boxes;
    for (int k = 0; k < CatalogueLoader::FirstPictures; ++k)
        boxes[k] = (QSizeF(Image2[k]->size()) * devicePixelRatioF()).toSize();
    // All previews are read at the size of box 0, 2250 by 1680 twips. Boxes 1 and 2 are 2295 by
    // 1695, so the loader also prepares copies stretched to their sizes. The callback runs on a
    // worker thread, hence the queued call back to the window before any box is touched.
    catalogue_.start(shared().MachineType, Image2[0]->size() * devicePixelRatioF(), boxes, [this] {
        QMetaObject::invokeMethod(
            this, [this] { fillCache(); }, Qt::QueuedConnection);
    });
}

bool Form1::LoadCatalogue()
{
    SharedState& s = shared();
    if (!catalogue_.started())
        startCatalogue();
    // Blocks until the listing, the titles and the first three pictures are there. The remaining
    // pictures are null in this copy and come later through fillCache.
    const CatalogueLoader::Catalogue read = catalogue_.takeFirst();
    storeCatalogue(read.files);
    if (s.LogoCount == 0) {
        // Shown without a parent, as Form_Load runs before the window is shown.
        showMessage(nullptr, ApplicationTitle,
                    QStringLiteral("ロゴデータが組み込まれてません。終了します。"));
        programEnd().endNow(0);
        return false;
    }

    const int first = std::min(s.LogoCount, CatalogueLoader::FirstPictures);
    buildCache(first);
    for (int i = 0; i < first; ++i)
        SaveCG[i]->setPicture(read.pictures.at(i));
    // Should the window not be drawn soon, the rest is read all the same, while the files
    // are still the ones of the start-up.
    QTimer::singleShot(RestAfter, this, [this] { catalogue_.readRest(); });

    if (s.LogoCount < 4) {
        HScroll1->setEnabled(false);
    } else {
        // Without the blocker a change of value would reach HScroll1_Change, whose fillCache waits
        // for every picture and would hold up the first paint. With 10 logos the range is 0 to 7,
        // and at 7 the boxes show entries 7, 8 and 9.
        const QSignalBlocker quiet(HScroll1);
        HScroll1->setRange(0, s.LogoCount - 3);
        HScroll1->setValue(0);
    }
    for (int i = 0; i < 3 && !s.LogoFiles[i].isEmpty(); ++i)
        Image2[i]->setPicture(forDrawing(SaveCG[i]->picture()), read.stretched[i]);

    storeTitles(read.titles);
    return true;
}

// Boxes that exist are left alone, so it can be called first for the few shown at the start and
// later for all MaxLogos without losing a picture.
void Form1::buildCache(int count)
{
    // The first paint needs none of the hidden boxes: they are built with the pictures they
    // keep.
    for (int i = 0; i < count; ++i) {
        if (!SaveCG[i]) {
            SaveCG[i] = place(new PictureBox(client()), indexedName(QStringLiteral("SaveCG"), i), 0,
                              i == 0 ? 0 : 240, 255, 255);
            SaveCG[i]->hide();
        }
    }
}

// Called when the loader reports that all is read, or by the first scroll if that comes sooner;
// the later call finds cacheFilled_ set and returns. A scroll that comes early waits here, on the
// GUI thread, until the readers are done. With three files or fewer the loader makes no such
// report, as nothing is left to read.
void Form1::fillCache()
{
    if (cacheFilled_)
        return;
    cacheFilled_ = true;
    buildCache(MaxLogos);
    if (!catalogue_.started())
        return;
    const std::vector<QImage> pictures = catalogue_.takeRest();
    const qsizetype count = std::min<qsizetype>(shared().LogoCount, qsizetype(pictures.size()));
    // Starts after the first pictures: takeFirst has already handed those over, so their slots are
    // null here and would wipe the boxes filled by LoadCatalogue.
    for (qsizetype i = CatalogueLoader::FirstPictures; i < count; ++i)
        SaveCG[i]->setPicture(pictures[i]);
}

// Reads on the calling thread and sets the box directly, unlike InstalledLogos, which only
// collects. A picture that cannot be loaded leaves the box as it was.
void Form1::showCurrentLogo(int kind, const QString& path)
{
    // As showPicture, but in the format the window draws from.
    const QImage picture = loadPicture(path, Image1[kind]->size() * devicePixelRatioF());
    if (!picture.isNull())
        Image1[kind]->setPicture(forDrawing(picture));
}

void Form1::Command1_Click()
{
    openDialog<Form11>(this);
}

void Form1::Command2_Click()
{
    programEnd().endNow(0);
}

void Form1::menuExit_Click()
{
    programEnd().endNow(0);
}

void Form1::menuBkup_Click()
{
    openDialog<Form11>(this);
}

void Form1::menuChdrv_Click()
{
    openDialog<Form6>(this);
}

void Form1::menuChdir_Click()
{
    openDialog<Form2>(this);
}

void Form1::menuHelp_Click(int)
{
    helpViewer().showContents(this, HelpFile);
}

void Form1::menuVer_Click()
{
    openDialog<V_R_Info>(this);
}

void Form1::Form_HelpKey()
{
    helpViewer().showTopic(this, HelpFile, 1);
}

void Form1::Form_MouseMove()
{
    HideTitle();
}

void Form1::HScroll1_Change()
{
    // Has to come first: before it, only the boxes of the first pictures may exist, and the loop
    // below uses SaveCG at any index below MaxLogos.
    fillCache();
    const int p = HScroll1->value();
    for (int k = 0; k < 3; ++k)
        Image2[k]->setPicture(p + k < MaxLogos ? forDrawing(SaveCG[p + k]->picture()) : QImage());
}

void Form1::HScroll1_GotFocus()
{
    HideTitle();
}

void Form1::N_c_Click(int k)
{
    // Counted from 1, while LogoTitles and SaveCG are indexed from 0: with the bar at 4, a click
    // on box 2 selects 4 + 2 + 1 = 7, which is entry 6. It is set before the dialog is made, so
    // the dialog's constructor can already rely on it.
    shared().SelectedLogo = HScroll1->value() + k + 1;
    openDialog<Form3>(this);
}

void Form1::N_c_MouseMove(int k, double x, double y)
{
    SharedState& s = shared();
    const int e = HScroll1->value() + k;
    const QString title = e < MaxLogos ? s.LogoTitles[e] : QString();
    S_help->setText(title.isEmpty() ? QStringLiteral(" ﾀｲﾄﾙ無し ") : title);
    S_help->adjustSize();

    // The title follows the pointer only in steps of less than 300 twips from the last anchor.
    // HideTitle puts the anchor back to 0, 0, so a hidden title appears again only near the box's
    // top left corner: a move at 250, 200 shows it, one at 400, 200 does not.
    if (!(s.LastMouseX - TooltipAnchor < x && x < s.LastMouseX + TooltipAnchor &&
          s.LastMouseY - TooltipAnchor < y && y < s.LastMouseY + TooltipAnchor))
        return;

    const int height = S_help->height() * TwipsPerPixel;
    const int width = S_help->width() * TwipsPerPixel;
    // The pointer's place is relative to the box, so the box's own place is added. The label sits
    // 100 twips above the pointer and is centred on it: in column 1 at x = 200, a label 1000 wide
    // starts at 2880 + 200 - 500 = 2580. Near the left edge it is held at 0.
    const int top = PreviewTop + int(y) - height - TooltipLift;
    const int left = std::max(0, Columns[k] + int(x) - width / 2);
    S_help->move(twips(left), twips(top));
    S_help->show();
    S_help->raise();
    s.LastMouseX = x;
    s.LastMouseY = qRound(y);
    if (!Timer1->isActive())
        Timer1->start();
}

void Form1::S_help_MouseMove()
{
    // The pointer has reached the label itself, which steps up by its own height, in pixels, to
    // get out from under it: from y = 300 with a height of 20 it goes to 280.
    S_help->move(S_help->x(), S_help->y() - S_help->height());
}

void Form1::Label3_Click(int)
{
    HideTitle();
}

void Form1::none0_Click(int)
{
    HideTitle();
}

void Form1::Timer1_Timer()
{
    HideTitle();
}

void Form1::HideTitle()
{
    // Returns early when nothing is shown, so it is cheap enough to be called for each move over
    // the background.
    if (!S_help->isVisible())
        return;
    S_help->hide();
    S_help->move(0, 0);
    S_help->clear();
    shared().LastMouseX = 0;
    shared().LastMouseY = 0;
    Timer1->stop();
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The filter runs before the client paints, so the release is queued rather than done here.
    // The flag is set at once, so that further paints do not queue it again.
    if (type == QEvent::Paint && watched == client() && !restReleased_) {
        // Read the rest of the catalogue once this first paint is done.
        restReleased_ = true;
        QMetaObject::invokeMethod(
            this, [this] { catalogue_.readRest(); }, Qt::QueuedConnection);
    }
    // A filter sees events before Qt drops them for a disabled widget: while a dialog has the
    // window disabled, nothing of the user's may reach a handler.
    if (!isEnabled() && isUserInput(type))
        return true;
    if (type == QEvent::KeyPress && watched == HScroll1) {
        // Qt's horizontal scroll bar takes Left and Right the other way round.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            HScroll1->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                        : QAbstractSlider::SliderSingleStepAdd);
            // The key is used up here; passed on, it would make the bar step a second time by its
            // own rule. The action keeps the value within the range and leads to HScroll1_Change
            // when it changes.
            return true;
        }
    }
    if (type == QEvent::MouseMove) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        for (int k = 0; k < 3; ++k) {
            if (watched == N_c[k]) {
                N_c_MouseMove(k, mouse->position().x() * TwipsPerPixel,
                              mouse->position().y() * TwipsPerPixel);
                return true; // not the background's move as well
            }
        }
        if (watched == S_help) {
            S_help_MouseMove();
            return true;
        }
        if (watched == client())
            Form_MouseMove();
    } else if (type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The cast holds because this filter is installed on widgets only; keep it so when
            // adding another object.
            auto* widget = static_cast<QWidget*>(watched);
            // The widget that was pressed also gets the release when the pointer has left it.
            // Testing the place makes this a click only if the button is let go over the same
            // label.
            const bool inside = widget->rect().contains(mouse->position().toPoint());
            for (int k = 0; k < 3 && inside; ++k) {
                if (watched == N_c[k])
                    N_c_Click(k);
                else if (watched == none0[k])
                    none0_Click(k);
            }
            for (int k = 0; k < 2 && inside; ++k) {
                if (watched == Label3[k])
                    Label3_Click(k);
            }
        }
    } else if (type == QEvent::FocusIn && watched == HScroll1) {
        HScroll1_GotFocus();
    }
    // Label clicks and background moves are handled above without being used up, so the widget
    // still gets them.
    return FixedWindow::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Closing by the title bar ends the program just as Command2 and menuExit do.
    event->accept();
    programEnd().endNow(0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM3/Form3.h"

#include "core/FileSystem.h"
#include "core/InstallOffer.h"
#include "core/Installation.h"
#include "core/SharedState.h"
#include "ui/Services.h"

#include <QCloseEvent>

namespace {
// The selected entry's catalogue file and title; empty past the listed entries.
QString selectedFile()
{
    // SelectedLogo counts from 1 and the array from 0: selection 3 reads LogoFiles[2]. A selection
    // of 0 gives -1 and so an empty name.
    const int entry = shared().SelectedLogo - 1;
    return entry >= 0 && entry <= MaxLogos ? shared().LogoFiles[entry] : QString();
}

QString selectedTitle()
{
    // The same shift as in selectedFile, so file and title come from the same entry.
    const int entry = shared().SelectedLogo - 1;
    return entry >= 0 && entry <= MaxLogos ? shared().LogoTitles[entry] : QString();
}

// The one title spelled without its last character in this dialog.
const QString InstallErrorTitle = QStringLiteral("ｴﾗｰﾒｯｾｰｼ");

// Indexed by the kind that InstallLogos reports, so the order must stay that of the logo kinds:
// start-up, shutting down, shut down.
const std::array<QString, 3> InstallFailures = {
    QStringLiteral("起動ロゴのバックアップ又は組み込みが失敗しました。ロゴを変更出来ません。"),
    QStringLiteral("終了処理中ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"),
    QStringLiteral("終了ロゴのバックアップ又は組み込みが処理が失敗しました。ロゴを変更出来ません。"),
};
} // namespace

// Form_Load comes last because it fills and disables controls that buildControls has to create
// first. The logos reference must outlive the dialog.
Form3::Form3(QWidget* mainWindow, CurrentLogoView& logos)
    : DialogWindow(mainWindow, LogoChangeWindow, 7200, 3135), logos_(logos)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("ロゴの変更"));
    // Asks for a window without a close button; closeEvent still refuses a close that arrives by
    // another way.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    buildControls();
    buildLines();
    Form_Load();
}

void Form3::buildControls()
{
    QWidget* c = client();
    Label1 = makeLabel(c, QStringLiteral("Label1"), QStringLiteral("変更するロゴの種類を選んで下さい"), 1440,
                       120, 4575, 255, White, Qt::AlignHCenter | Qt::AlignTop);
    Label4 = makeLabel(c, QStringLiteral("Label4"), QStringLiteral("ﾛｺﾞﾀｲﾄﾙ"), 120, 480, 975, 255, PaleGrey);
    Label3 = makeLabel(c, QStringLiteral("Label3"), QString(), 1200, 480, 5895, 255, PaleGrey);
    // Only index 1 is filled here, so the other elements of Image1 must not be used by this code.
    Image1[1] = place(new PictureBox(c), indexedName(QStringLiteral("Image1"), 1), 120, 960, 2250, 1680);

    static const std::array<QString, 3> kinds = {QStringLiteral("起動ロゴ"), QStringLiteral("終了処理中ロゴ"),
                                                 QStringLiteral("終了ロゴ")};
    // One row for each kind, 480 apart: tops at 960, 1440 and 1920. A row holds the toggle button,
    // the state box and the backup check box.
    for (int k = 0; k < 3; ++k) {
        Command3[k] = place(new QPushButton(kinds[k], c), indexedName(QStringLiteral("Command3"), k), 2520,
                            960 + 480 * k, 1815, 375);
        connect(Command3[k], &QPushButton::clicked, this, [this, k] { Command3_Click(k); });
        Label2[k] = makeLabel(c, indexedName(QStringLiteral("Label2"), k), QString(), 4440, 960 + 480 * k,
                              1335, 375, PaleGrey);
        // The caption is also the row's state: Command3_Click and install compare its text with
        // ChangeCaption. It is made after Label2[k], and so lies above that box.
        C_Flag[k] = makeLabel(c, indexedName(QStringLiteral("C_Flag"), k), ChangeCaption, 4440,
                              1035 + 480 * k, 1335, 255, PaleGrey, Qt::AlignHCenter | Qt::AlignTop);
        BK[k] = place(new QCheckBox(QStringLiteral("ﾊﾞｯｸｱｯﾌﾟ"), c), indexedName(QStringLiteral("BK"), k),
                      5880, 960 + 480 * k, 1215, 270);
        BK[k]->setChecked(true);
    }

    static const std::array<QString, 3> buttons = {QStringLiteral("実 行"), QStringLiteral("中 止"),
                                                   QStringLiteral("ヘルプ")};
    static const std::array<int, 3> lefts = {3120, 4800, 6000};
    static const std::array<int, 3> widths = {1575, 1095, 1095};
    for (int i = 0; i < 3; ++i) {
        Command1[i] = place(new QPushButton(buttons[i], c), indexedName(QStringLiteral("Command1"), i),
                            lefts[i], 2520, widths[i], 495);
        Command1[i]->setAutoDefault(false);
        connect(Command1[i], &QPushButton::clicked, this, [this, i] { Command1_Click(i); });
    }

    // Command1[0], the button that installs, comes first in the tab order although it sits below
    // the rows.
    QWidget* order[] = {Command1[0], Command3[0], Command3[1], Command3[2], BK[0],
                        BK[1],       BK[2],       Command1[1], Command1[2]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// Draws the frames around the preview, the title, its heading and the three state boxes, with
// White on the bottom and right edges for a bevelled look.
void Form3::buildLines()
{
    QWidget* c = client();
    makeLine(c, QStringLiteral("Line1"), 120, 960, 2400, 960);
    makeLine(c, QStringLiteral("Line2"), 120, 960, 120, 2640);
    makeLine(c, QStringLiteral("Line3"), 120, 2640, 2400, 2640, White);
    makeLine(c, QStringLiteral("Line4"), 2400, 960, 2400, 2640, White);

    makeLine(c, indexedName(QStringLiteral("Line9"), 0), 1200, 465, 7080, 465);
    makeLine(c, indexedName(QStringLiteral("Line10"), 0), 1200, 480, 1200, 730);
    makeLine(c, indexedName(QStringLiteral("Line11"), 0), 7080, 480, 7080, 730, White);
    makeLine(c, indexedName(QStringLiteral("Line12"), 0), 1200, 735, 7080, 735, White);
    makeLine(c, indexedName(QStringLiteral("Line9"), 1), 120, 465, 1080, 465);
    makeLine(c, indexedName(QStringLiteral("Line10"), 1), 110, 465, 110, 730);
    makeLine(c, indexedName(QStringLiteral("Line11"), 1), 1080, 480, 1080, 730, White);
    makeLine(c, indexedName(QStringLiteral("Line12"), 1), 120, 735, 1080, 735, White);

    for (int k = 0; k < 3; ++k) {
        // Must match the row tops used in buildControls, or the frames part from their boxes.
        const int y = 960 + 480 * k;
        makeLine(c, indexedName(QStringLiteral("Line5"), k), 4440, y, 5760, y);
        makeLine(c, indexedName(QStringLiteral("Line6"), k), 4440, y, 4440, y + 360);
        makeLine(c, indexedName(QStringLiteral("Line7"), k), 4440, y + 360, 5760, y + 360, White);
        makeLine(c, indexedName(QStringLiteral("Line8"), k), 5760, y, 5760, y + 360, White);
    }
}

// Fills in the selected entry, then limits the choices to what installOffer allows: first by the
// logo data the entry holds, then by whether a backup is needed.
void Form3::Form_Load()
{
    openDialog();
    SharedState& s = shared();
    const QString file = selectedFile();
    const QString title = selectedTitle();

    if (!file.isEmpty())
        showPicture(Image1[1], file);
    Label3->setText(title.isEmpty() ? QStringLiteral("タイトル無し") : title);

    const InstallOffer offer = installOffer(file);
    for (int k : LogoKinds) {
        if (!offer.hasData[k]) {
            // With the toggle disabled, the keep caption set here cannot be changed by the user,
            // so install never asks for a kind that has no data.
            Command3[k]->setEnabled(false);
            C_Flag[k]->setText(KeepCaption);
            BK[k]->setChecked(false);
            BK[k]->setEnabled(false);
        }
    }
    // One kind without data is enough to disable installing altogether, even if the other two
    // could be changed.
    if (!Command3[0]->isEnabled() || !Command3[1]->isEnabled() || !Command3[2]->isEnabled())
        Command1[0]->setEnabled(false);

    for (int k : LogoKinds) {
        // BackupLocked lives in shared state and outlasts the dialog, so every kind is reset
        // before it is perhaps locked. Command3_Click reads it to decide whether the check box may
        // be enabled again.
        s.BackupLocked[k] = 0;
        if (!offer.backupNeeded[k]) {
            BK[k]->setChecked(false);
            BK[k]->setEnabled(false);
            s.BackupLocked[k] = 1;
        }
    }
}

// Switches a kind between change and keep. Only the check box's enabled state follows; its tick is
// left alone, so switching twice brings back the user's earlier choice.
void Form3::Command3_Click(int k)
{
    if (C_Flag[k]->text() == ChangeCaption) {
        C_Flag[k]->setText(KeepCaption);
        BK[k]->setEnabled(false);
    } else {
        C_Flag[k]->setText(ChangeCaption);
        // A kind whose backup is not needed stays disabled even when it is switched back to
        // change.
        if (shared().BackupLocked[k] == 0)
            BK[k]->setEnabled(true);
    }
}

// The index is the button's position in buildControls: 0 installs, 1 leaves without installing.
void Form3::Command1_Click(int index)
{
    switch (index) {
    case 0:
        install();
        break;
    case 1:
        showMainAndClose();
        break;
    default:
        break; // ヘルプ has no effect
    }
}

// Turns the rows into a request, runs the installation and reports each failure. The dialog closes
// afterwards whether or not a kind failed.
void Form3::install()
{
    InstallRequest request;
    for (int k : LogoKinds) {
        request.change[k] = C_Flag[k]->text() == ChangeCaption;
        // Read separately from the caption, so a kind set to keep can still carry a ticked backup.
        request.backup[k] = BK[k]->isChecked();
    }
    // The last reason shown. The callback refers to this local variable, so it may be called only
    // while install is running.
    QString told;
    InstallLogos(selectedFile(), request, [this, &told](int kind, const QString& reason) {
        showMessage(this, InstallErrorTitle, InstallFailures[kind]);
        // A shut-down logo without a Windows directory has no place at all, as for a restore.
        const QString why = kind != StartUpLogo && shared().WindowsDir.isEmpty() ? NoWindowsDirectoryMessage
                                                                                 : asSentence(reason);
        // Why, once: a disk in use by a virtual machine fails every kind for the same reason.
        if (!why.isEmpty() && why != told)
            showMessage(this, InstallErrorTitle, why);
        // An empty reason does not erase the last one. If kinds 0 and 1 both fail for reason R,
        // the boxes are failure 0, R, failure 1. Only the latest reason is compared, so R, S, R
        // shows R twice.
        told = why.isEmpty() ? told : why;
    });
    // Runs after failures too, since some kinds may have been replaced while others were not.
    LoadCurrentLogos(logos_);
    showMainAndClose();
}

// closing_ must be set before the base class closes the window, or closeEvent would refuse that
// close as well.
void Form3::showMainAndClose()
{
    closing_ = true;
    DialogWindow::showMainAndClose();
}

// Lets a close through only once showMainAndClose has set closing_. New code that ends this dialog
// must go that way, as a plain close() would be ignored.
void Form3::closeEvent(QCloseEvent* event)
{
    // The window manager's close box and Alt+F4 do not close it.
    if (!closing_) {
        event->ignore();
        return;
    }
    DialogWindow::closeEvent(event);
}

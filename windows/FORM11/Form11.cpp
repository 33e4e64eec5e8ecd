// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM11/Form11.h"

#include "core/Backups.h"
#include "core/FileSystem.h"
#include "core/RestoreBackup.h"
#include "core/SharedState.h"
#include "ui/Services.h"

namespace {
// Left edge of column k: 240, 2760 and 5280 for k = 0, 1 and 2. Pictures, captions, buttons and
// frame lines all start from it, so a change here moves a column's controls together, but not the
// right-hand line ends, which buildLines works out for itself.
int column(int k)
{
    return 240 + 2520 * k;
}

// Used for nf.dat, the picture that stands in for an absent backup, so that it is looked for
// beside the program and not in the current directory.
QString programPath(const QString& name)
{
    return joinDir(fileSystem().programDirectory(), name);
}
} // namespace

// Keeps a reference to the logo view, which must therefore outlive this window. The controls have
// to exist before Form_Load, which writes pictures, tips and enabled states into them.
Form11::Form11(QWidget* mainWindow, CurrentLogoView& logos)
    : DialogWindow(mainWindow, BackupWindow, 7785, 4560), logos_(logos)
{
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("バックアップファイルの操作"));
    buildControls();
    buildLines();
    Form_Load();
}

void Form11::buildControls()
{
    QWidget* c = client();
    Label2 = makeLabel(c, QStringLiteral("Label2"), QStringLiteral("バックアップファイル一覧"), 1920, 120,
                       3975, 255, White, Qt::AlignHCenter | Qt::AlignTop);
    // The grey panel is made before the pictures and captions that lie on it, because Qt stacks
    // later siblings above earlier ones.
    Label1 = makeLabel(c, QStringLiteral("Label1"), QString(), 120, 480, 7575, 2295, PanelGrey);
    static const std::array<QString, 3> captions = {
        QStringLiteral("起動ロゴ"), QStringLiteral("終了処理中ロゴ"), QStringLiteral("終了ロゴ")};
    for (int k = 0; k < 3; ++k) {
        Image1[k] =
            place(new PictureBox(c), indexedName(QStringLiteral("Image1"), k), column(k), 600, 2250, 1680);
        none0[k] = makeLabel(c, indexedName(QStringLiteral("none0"), k), captions[k], column(k) + 120, 2400,
                             1935, 255, PaleGrey, Qt::AlignHCenter | Qt::AlignTop);
        Rest[k] = place(new QPushButton(QStringLiteral("ﾊﾞｯｸｱｯﾌﾟから回復"), c),
                        indexedName(QStringLiteral("Rest"), k), column(k), 2880, 2175, 375);
        BK_Kill[k] = place(new QPushButton(QStringLiteral("ﾊﾞｯｸｱｯﾌﾟを削除"), c),
                           indexedName(QStringLiteral("BK_Kill"), k), column(k), 3360, 2175, 375);
        // k is captured by value: the loop variable is long gone when a button is clicked.
        connect(Rest[k], &QPushButton::clicked, this, [this, k] { Rest_Click(k); });
        connect(BK_Kill[k], &QPushButton::clicked, this, [this, k] { BK_Kill_Click(k); });
    }
    Command1 = place(new QPushButton(QStringLiteral("終　了"), c), QStringLiteral("Command1"), 5640, 3960,
                     1815, 495);
    connect(Command1, &QPushButton::clicked, this, &Form11::Command1_Click);

    // Tab goes through the three restore buttons, then the first delete button, the closing button
    // and the other two delete buttons, so the order differs from the layout on screen.
    QWidget* order[] = {Rest[0], Rest[1], Rest[2], BK_Kill[0], Command1, BK_Kill[1], BK_Kill[2]};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// Each frame is four separate lines: top and left in makeLine's default colour, bottom and right
// in White, which gives the boxes a bevelled edge.
void Form11::buildLines()
{
    QWidget* c = client();
    makeLine(c, QStringLiteral("Line2"), 120, 480, 7680, 480);
    makeLine(c, QStringLiteral("Line3"), 120, 480, 120, 2760);
    makeLine(c, QStringLiteral("Line4"), 120, 2760, 7680, 2760, White);
    makeLine(c, QStringLiteral("Line5"), 7680, 480, 7680, 2760, White);
    for (int k = 0; k < 3; ++k) {
        const int x0 = column(k);
        // Right edge of the picture's frame: 2520, 5040 and 7560. For k = 0 the picture ends at
        // 240 + 2250 = 2490, so the line runs just clear of it.
        const int x1 = 2520 + 2520 * k;
        makeLine(c, indexedName(QStringLiteral("Line9"), k), x0, 600, x1, 600);
        makeLine(c, indexedName(QStringLiteral("Line10"), k), x0, 600, x0, 2280);
        makeLine(c, indexedName(QStringLiteral("Line11"), k), x0, 2280, x1, 2280, White);
        makeLine(c, indexedName(QStringLiteral("Line12"), k), x1, 600, x1, 2280, White);
        // The caption's frame starts 120 right of the column, as the caption does: 360, 2880 and
        // 5400.
        const int l0 = 360 + 2520 * k;
        const int l1 = 2280 + 2520 * k;
        makeLine(c, indexedName(QStringLiteral("Line13"), k), l0, 2385, l1, 2385);
        makeLine(c, indexedName(QStringLiteral("Line14"), k), l0, 2400, l0, 2640);
        makeLine(c, indexedName(QStringLiteral("Line15"), k), l1, 2400, l1, 2640, White);
        makeLine(c, indexedName(QStringLiteral("Line16"), k), l0, 2640, l1, 2640, White);
    }
}

// Chooses one backup for each kind of logo and remembers it in shown_, from which the delete and
// restore buttons later work. A column without a backup that can be opened goes to showAbsent.
void Form11::Form_Load()
{
    openDialog();
    for (int k : LogoKinds) {
        // The backups of the disk the logo is on now, wherever they are kept; one that records
        // no disk is shown too, and asked about before it is restored.
        const DiskBackups found = diskBackups(k);
        // The disk's own backup wins over an unrecorded one. With neither, file stays empty while
        // unrecorded is still true, so the flag means something only together with a file name;
        // the test for the tip checks both for that reason.
        shown_[k] = found.ownFile.isEmpty() ? RestoreSource{found.unrecorded, true}
                                            : RestoreSource{found.ownFile, false};
        // Said where the window's look allows it: the picture's tip.
        QString tip;
        if (shown_[k].unrecorded && !shown_[k].file.isEmpty())
            tip = QStringLiteral("どのディスクから取ったかの記録が無いﾊﾞｯｸｱｯﾌﾟです");
        else if (found.moved && found.own && found.own->disk)
            tip = QStringLiteral("このディスクは移動されています（ﾊﾞｯｸｱｯﾌﾟを取った時は %1）")
                      .arg(found.own->disk->path);
        // Set even when tip is empty, which leaves the picture without a tip.
        Image1[k]->setToolTip(tip);
        // Only opening is tested. A file that opens but cannot be shown as a picture keeps its
        // buttons, so it can still be deleted or restored.
        if (!shown_[k].file.isEmpty() && fileSystem().canOpen(shown_[k].file))
            showPicture(Image1[k], shown_[k].file);
        else
            showAbsent(k);
    }
}

// Puts a column into its "no backup" state, on loading and after a deletion. Nothing in this class
// enables the buttons again, so the column stays that way while the window lives.
void Form11::showAbsent(int k)
{
    Rest[k]->setEnabled(false);
    BK_Kill[k]->setEnabled(false);
    // Without nf.dat the box is emptied, or the picture of a backup just deleted would remain on
    // screen.
    if (!showPicture(Image1[k], programPath(QStringLiteral("nf.dat"))))
        Image1[k]->clear();
}

// Deletes the column's backup after a confirmation. Each early return leaves file, picture and
// buttons as they were. shown_[k] keeps the deleted file's name afterwards; the buttons disabled
// by showAbsent are what stops it from being used again.
void Form11::BK_Kill_Click(int k)
{
    const QString name = logoFileName(k);
    if (!confirm(this, QStringLiteral("ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除"),
                 QStringLiteral("ﾊﾞｯｸｱｯﾌﾟした") + name + QStringLiteral("を削除します")))
        return;
    const QString backup = shown_[k].file;
    FileSystem& fs = fileSystem();
    // With the program in the boot drive's root or the Windows directory, the backup is the
    // installed logo itself.
    if (fs.isSameFile(backup, installedLogoPath(k))) {
        showMessage(this, ErrorTitle,
                    name +
                        QStringLiteral("はﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのものです。削除しません。"));
        return;
    }
    QString why;
    if (!fs.removeFile(backup, &why)) {
        showMessage(this, ErrorTitle, asSentence(backup + QStringLiteral("を削除出来ませんでした。") + why));
        return;
    }
    showAbsent(k);
}

// Restores the column's backup over the installed logo. RestoreBackup does the work and reports an
// outcome; this method asks beforehand, turns each failure into a message, and refreshes the main
// window on success.
void Form11::Rest_Click(int k)
{
    const QString name = logoFileName(k);
    if (!confirm(this, QStringLiteral("ﾊﾞｯｸｱｯﾌﾟから回復"),
                 QStringLiteral("ﾊﾞｯｸｱｯﾌﾟした") + name + QStringLiteral("を回復します。")))
        return;
    // A second question, put only for a backup with no recorded disk, since the program cannot
    // tell whether it belongs to the present one. Refusing it ends the method before anything is
    // touched.
    if (shown_[k].unrecorded &&
        !confirm(this, QStringLiteral("ﾊﾞｯｸｱｯﾌﾟから回復"),
                 QStringLiteral("このﾊﾞｯｸｱｯﾌﾟにはどのディスクから取ったかの記録がありません。"
                                "今のディスクのものであれば回復して下さい。回復しますか？")))
        return;
    const QString target = installedLogoPath(k);
    QString why;
    // shown_[k] is passed whole, so the unrecorded flag goes along with the file name.
    switch (RestoreBackup(k, shown_[k], &why)) {
    case RestoreOutcome::BackupIsInstalled:
        showMessage(this, ErrorTitle,
                    name +
                        QStringLiteral(
                            "はﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのものです。回復の必要はありません。"));
        return;
    // Two boxes here: first what failed, then the fixed text about the Windows directory in place
    // of why.
    case RestoreOutcome::NoWindowsDirectory:
        showMessage(this, ErrorTitle, target + QStringLiteral("を回復出来ませんでした。"));
        showMessage(this, ErrorTitle, NoWindowsDirectoryMessage);
        return;
    // These outcomes differ only in their reason, which is taken from the text in why.
    case RestoreOutcome::OtherDisk:
    case RestoreOutcome::Unrecorded:
    case RestoreOutcome::UnknownDisk:
    case RestoreOutcome::Failed:
        showMessage(this, ErrorTitle, asSentence(target + QStringLiteral("を回復出来ませんでした。") + why));
        return;
    case RestoreOutcome::Restored:
        break;
    }
    // Only Restored gets here, as the other cases return. The main window then shows the restored
    // file, while this window stays open.
    logos_.showCurrentLogo(k, target);
}

void Form11::Command1_Click()
{
    showMainAndClose();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM2/Form2.h"

#include "core/DosPath.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "ui/Services.h"
#include "ui/Toolkit.h"

// Builds the controls in place and connects them before Form_Load runs, so a path change made
// while loading can already reach Dir1_Change and Text1.
Form2::Form2(QWidget* mainWindow, CurrentLogoView& logos)
    : DialogWindow(mainWindow, WindowsDirWindow, 5775, 3510), logos_(logos)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("インストールディレクトリの変更"));
    QWidget* c = client();
    Drive1 = place(new DriveList(c), QStringLiteral("Drive1"), 3120, 1320, 2415, 390);
    Dir1 = place(new DirectoryList(c), QStringLiteral("Dir1"), 3120, 1800, 2415, 930);
    Command1 =
        place(new QPushButton(QStringLiteral("完了"), c), QStringLiteral("Command1"), 2760, 2880, 1215, 495);
    Command2 =
        place(new QPushButton(QStringLiteral("中止"), c), QStringLiteral("Command2"), 4080, 2880, 1455, 495);
    Label1 = makeLabel(c, QStringLiteral("Label1"), QStringLiteral("インストールディレクトリの変更"), 960,
                       120, 4095, 255, White, Qt::AlignHCenter | Qt::AlignTop);
    Label2[0] = makeLabel(c, indexedName(QStringLiteral("Label2"), 0),
                          QStringLiteral("　Windows95が組み込まれているディレクトリを指定して下さい。"), 120,
                          1440, 2895, 855, LightGrey);
    Label2[0]->setFont(systemFont());
    Label2[0]->setWordWrap(true);
    Label3 = makeInkCentredLabel(c, QStringLiteral("Label3"), QStringLiteral("通常は変更しないで下さい。"),
                                 1200, 480, 3615, 255, 0x00FF00FF);
    Label3->setFrameStyle(QFrame::Box | QFrame::Plain);
    Command3 = place(new QPushButton(QStringLiteral("Windowsﾃﾞｨﾚｸﾄﾘに戻す"), c), QStringLiteral("Command3"),
                     120, 2520, 2535, 855);
    Text1 = makeLabel(c, QStringLiteral("Text1"), QString(), 240, 885, 5295, 330);

    makeLine(c, QStringLiteral("Line1"), 240, 840, 5520, 840);
    makeLine(c, QStringLiteral("Line2"), 240, 840, 240, 1200);
    makeLine(c, QStringLiteral("Line3"), 240, 1200, 5520, 1200, White);
    makeLine(c, QStringLiteral("Line4"), 5520, 840, 5520, 1200, White);

    QWidget* order[] = {Drive1, Dir1, Command1, Command2, Command3};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(Drive1, &QComboBox::currentIndexChanged, this, &Form2::Drive1_Change);
    connect(Dir1, &DirectoryList::pathChanged, this, &Form2::Dir1_Change);
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form2::Command3_Click);
    Form_Load();
}

// Shows the stored directory in Text1 and tries to open it in the lists. Text1 gets the stored
// text first, so it has something to show even if no directory can be opened.
void Form2::Form_Load()
{
    openDialog();
    const QString dir = shared().WindowsDir;
    Text1->setText(dir);
    {
        // Opening shows the directory; a drive that cannot be read is not reported here.
        const QSignalBlocker quiet(Drive1);
        // A path without a drive letter, an empty one included, leaves the drive list as it
        // stands. Signals are blocked up to the closing brace, so Drive1_Change does not run for
        // this.
        if (hasDriveLetter(dir))
            Drive1->setDrive(dir.at(0));
    }
    // A directory that no longer exists: its nearest existing parent, else the drive's root.
    QString wanted = dir;
    // Drops one path component per failed attempt. With C:\A\B missing, the last backslash is at
    // 4, so C:\A is tried; if that fails too, the backslash is at 2 and only C: is left to try.
    while (!wanted.isEmpty() && !Dir1->setPath(wanted)) {
        const qsizetype cut = wanted.lastIndexOf(u'\\');
        // 2 is the backslash after a drive's colon, and -1 means there is none; in both cases no
        // parent remains, and the loop must end.
        if (cut <= 2) {
            if (hasDriveLetter(wanted))
                Dir1->setPath(wanted.left(2));
            break;
        }
        wanted = wanted.left(cut);
    }
    Drive1->setFocus();
}

// Passes the bare drive, such as D:, to the directory list, and reports a drive that cannot be
// opened.
void Form2::Drive1_Change()
{
    if (!Dir1->setPath(QString(Drive1->drive()) + u':'))
        showMessage(this, ErrorTitle, NotReadyMessage);
}

// Keeps the label in step with the list. Shared state is not touched until Command1_Click.
void Form2::Dir1_Change()
{
    Text1->setText(Dir1->path());
}

// Takes the listed directory as the Windows directory. It goes into shared state before
// WriteSettings, which is given no path of its own.
void Form2::Command1_Click()
{
    // With no directory open (its drive could not be read) there is nothing to take.
    if (!Dir1->path().isEmpty())
        shared().WindowsDir = Dir1->path();
    // The empty path is tested first, so WriteSettings is not called without a directory. Either
    // failure leaves the dialog open for another choice.
    if (Dir1->path().isEmpty() || !WriteSettings()) {
        showMessage(this, ApplicationTitle, QStringLiteral("正しいディレクトリ名を指定して下さい。"));
        return;
    }
    // Comes after the directory has changed, so that the main window's logos are loaded for the
    // new one.
    LoadCurrentLogos(logos_);
    close();
}

// Browsing changes only this dialog's controls, so leaving after it needs no undoing.
void Form2::Command2_Click()
{
    showMainAndClose();
}

// Ignores whatever is selected in Dir1. GetWindowsDir has to run before the logos are reloaded.
void Form2::Command3_Click()
{
    GetWindowsDir();
    LoadCurrentLogos(logos_);
    showMainAndClose();
}

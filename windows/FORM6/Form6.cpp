// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM6/Form6.h"

#include "core/Settings.h"
#include "core/SharedState.h"
#include "ui/Services.h"
#include "ui/Toolkit.h"

// Lets the user pick another boot drive, working directly on the BootDrive in the shared state.
// Form_Load shows the present letter, Drive1_Change stores each accepted selection, and
// Command1_Click reloads the start-up logo view and writes the settings before returning to the
// main window. The signals are connected before Form_Load runs, so selecting the drive there can
// already reach Drive1_Change.
Form6::Form6(QWidget* mainWindow, CurrentLogoView& logos)
    : DialogWindow(mainWindow, BootDriveWindow, 4410, 1725), logos_(logos)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("起動ﾄﾞﾗｲﾌﾞの変更"));
    QWidget* c = client();
    Label1 = makeLabel(c, QStringLiteral("Label1"), QStringLiteral("起動ﾄﾞﾗｲﾌﾞを指定して下さい。"), 600, 120,
                       3735, 255);
    Label3 = makeLabel(c, QStringLiteral("Label3"), QStringLiteral("起動ﾄﾞﾗｲﾌﾞ"), 600, 600, 1215, 255);
    L1 = makeLabel(c, QStringLiteral("L1"), QString(), 1920, 480, 375, 375, std::nullopt, Qt::AlignCenter);
    L1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Drive1 = place(new DriveList(c), QStringLiteral("Drive1"), 2400, 480, 1815, 390);
    Dir1 = place(new DirectoryList(c), QStringLiteral("Dir1"), 360, 1200, 375, 330);
    Dir1->hide();
    Command1 = place(new QPushButton(QStringLiteral("完　了"), c), QStringLiteral("Command1"), 1200, 1080,
                     1575, 495);
    Command2 = place(new QPushButton(QStringLiteral("中　止"), c), QStringLiteral("Command2"), 2880, 1080,
                     1335, 495);
    setTabOrder(Drive1, Command1);
    setTabOrder(Command1, Command2);

    connect(Drive1, &QComboBox::currentIndexChanged, this, &Form6::Drive1_Change);
    connect(Command1, &QPushButton::clicked, this, &Form6::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form6::Command2_Click);
    Form_Load();
}

void Form6::Form_Load()
{
    openDialog();
    const QString bootDrive = shared().BootDrive;
    // An empty boot drive becomes a null QChar, since at(0) needs at least one character; "C"
    // becomes 'C'. This is set before the selection below, so Drive1_Change finds a value if it
    // runs.
    drives_.lastGood = bootDrive.isEmpty() ? QChar() : bootDrive.at(0);
    // A drive the list does not offer leaves it without a selection; "完　了" keeps the
    // boot drive then.
    Drive1->setDrive(drives_.lastGood);
    L1->setText(bootDrive);
    Drive1->setFocus();
}

void Form6::Drive1_Change()
{
    if (!drives_.accept(Drive1, Dir1, this))
        return;
    L1->setText(Drive1->currentText());
    // The entry's own first character: the letter as the list spells it.
    shared().setBootDrive(Drive1->currentText());
    drives_.lastGood = Drive1->drive();
}

// The drive is stored first because neither the logo reload nor WriteSettings takes it as an
// argument. If writing fails, the user is told and the dialog still closes, with the new drive
// kept in the shared state.
void Form6::Command1_Click()
{
    if (!Drive1->drive().isNull())
        shared().setBootDrive(Drive1->currentText());
    LoadCurrentLogo(logos_, StartUpLogo);
    if (!WriteSettings())
        showMessage(this, ErrorTitle, QStringLiteral("設定ファイル cntl.ini を書き込めませんでした。"));
    showMainAndClose();
}

void Form6::Command2_Click()
{
    showMainAndClose();
}

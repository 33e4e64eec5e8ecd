// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM4/Form4.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "ui/Services.h"
#include "ui/Toolkit.h"

#include <QCloseEvent>

namespace {
// The title bar's share of the outer heights the window is given in.
constexpr int CaptionHeight = 405;
} // namespace

// Builds and wires the controls, then runs Form_Load, so the window is ready to show once
// constructed. The height handed to the base class is the outer height less the title bar: 2190 -
// 405 = 1785. Because of WA_DeleteOnClose the object frees itself after close(), so no pointer to
// it may be kept beyond that.
Form4::Form4(std::function<void()> openMain)
    : FixedWindow(EnvironmentWindow, 5100, DosVHeight - CaptionHeight), openMain_(std::move(openMain))
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("環境設定"));
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget* c = client();

    Label1 = makeLabel(c, QStringLiteral("Label1"), QStringLiteral("お使いのパソコンを指定して下さい。"), 240,
                       120, 4695, 255, White, Qt::AlignHCenter | Qt::AlignTop);
    Option1 = place(new QRadioButton(QStringLiteral("DOS/Vパソコン"), c), QStringLiteral("Option1"), 360, 720,
                    1935, 270);
    Option2 = place(new QRadioButton(QStringLiteral("NEC PC98ｼﾘｰｽﾞ"), c), QStringLiteral("Option2"), 360,
                    1200, 1935, 270);
    Drive1 = place(new DriveList(c), QStringLiteral("Drive1"), 240, 2160, 2295, 390);
    Text1 = place(new QLineEdit(c), QStringLiteral("Text1"), 2160, 1680, 375, 405);
    Text1->setEnabled(false);
    Text1->setFont(systemFont());
    Text1->setAlignment(Qt::AlignCenter);
    {
        // Text1 stays disabled and only displays the chosen letter, so the Disabled colours are
        // overridden to keep it black on white instead of greyed out.
        QPalette pal = Text1->palette();
        pal.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
        pal.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
        Text1->setPalette(pal);
    }
    Command2 =
        place(new QPushButton(QStringLiteral("完　了"), c), QStringLiteral("Command2"), 3120, 600, 1815, 495);
    Command4 = place(new QPushButton(QStringLiteral("中　止"), c), QStringLiteral("Command4"), 3120, 1200,
                     1815, 495);
    Label2 = makeLabel(c, QStringLiteral("Label2"), QStringLiteral("起動ドライブ"), 240, 1800, 1695, 375);
    Dir1 = place(new DirectoryList(c), QStringLiteral("Dir1"), 2520, 1200, 375, 330);
    Dir1->hide();

    setTabOrder(Option1, Option2);
    setTabOrder(Option2, Drive1);
    setTabOrder(Drive1, Command2);
    setTabOrder(Command2, Command4);

    connect(Option1, &QRadioButton::clicked, this, &Form4::Option1_Click);
    connect(Option2, &QRadioButton::clicked, this, &Form4::Option2_Click);
    connect(Text1, &QLineEdit::textChanged, this, &Form4::Text1_Change);
    connect(Command2, &QPushButton::clicked, this, &Form4::Command2_Click);
    connect(Command4, &QPushButton::clicked, this, &Form4::Command4_Click);
    Form_Load();
    connect(Drive1, &QComboBox::currentIndexChanged, this, &Form4::Drive1_Change);
}

void Form4::open(std::function<void()> openMain)
{
    auto* dialog = new Form4(std::move(openMain));
    dialog->show();
}

void Form4::Form_Load()
{
    centreOnScreen();
    storeSizeAndLock();
    SharedState& s = shared();
    s.CurrentForm = EnvironmentWindow;
    {
        // The selector shows the current drive; that is not yet a choice.
        const QSignalBlocker quiet(Drive1);
        Drive1->setDrive(fileSystem().currentDrive());
    }
    drives_.lastGood = Drive1->drive();
    s.BootDrive = QStringLiteral("A");
    GetWindowsDir();
    s.ReservedSetting = 99;
    s.MachineType = 1;
    // setChecked does not emit clicked, so Option1_Click does not run here; that is why the
    // machine type and the hidden drive controls are set directly.
    Option1->setChecked(true);
    Drive1->hide();
    Text1->hide();
    Label2->hide();
}

// Converts an outer height to the client height the window is sized by: Pc98Height 3045 gives 3045
// - 405 = 2640.
void Form4::setOuterHeight(int height)
{
    setClientHeight(height - CaptionHeight);
}

void Form4::Option1_Click()
{
    shared().MachineType = 1;
    Drive1->hide();
    Text1->hide();
    Label2->hide();
    setOuterHeight(DosVHeight);
}

void Form4::Option2_Click()
{
    shared().MachineType = 2;
    Drive1->show();
    Text1->show();
    Label2->show();
    setOuterHeight(Pc98Height);
}

// A refused drive returns early, leaving the boot drive, Text1 and lastGood as they were. lastGood
// moves on only after acceptance.
void Form4::Drive1_Change()
{
    if (!drives_.accept(Drive1, Dir1, this))
        return;
    // The entry's own first character: the letter as the list spells it.
    shared().setBootDrive(Drive1->currentText());
    // A changed text also runs Text1_Change, which stores the same letter again. From here on
    // Text1 is not empty, which tells Command2_Click that a drive was picked.
    Text1->setText(shared().BootDrive);
    drives_.lastGood = Drive1->drive();
}

void Form4::Text1_Change()
{
    shared().setBootDrive(Text1->text());
}

// Settles the boot drive before writing the settings. Machine type 1 gives C even if a drive was
// picked earlier under the other option; type 2 with Text1 still empty gives A, whatever the
// selector shows; otherwise the picked letter stands. A failed write is reported, but the main
// window still opens.
void Form4::Command2_Click()
{
    SharedState& s = shared();
    if (s.MachineType == 1)
        s.setBootDrive(QStringLiteral("C"));
    else if (Text1->text().isEmpty())
        s.setBootDrive(QStringLiteral("A"));
    if (!WriteSettings())
        showMessage(this, ErrorTitle, QStringLiteral("設定ファイル cntl.ini を書き込めませんでした。"));
    // Must be set before close(), or closeEvent would end the program.
    finished_ = true;
    if (openMain_)
        openMain_();
    close();
}

void Form4::Command4_Click()
{
    finished_ = true;
    close();
    programEnd().endNow(0);
}

// Closing the window by any route other than the two buttons leaves finished_ false, and so ends
// the program with exit code 0.
void Form4::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!finished_)
        programEnd().endNow(0);
}

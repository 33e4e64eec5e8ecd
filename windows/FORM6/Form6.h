// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The boot drive dialog.

#include "core/LogoPaths.h"
#include "ui/DirectoryList.h"
#include "ui/DriveList.h"
#include "ui/Window.h"

#include <QLabel>
#include <QPushButton>

// The boot drive dialog.
class Form6 : public DialogWindow {
    Q_OBJECT
public:
    // Keeps a reference to logos, which must therefore outlive the dialog.
    Form6(QWidget* mainWindow, CurrentLogoView& logos);

    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* L1 = nullptr;
    DriveList* Drive1 = nullptr;
    // Hidden; passed together with Drive1 to drives_.accept when the selection changes.
    DirectoryList* Dir1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;

    QChar lastGoodDrive() const { return drives_.lastGood; }

    void Form_Load();
    void Drive1_Change();
    void Command1_Click();
    void Command2_Click();

private:
    CurrentLogoView& logos_;
    // Its lastGood starts as the boot drive's letter and afterwards follows each accepted
    // selection.
    DrivePutBack drives_;
};

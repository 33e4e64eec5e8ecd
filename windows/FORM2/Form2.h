// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Windows directory dialog.

#include "core/LogoPaths.h"
#include "ui/DirectoryList.h"
#include "ui/DriveList.h"
#include "ui/Window.h"

#include <QLabel>
#include <QPushButton>

#include <array>

// The Windows directory dialog: where logow.sys and logos.sys are kept.
class Form2 : public DialogWindow {
    Q_OBJECT
public:
    // logos is held by reference for the dialog's whole life, so it must outlive it.
    Form2(QWidget* mainWindow, CurrentLogoView& logos);

    DriveList* Drive1 = nullptr;
    DirectoryList* Dir1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* Label1 = nullptr;
    // An array of one; its only element is Label2[0].
    std::array<QLabel*, 1> Label2{};
    QLabel* Label3 = nullptr;
    QPushButton* Command3 = nullptr;
    // A label, not an input: it shows the stored directory, then follows Dir1.
    QLabel* Text1 = nullptr;

    void Form_Load();
    void Drive1_Change();
    void Dir1_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

private:
    // Passed to LoadCurrentLogos once the directory has been changed or reset.
    CurrentLogoView& logos_;
};

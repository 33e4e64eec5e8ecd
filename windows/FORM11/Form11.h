// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The backup window: shows, deletes and restores the three backups.

#include "core/LogoPaths.h"
#include "core/RestoreBackup.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"

#include <QLabel>
#include <QPushButton>

#include <array>

// The backup window: shows, deletes and restores the three backups.
class Form11 : public DialogWindow {
    Q_OBJECT
public:
    Form11(QWidget* mainWindow, CurrentLogoView& logos);

    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;
    std::array<PictureBox*, 3> Image1{};
    std::array<QLabel*, 3> none0{};
    std::array<QPushButton*, 3> Rest{};
    std::array<QPushButton*, 3> BK_Kill{};
    QPushButton* Command1 = nullptr;

    void Form_Load();
    void Rest_Click(int k);
    void BK_Kill_Click(int k);
    void Command1_Click();

private:
    void buildControls();
    void buildLines();
    void showAbsent(int k);

    CurrentLogoView& logos_;
    // The backup each column shows: the disk's own, or one that records no disk.
    std::array<RestoreSource, 3> shown_{};
};

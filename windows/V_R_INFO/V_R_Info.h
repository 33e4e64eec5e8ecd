// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The version window.

#include "core/LogoPaths.h"
#include "ui/Window.h"

#include <QLabel>
#include <QPushButton>

#include <array>

// The version window.
class V_R_Info : public DialogWindow {
    Q_OBJECT
public:
    // Takes logos so that its parameters match those of Form3 and Form6; the view is not kept.
    V_R_Info(QWidget* mainWindow, CurrentLogoView& logos);

    // Panel behind Label1, Label2 and Label6, so it has to be created before them.
    QLabel* Label7 = nullptr;
    std::array<QLabel*, 2> Label1{};
    QLabel* Label2 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label3 = nullptr;
    std::array<QLabel*, 2> Label4{};
    QLabel* Label5 = nullptr;
    QPushButton* Command1 = nullptr;

    void Form_Load();
    void Command1_Click();
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first-run environment dialog: the kind of PC and the boot drive.

#include "ui/DirectoryList.h"
#include "ui/DriveList.h"
#include "ui/Window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

// The first-run environment dialog: kind of PC and, on a PC-98, the boot drive.
class Form4 : public FixedWindow {
    Q_OBJECT
public:
    // `openMain` shows the main window once the settings are written.
    explicit Form4(std::function<void()> openMain);

    static void open(std::function<void()> openMain);

    static constexpr int DosVHeight = 2190;
    static constexpr int Pc98Height = 3045;

    QLabel* Label1 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    DriveList* Drive1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command4 = nullptr;
    QLabel* Label2 = nullptr;
    DirectoryList* Dir1 = nullptr;

    QChar lastGoodDrive() const { return drives_.lastGood; }

    void Form_Load();
    void Option1_Click();
    void Option2_Click();
    void Drive1_Change();
    void Text1_Change();
    void Command2_Click();
    void Command4_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setOuterHeight(int height);

    std::function<void()> openMain_;
    DrivePutBack drives_;
    bool finished_ = false;
};

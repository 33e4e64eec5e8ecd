// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The logo change dialog: which logos a catalogue entry replaces, with backups.

#include "core/LogoPaths.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <array>

inline const QString ChangeCaption = QStringLiteral("変更する");
inline const QString KeepCaption = QStringLiteral("変更しない");

// The logo change dialog for the catalogue entry in SelectedLogo.
class Form3 : public DialogWindow {
    Q_OBJECT
public:
    Form3(QWidget* mainWindow, CurrentLogoView& logos);

    QLabel* Label1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    std::array<PictureBox*, 2> Image1{}; // only element 1 exists
    std::array<QPushButton*, 3> Command3{};
    std::array<QLabel*, 3> Label2{};
    std::array<QLabel*, 3> C_Flag{};
    std::array<QCheckBox*, 3> BK{};
    std::array<QPushButton*, 3> Command1{};

    void Form_Load();
    void Command3_Click(int k);
    void Command1_Click(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildLines();
    void install();
    void showMainAndClose();

    CurrentLogoView& logos_;
    // Set by 中 止 and by the end of an installation, the only ways this dialog closes.
    bool closing_ = false;
};

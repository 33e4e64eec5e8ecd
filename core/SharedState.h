// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>

inline constexpr int MaxLogos = 102;
inline constexpr int MaxDocFields = 303;

// The values every window works on, for the whole run.
struct SharedState {
    int MachineType = 0; // 1 = DOS/V; anything else is handled as NEC PC-98
    QString BootDrive;   // one character once set
    QString WindowsDir;
    int ReservedSetting = 0;
    int CurrentForm = 0;

    int LogoCount = 0;
    std::array<QString, MaxLogos + 1> LogoFiles;
    std::array<QString, MaxLogos + 1> LogoTitles;
    std::array<QString, MaxDocFields> DocFields;
    int SelectedLogo = 0; // 1-based

    double LastMouseX = 0;
    int LastMouseY = 0;

    std::array<int, 3> BackupLocked{};

    bool isDosV() const { return MachineType == 1; }

    // Keeps the first character only; an empty text stores one blank.
    void setBootDrive(const QString& text);
};

SharedState& shared();

// Back to the values before anything is set; for tests.
void resetShared();

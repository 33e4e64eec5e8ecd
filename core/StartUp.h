// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

struct StartUpWindows {
    std::function<void()> openEnvironment; // first run
    std::function<void()> openMain;
};

enum class StartUpPath { FirstRun, WrongFormat, Main };

// What start-up does once the settings are read: the Windows directory as the disks record it,
// and C: as a DOS/V machine's boot drive.
void SettleSettings(bool readDrives = true);
// What a killed run left in the program directory and the logo folders goes.
void TidyWorkFiles(bool onDrives = true);

// Reads the settings and opens the first window. On the wrong-format path nothing opens
// and the caller ends the program.
StartUpPath StartUp(const StartUpWindows& windows);

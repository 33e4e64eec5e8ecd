#pragma once

#include <functional>

struct StartUpWindows {
    std::function<void()> openEnvironment; // first run
    std::function<void()> openMain;
};

enum class StartUpPath { FirstRun, WrongFormat, Main };

// What a killed run left in the program directory and the logo folders goes.
void TidyWorkFiles();

// Reads the settings and opens the first window. On the wrong-format path nothing opens
// and the caller ends the program.
StartUpPath StartUp(const StartUpWindows& windows);

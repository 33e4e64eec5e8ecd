#include "core/StartUp.h"

#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"

void SettleSettings()
{
    GetWindowsDir();
    if (shared().isDosV())
        shared().setBootDrive(QStringLiteral("C"));
}

StartUpPath StartUp(const StartUpWindows& windows)
{
    switch (ReadSettings()) {
    case ReadOutcome::NotOpened:
        windows.openEnvironment();
        return StartUpPath::FirstRun;
    case ReadOutcome::WrongFormat:
        return StartUpPath::WrongFormat;
    case ReadOutcome::Read:
        break;
    }
    SettleSettings();
    windows.openMain();
    return StartUpPath::Main;
}

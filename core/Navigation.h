// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Window numbers, recorded in CurrentForm by each window as it opens.
enum WindowNumber {
    EnvironmentWindow = 0, // Form4
    MainWindow = 1,        // Form1
    LogoChangeWindow = 2,  // Form3
    BackupWindow = 3,      // Form11
    BootDriveWindow = 4,   // Form6
    WindowsDirWindow = 5,  // Form2
    VersionWindow = 6,     // V_R_Info
};

// A window the dispatcher can reach while it is open.
class NavigableWindow {
public:
    virtual ~NavigableWindow() = default;
    virtual bool isOpen() const = 0;
    // Brings the window forward; never opens, hides or disables anything.
    virtual void bringForward() = 0;
};

void registerWindow(int number, NavigableWindow* window);
void unregisterWindow(int number, NavigableWindow* window);

// Called by a window with its own number when the window itself gets the focus: brings
// forward the window that opened last, if it is open and is another one.
void SwitchForm(int number);

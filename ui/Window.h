// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Navigation.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

class QMenuBar;

// Mouse, key, wheel, touch and tablet events: what a disabled window must not act on.
bool isUserInput(QEvent::Type type);

// A top-level window of fixed client size, laid out in twips: it centres itself, keeps the
// size it opened with, and calls SwitchForm when it gets the focus with no control to take it.
class FixedWindow : public QWidget, public NavigableWindow {
    Q_OBJECT
public:
    FixedWindow(int windowNumber, int clientWidth, int clientHeight, QWidget* parent = nullptr);
    ~FixedWindow() override;

    int windowNumber() const { return number_; }
    // Parent of the controls; its coordinates are the twip layout's.
    QWidget* client() const { return client_; }
    void setMenuBar(QMenuBar* bar);
    // A new client height; a locked size follows it.
    void setClientHeight(int height);

    // The size lock: every resize puts the stored size back.
    void storeSizeAndLock();
    QSize storedSize() const { return storedSize_; }
    bool sizeLocked() const { return sizeLocked_; }
    // Lets the user resize the window; the controls keep their places.
    void allowResizing();

    void centreOnScreen();

    bool isOpen() const override { return isVisible(); }
    void bringForward() override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCentred();

    // Declared before client_: making it sends this window events that read them.
    int number_;
    QSize storedSize_;
    bool sizeLocked_ = false;
    // Centred before a window manager's frame was known, or before the manager put the window
    // on the screen: centred again then.
    bool awaitingFrame_ = false;
    QSize centredFrame_;
    QPoint centredAt_;       // where it was put, as move() takes it
    bool frameSeen_ = false; // the manager's frame is known, and counted in
    QWidget* client_;
};

// A window opened from the main window: the main window is disabled while it is open and
// enabled again however it closes.
class DialogWindow : public FixedWindow {
    Q_OBJECT
public:
    DialogWindow(QWidget* mainWindow, int windowNumber, int clientWidth, int clientHeight);
    ~DialogWindow() override;

    QWidget* mainWindow() const { return main_; }

protected:
    // Disables the main window, centres, locks the size and records CurrentForm.
    void openDialog(bool lockSize = true);
    // Brings the main window to the front, then closes this window.
    void showMainAndClose();
    void closeEvent(QCloseEvent* event) override;

private:
    void enableMain();

    QPointer<QWidget> main_;
};

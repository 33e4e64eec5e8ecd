// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Window.h"

#include "core/SharedState.h"
#include "ui/Toolkit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

FixedWindow::FixedWindow(int windowNumber, int clientWidth, int clientHeight, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      number_(windowNumber), client_(new QWidget(this))
{
    client_->setObjectName(QStringLiteral("client"));
    client_->setAutoFillBackground(true);
    QPalette pal = client_->palette();
    pal.setColor(QPalette::Window, vbColor(LightGrey));
    client_->setPalette(pal);
    client_->setFixedSize(twips(clientWidth), twips(clientHeight));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(client_);
    registerWindow(number_, this);
}

FixedWindow::~FixedWindow()
{
    unregisterWindow(number_, this);
}

void FixedWindow::setMenuBar(QMenuBar* bar)
{
    // The layout puts the bar above the client and makes the window taller, so the controls'
    // coordinates don't shift.
    layout()->setMenuBar(bar);
}

void FixedWindow::setClientHeight(int height)
{
    const bool locked = sizeLocked_;
    const QPoint topLeft = pos(); // the window grows or shrinks downwards
    // Unlocked first, or resizeEvent would put the old size back as soon as the layout applies the
    // new height.
    sizeLocked_ = false;
    client_->setFixedHeight(twips(height));
    layout()->activate();
    move(topLeft);
    if (locked)
        storeSizeAndLock();
}

void FixedWindow::allowResizing()
{
    // The client keeps its fixed size; extra room appears to its right and below, and the window
    // can't get smaller than the layout needs.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    layout()->setAlignment(client_, Qt::AlignLeft | Qt::AlignTop);
}

void FixedWindow::storeSizeAndLock()
{
    // Applies pending layout changes first, so that the size stored is the final one.
    layout()->activate();
    storedSize_ = size();
    sizeLocked_ = true;
}

void FixedWindow::centreOnScreen()
{
    layout()->activate();
    adjustSize(); // a resizable window starts at its layout's size too
    awaitingFrame_ = !isVisible();
    frameSeen_ = false;
    placeCentred();
}

void FixedWindow::placeCentred()
{
    const QRect screen = (this->screen() ? this->screen() : QGuiApplication::primaryScreen())->geometry();
    const QSize frame = frameGeometry().size();
    // The frame's share of the outer size, as far as it is known yet.
    centredFrame_ = frame - size();
    centredAt_ = QPoint(screen.left() + (screen.width() - frame.width()) / 2,
                        screen.top() + (screen.height() - frame.height()) / 2);
    move(centredAt_);
}

void FixedWindow::bringForward()
{
    raise();
    activateWindow();
}

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

bool FixedWindow::event(QEvent* event)
{
    // The window is gone once Qt has handled this one: nothing of it may be looked at after.
    if (event->type() == QEvent::DeferredDelete)
        return QWidget::event(event);
    // On Windows a focused push button takes Return as well as Space.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && button && button->isEnabled() &&
            button->isVisible()) {
            button->click();
            return true;
        }
    }
    const bool handled = QWidget::event(event);
    if (awaitingFrame_ && isVisible()) {
        // A window manager's title bar and borders are known once the window is up: the outer
        // size the centre is reckoned from includes them. Until the window is on the screen
        // the manager may also put it where it likes (under the mouse): once both have
        // happened, in either order, it is centred where the frame says, and left there.
        const bool exposed = windowHandle() && windowHandle()->isExposed();
        if (frameGeometry().size() - size() != centredFrame_) {
            placeCentred();
            frameSeen_ = true;
        } else if (frameSeen_ && exposed) {
            if (pos() != centredAt_)
                placeCentred();
            awaitingFrame_ = false;
        }
    }
    if ((event->type() == QEvent::WindowActivate && !focusWidget()) ||
        (event->type() == QEvent::FocusIn && focusWidget() == this))
        SwitchForm(number_);
    return handled;
}

void FixedWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // This resize brings another resizeEvent, which stops here because the sizes then match.
    if (sizeLocked_ && size() != storedSize_)
        resize(storedSize_);
}

DialogWindow::DialogWindow(QWidget* mainWindow, int windowNumber, int clientWidth, int clientHeight)
    : FixedWindow(windowNumber, clientWidth, clientHeight), main_(mainWindow)
{
    // Closing deletes the object, so a dialog must be made with new and not be used after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
}

DialogWindow::~DialogWindow()
{
    // Covers a dialog destroyed without a close event; after a normal close it changes nothing.
    enableMain();
}

// Does not show the dialog. Centring comes before locking because it adjusts the size that is then
// stored.
void DialogWindow::openDialog(bool lockSize)
{
    if (main_) {
        main_->setEnabled(false);
        // Keeps the dialog above the main window it blocks.
        winId();
        if (windowHandle() && main_->windowHandle())
            windowHandle()->setTransientParent(main_->windowHandle());
    }
    centreOnScreen();
    if (lockSize)
        storeSizeAndLock();
    shared().CurrentForm = windowNumber();
}

void DialogWindow::showMainAndClose()
{
    if (main_) {
        main_->show();
        main_->raise();
        main_->activateWindow();
    }
    // The main window is still disabled up to here; closeEvent enables it.
    close();
}

void DialogWindow::closeEvent(QCloseEvent* event)
{
    enableMain();
    event->accept();
}

void DialogWindow::enableMain()
{
    // Null when no main window was given or it has already been destroyed.
    if (main_)
        main_->setEnabled(true);
}

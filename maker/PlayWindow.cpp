// SPDX-License-Identifier: GPL-3.0-or-later
#include "maker/PlayWindow.h"

#include "logo/Convert.h"
#include "logo/Export.h"

#include <QKeyEvent>
#include <QPainter>

PlayWindow::PlayWindow(IndexedPicture logo, QWidget* parent)
    : QWidget(parent), logo_(std::move(logo)), screen_(onScreen(logo_))
{
    setWindowTitle(QStringLiteral("zephlogo-maker play"));
    // The 4:3 screen the logo fills, on square pixels.
    setFixedSize(screen_.width, screen_.height);
    connect(&timer_, &QTimer::timeout, this, &PlayWindow::step);
    if (firstRotating(logo_))
        timer_.start(RotationStepMs);
}

void PlayWindow::step()
{
    if (const std::optional<int> first = firstRotating(logo_))
        rotatePalette(logo_.palette, *first);
    update();
}

void PlayWindow::paintEvent(QPaintEvent*)
{
    // The screen as export writes it, in the colours of this step.
    screen_.palette = logo_.palette;
    QPainter(this).drawImage(rect(), toImage(screen_));
}

void PlayWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "maker/PlayWindow.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int StepMs = 55; // about the pace of the rotation on a machine of the time
}

PlayWindow::PlayWindow(IndexedPicture logo, QWidget* parent) : QWidget(parent), logo_(std::move(logo))
{
    setWindowTitle(QStringLiteral("zephlogo-maker play"));
    // The 4:3 screen the logo fills, on square pixels.
    setFixedSize(640, 480);
    connect(&timer_, &QTimer::timeout, this, &PlayWindow::step);
    if (firstRotating(logo_))
        timer_.start(StepMs);
}

void PlayWindow::step()
{
    if (const std::optional<int> first = firstRotating(logo_))
        rotatePalette(logo_.palette, *first);
    update();
}

void PlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), toImage(logo_));
}

void PlayWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

#include "maker/PlayWindow.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int StepMs = 55; // about the pace of the rotation on a machine of the time
}

PlayWindow::PlayWindow(IndexedPicture logo, QWidget* parent) : QWidget(parent), logo_(std::move(logo))
{
    setWindowTitle(QStringLiteral("zephlogo-maker play"));
    setFixedSize(640, 400);
    connect(&timer_, &QTimer::timeout, this, &PlayWindow::step);
    if (logo_.firstAnimated != 0)
        timer_.start(StepMs);
}

void PlayWindow::step()
{
    rotatePalette(logo_.palette, int(logo_.firstAnimated));
    update();
}

void PlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(rect(), toImage(logo_)); // 320 wide logos are shown twice as wide
}

void PlayWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Paints the icon from plain shapes on a 32 by 32 grid and gathers it at six sizes into a QIcon.
// Each size is painted anew rather than scaled from a bitmap, so edges stay sharp.
QImage drawProgramIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this the area around the monitor would show
    // them.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at size 64 one unit is two pixels.
    p.scale(size / 32.0, size / 32.0);

    // Monitor frame and screen.
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(192, 192, 192));
    p.drawRoundedRect(QRectF(1.5, 3.5, 29, 22), 2, 2);
    QLinearGradient sky(0, 6, 0, 22);
    sky.setColorAt(0, QColor(40, 60, 170));
    sky.setColorAt(0.7, QColor(250, 140, 90));
    sky.setColorAt(1, QColor(255, 210, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(QRectF(4, 6, 24, 16));
    p.setBrush(QColor(255, 240, 150));
    p.drawEllipse(QPointF(16, 19), 5, 5);
    p.setBrush(QColor(30, 50, 120));
    p.drawRect(QRectF(4, 19, 24, 3));
    // Stand.
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(QRectF(12, 25.5, 8, 2.5));
    p.drawRect(QRectF(8, 28, 16, 2));
    return image;
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(drawProgramIcon(size)));
    return icon;
}

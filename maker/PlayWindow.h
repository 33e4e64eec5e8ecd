// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// maker: zephlogo-maker, the command line around logo/, and the window that plays a start-up
// logo's animation.

#include "logo/LogoFile.h"

#include <QTimer>
#include <QWidget>

// Plays a start-up logo as Windows 95 shows it: over a 4:3 screen, the palette rotating.
class PlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlayWindow(IndexedPicture logo, QWidget* parent = nullptr);

    // One step of the rotation, as the timer takes it.
    void step();
    const IndexedPicture& logo() const { return logo_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    IndexedPicture logo_;
    IndexedPicture screen_; // the logo on the screen's pixels
    QTimer timer_;
};

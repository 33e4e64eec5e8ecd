// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// tools/assets: draws the shipped catalogue, the demo prefix and the icons at build time with
// logo/ and ui/, so that no picture comes from elsewhere.

#include <QColor>
#include <QImage>
#include <QString>

enum class Ground { Sea, Mountains, Hills, City, Forest };
enum class Orb { Sun, Moon, Planet, None };
enum class Particles { Stars, Petals, Snow, Leaves, Bubbles, Clouds };

struct Theme {
    QString title;
    QColor skyTop, skyBottom;
    Ground ground;
    QColor groundColour;
    Orb orb;
    QColor orbColour;
    Particles particles;
    QColor particleColour;
    QColor bandFrom, bandTo; // the rotating colours of the start-up logo
};

enum class Screen { StartUp, ShuttingDown, ShutDown };

// One screen of a theme at the size Windows shows it (640 × 400, square pixels).
QImage drawScene(const Theme& theme, Screen screen, int seed);

// The stand-in screens of a machine without custom logos.
QImage drawStandardStartUp();
QImage drawStandardScreen(Screen screen);
QImage drawMissingPicture();

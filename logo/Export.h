// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logo/LogoFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The logo on the 4:3 screen of 640 × 480 square pixels, as Windows 95 shows it: a 640 ×
// 480 picture on the logo's own palette, each of its pixels the logo's pixel under its centre.
// The screen shows nothing but palette colours, so no pixel is a blend of two.
IndexedPicture onScreen(const IndexedPicture& logo);

// How many pictures one turn of the rotation takes: one for each rotating entry, then it is
// back where it began; 1 for a logo that does not rotate.
int frameCount(const IndexedPicture& logo);

// How long picture `frame` (0 up) stays when a delay is counted in units of `unitMs`: steps of
// RotationStepMs each, rounded where the picture ends, so that a turn lasts as long as it does
// on the screen however long it is (a GIF's 1/100 s: 5, 6, 5, 6, ... for 55 ms).
int frameDelay(int frame, int unitMs);

// The animated pictures the maker writes: PNG (APNG), GIF and WebP, named by the file's
// suffix; none for another name.
enum class ExportFormat { Png, Gif, WebP };
std::optional<ExportFormat> exportFormat(const QString& fileName);
inline constexpr char ExportNames[] = "a name ending in .png, .gif or .webp";

// The logo as the screen shows it, in `format`: a start-up logo whose palette rotates as one
// turn of the rotation, each picture RotationStepMs long, looping for ever; any other as one
// still picture. Every picture has the colours of the screen exactly. The reason on failure.
struct Exported {
    QByteArray bytes;
    QString error;
};
Exported exportLogo(const IndexedPicture& logo, ExportFormat format);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logo/LogoFile.h"

#include <QColor>
#include <QImage>

#include <optional>

// How a picture takes the 4:3 screen: inside it with a border, filling it and cropped, or
// stretched over it (a picture already drawn for the whole screen).
enum class Fit { Fit, Fill, Stretch };

struct ConvertOptions {
    Series series = Series::DosV;
    Kind kind = Kind::StartUp;
    Fit fit = Fit::Fit;
    // Start-up logos of DOS/V only: palette entries from here to 255 rotate, and the picture
    // keeps to the entries below.
    std::optional<int> animateFrom;
    // The two ends of the rotating band; when not given, a light moving in the picture's
    // brightest hue, seen on a dark picture as on a light one.
    std::optional<QColor> bandFrom, bandTo;
    // Shows through transparent pixels, and is the border of a fitted picture.
    QColor background = Qt::black;
    // With a band: the picture takes the screen above it. Otherwise it takes the whole screen
    // and the band covers its bottom, as for a picture drawn with the band in mind.
    bool aboveBand = false;
};

// The picture as a logo of the series; the reason when the options do not make one.
struct Converted {
    std::optional<IndexedPicture> logo;
    QString error;
    QString note = {}; // one line for the user, as that an animation gave its first frame
};
Converted convertPicture(const QImage& picture, const ConvertOptions& options);

// The picture on the logo's pixels as convertPicture reduces its colours: the rows that show
// (those above the band), before colour reduction. Null when the options make no logo.
QImage framePicture(const QImage& picture, const ConvertOptions& options);

// A logo's picture as true colours.
QImage toImage(const IndexedPicture& picture);

// Where a picture of `size` lands on the logo's pixels as convertPicture places it.
QRect placedRect(QSize size, const ConvertOptions& options);

// Any picture at its own size on at most `colours` palette entries, dithered, entry 0 the
// border colour.
std::optional<IndexedPicture> quantizePicture(const QImage& picture, int colours, QColor border = Qt::black);

// The picture in the regular file at `path` as a logo: read, turned upright, its colours
// brought to sRGB and resized by libvips, decoded no larger than the logo needs. The reason
// when the file is not a picture the maker reads, is damaged or cut short, or too large.
Converted convertFile(const QString& path, const ConvertOptions& options);

// The whole picture in a regular file (JPEG, PNG, GIF, BMP, TIFF, WebP, HEIC, AVIF), its first
// frame for an animation, upright as its EXIF orientation says, in sRGB; the reason when it
// cannot, also when the data is cut short.
struct Loaded {
    QImage picture;
    QString error;
};
Loaded readPicture(const QString& path);

inline constexpr int BandRows = 36;

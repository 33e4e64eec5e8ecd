// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pictures the maker converts, through libvips: any picture a phone, a camera or a scanner
// saves, read from a regular file within bounds, turned upright, in sRGB, and resized. Only
// logo/ includes this; the rest of the program sees QImage.

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include <vips/vips8>

namespace picture {

// The threads a conversion's libraries use, libvips and libimagequant alike: a conversion is a
// few hundred milliseconds, and on a busy machine more threads than this only wait on each
// other (libimagequant's, which spin while they wait, took several times as long).
int threads();

// Starts libvips once for the program, with its caches off and its threads bounded. The reason
// when it cannot.
bool start(QString* error);

// A picture opened for conversion: upright, sRGB, 8 bits a channel, with an alpha band when it
// has transparency. Its pixels are decoded only when they are asked for.
struct Opened {
    vips::VImage image;
    QString format; // "PNG", "JPEG", ... for messages
    QString error;  // one line, when there is no picture
    // Whether the data ended before the picture did (known once the pixels were asked for).
    std::function<bool()> cutShort;
    // Why the reading was stopped, once it was: the data is more than its header allows.
    std::function<QString()> refused;
    QString note; // one line worth telling, as that only the first frame of an animation is read
    std::shared_ptr<void> keep; // what the picture is read from
};

// Opens the picture at `path`. `shrink` is told the upright size and says by how much the
// picture may be reduced while it is decoded (1 when not at all): JPEG, WebP and HEIF decode
// smaller far faster.
Opened open(const QString& path, const std::function<double(QSize)>& shrink = {});

// Why the pixels of `opened` could not be decoded, from libvips' words `why`.
QString decodeFailure(const Opened& opened, const QString& why);

// The picture's pixels, `size` pixels from the part `crop` of it (in its own pixels), through a
// Lanczos filter; transparent parts over `background`.
vips::VImage resized(const vips::VImage& image, QRectF crop, QSize size, QRgb background);

// A QImage of the pixels (RGB32, or ARGB32 when there is an alpha band), or null with the
// reason.
QImage toQImage(const vips::VImage& image, QString* error);

// A view of the pixels of `image` (which must outlive it), as RGB or RGBA.
vips::VImage fromQImage(const QImage& image);

// One line for a libvips failure.
QString failure(const vips::VError& error);

} // namespace picture

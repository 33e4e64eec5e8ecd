#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

// An indexed picture ready to be written as an uncompressed Windows bitmap.
struct IndexedPicture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 8;      // 8 or 4
    QList<QRgb> palette;       // 256 or 16 entries
    QByteArray pixels;         // one index per byte, top row first
    quint32 firstAnimated = 0; // biClrImportant: first rotating palette entry, 0 = none
};

// Median-cut palette of `count` colours for the picture, entry 0 kept black for the border.
QList<QRgb> medianCutPalette(const QImage& picture, int count);

// Floyd–Steinberg dithering of the picture onto the first `usable` palette entries.
QByteArray ditherToPalette(const QImage& picture, const QList<QRgb>& palette, int usable);

// The bytes of a BMP file: BITMAPFILEHEADER, BITMAPINFOHEADER, palette, rows bottom-up.
QByteArray bmpBytes(const IndexedPicture& picture);

// Decodes the bitmap back to an image, for previews.
QImage toImage(const IndexedPicture& picture);

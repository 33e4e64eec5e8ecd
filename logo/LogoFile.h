// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// logo: the Windows 95 logo file format and the conversion of pictures into it, on Qt Gui.
// Shared by zephlogo-maker and the catalogue drawer; it knows nothing of drives or windows.
// The format and its check (the library logofile) link Qt Core alone, so that the maker checks
// a logo without loading Qt Gui and libvips.

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>

#include <optional>

// Windows 95 logo files: uncompressed bitmaps of a fixed size and depth per series.
enum class Series { DosV, Pc98 };
enum class Kind { StartUp, ShuttingDown, ShutDown };

struct LogoFormat {
    int width;
    int height;
    int bitsPerPixel;
    int colours;
};
LogoFormat logoFormat(Series series);

// Far more than any logo file (some 128 KB): what the maker reads of a file meant as one.
inline constexpr qint64 MaxLogoBytes = qint64(16) << 20;

// An indexed picture as a logo file holds it.
struct IndexedPicture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 8;      // 8 or 4
    QList<QRgb> palette;       // 2^bitsPerPixel entries
    QByteArray pixels;         // one index per byte, top row first
    quint32 firstAnimated = 0; // biClrImportant: the first rotating entry; 0 or past the last = none
};

// The first entry that rotates, as Windows reads biClrImportant; none for 0 or an entry past
// the palette.
std::optional<int> firstRotating(const IndexedPicture& picture);

// The bytes of the BMP file: file header, BITMAPINFOHEADER, palette, rows bottom-up.
QByteArray bmpBytes(const IndexedPicture& picture);

// Whether Windows 95 shows the file as a logo of its series; the reason when not. The
// series is taken from the size when not given.
struct CheckResult {
    bool ok = false;
    QString reason; // one line
    std::optional<Series> series;
};
CheckResult checkLogo(const QByteArray& bytes, std::optional<Series> series = std::nullopt);

// A Windows bitmap of a logo's size (320 or 640 × 400): meant as a logo, whatever the check
// says of it, and never to be taken for a photo.
bool looksLikeLogo(const QByteArray& bytes);

// A logo file that passes the check, as a picture.
std::optional<IndexedPicture> readLogo(const QByteArray& bytes);

// One step of the start-up animation: each entry from `first` to 255 takes the colour of the
// next higher one, and 255 takes the old colour of `first`.
void rotatePalette(QList<QRgb>& palette, int first);

// How long one step of the rotation lasts: about its pace on a machine of the time.
inline constexpr int RotationStepMs = 55;

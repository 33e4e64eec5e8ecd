/*
 * Turns a picture into an indexed one and writes it as a BMP file. medianCutPalette picks the
 * colours, ditherToPalette gives each pixel the number of one of them, and bmpBytes or toImage
 * takes palette and numbers together as an IndexedPicture. The pixels stay one byte each, row
 * after row from the top, until bmpBytes packs and flips them.
 */
#include "LogoBitmap.h"

#include <QtEndian>

#include <algorithm>
#include <array>

namespace {
struct Box {
    QList<QRgb> colours;
};

int channel(QRgb c, int i)
{
    return i == 0 ? qRed(c) : i == 1 ? qGreen(c) : qBlue(c);
}

// An empty list leaves lo at 255 and hi at 0, a spread of -255, which medianCutPalette never
// picks. On a tie the earlier channel wins, red before green before blue.
int widestChannel(const QList<QRgb>& colours, int* spread)
{
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (QRgb c : colours) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], channel(c, i));
            hi[i] = std::max(hi[i], channel(c, i));
        }
    }
    int best = 0;
    for (int i = 1; i < 3; ++i) {
        if (hi[i] - lo[i] > hi[best] - lo[best])
            best = i;
    }
    *spread = hi[best] - lo[best];
    return best;
}

QRgb average(const QList<QRgb>& colours)
{
    qint64 r = 0, g = 0, b = 0;
    for (QRgb c : colours) {
        r += qRed(c);
        g += qGreen(c);
        b += qBlue(c);
    }
    const qint64 n = std::max<qint64>(1, colours.size());
    return qRgb(int(r / n), int(g / n), int(b / n));
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
} // namespace

// Entry 0 is black, and the others are averages of boxes of sampled colours, split in half along
// their widest channel. A split goes by position, so equal colours can land in two boxes: A A A B
// becomes A A and A B, then A A, A and B, and the palette holds A twice.
QList<QRgb> medianCutPalette(const QImage& picture, int count)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QList<QRgb> all;
    all.reserve(rgb.width() * rgb.height() / 4);
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2)
            all.append(line[x]);
    }
    QList<Box> boxes{Box{all}};
    while (boxes.size() < count - 1) {
        int pick = -1, pickSpread = 0, pickChannel = 0;
        for (int i = 0; i < boxes.size(); ++i) {
            int spread = 0;
            const int ch = widestChannel(boxes[i].colours, &spread);
            // A box of one colour has no spread and is passed over. When no box can be split, pick
            // stays -1 and the rest of the palette is filled with black.
            if (boxes[i].colours.size() > 1 && spread > pickSpread) {
                pick = i;
                pickSpread = spread;
                pickChannel = ch;
            }
        }
        if (pick < 0)
            break;
        QList<QRgb> colours = boxes[pick].colours;
        std::sort(colours.begin(), colours.end(),
                  [pickChannel](QRgb a, QRgb b) { return channel(a, pickChannel) < channel(b, pickChannel); });
        const qsizetype half = colours.size() / 2;
        boxes[pick].colours = colours.mid(0, half);
        boxes.append(Box{colours.mid(half)});
    }
    QList<QRgb> palette{qRgb(0, 0, 0)};
    for (const Box& box : boxes)
        palette.append(average(box.colours));
    while (palette.size() < count)
        palette.append(qRgb(0, 0, 0));
    return palette;
}

// Floyd-Steinberg dithering: a pixel's error goes to its right neighbour and to three pixels
// below, in sixteenths of 7, 3, 5 and 1. Only the first usable entries are chosen from, so usable
// must be at least 1 and no more than the palette holds.
QByteArray ditherToPalette(const QImage& picture, const QList<QRgb>& palette, int usable)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width(), h = rgb.height();
    // Pixel x finds its error at x + 1, so the spare cell at either end takes what spills over the
    // edge and no border test is needed.
    QList<std::array<float, 3>> current(w + 2), next(w + 2);
    QByteArray out(w * h, 0);
    // Nearest entries by colour at 6 bits a channel; drawings repeat their colours a lot.
    QList<qint16> nearest(1 << 18, qint16(-1));
    for (int y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), std::array<float, 3>{0, 0, 0});
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            std::array<float, 3> want{};
            for (int i = 0; i < 3; ++i)
                want[i] = std::clamp(float(channel(line[x], i)) + current[x + 1][i], 0.f, 255.f);
            // For want = (255, 0, 128) the parts are 63, 0 and 32, so the key is 63 * 4096 + 32 =
            // 258080, inside the table's 262144.
            const int key = (int(want[0]) >> 2) << 12 | (int(want[1]) >> 2) << 6 | (int(want[2]) >> 2);
            int best = nearest[key];
            if (best < 0) {
                float bestDistance = 1e30f;
                for (int p = 0; p < usable; ++p) {
                    float d = 0;
                    for (int i = 0; i < 3; ++i) {
                        const float e = want[i] - float(channel(palette[p], i));
                        d += e * e;
                    }
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = p;
                    }
                }
                nearest[key] = qint16(best);
            }
            out[y * w + x] = char(best);
            for (int i = 0; i < 3; ++i) {
                const float e = want[i] - float(channel(palette[best], i));
                current[x + 2][i] += e * 7 / 16;
                next[x][i] += e * 3 / 16;
                next[x + 1][i] += e * 5 / 16;
                next[x + 2][i] += e * 1 / 16;
            }
        }
        std::swap(current, next);
    }
    return out;
}

QByteArray bmpBytes(const IndexedPicture& picture)
{
    // Rows are padded to a multiple of 4 bytes: 9 pixels at 4 bits are 36 bits, (36 + 31) / 32 = 2
    // words, so 8 bytes.
    const int rowBytes = ((picture.width * picture.bitsPerPixel + 31) / 32) * 4;
    const quint32 paletteBytes = quint32(picture.palette.size()) * 4;
    // Headers of 14 and 40 bytes come before the palette. With 256 colours the offset is 1078, and
    // 320 by 400 pixels at 8 bits bring the file to 129078 bytes.
    const quint32 offset = 14 + 40 + paletteBytes;
    const quint32 imageBytes = quint32(rowBytes * picture.height);

    QByteArray out;
    out.reserve(int(offset + imageBytes));
    out.append("BM", 2);
    put32(out, offset + imageBytes);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, quint32(picture.width));
    put32(out, quint32(picture.height));
    put16(out, 1);
    put16(out, quint16(picture.bitsPerPixel));
    put32(out, 0); // BI_RGB
    put32(out, imageBytes);
    put32(out, 0);
    put32(out, 0);
    put32(out, quint32(picture.palette.size()));
    put32(out, picture.firstAnimated);
    for (QRgb c : picture.palette) {
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append(char(0));
    }
    // A positive height in the header means that the bottom row comes first.
    for (int y = picture.height - 1; y >= 0; --y) {
        QByteArray row(rowBytes, 0);
        const char* src = picture.pixels.constData() + y * picture.width;
        if (picture.bitsPerPixel == 8) {
            std::copy(src, src + picture.width, row.data());
        } else {
            // Two pixels share a byte, the left one in the high half: 3 and 10 give 0x3A. An odd
            // width leaves the last low half 0.
            for (int x = 0; x < picture.width; x += 2) {
                const int hi = src[x] & 0x0F;
                const int lo = x + 1 < picture.width ? src[x + 1] & 0x0F : 0;
                row[x / 2] = char((hi << 4) | lo);
            }
        }
        out.append(row);
    }
    return out;
}

// The cast to quint8 keeps numbers above 127 from turning negative where char is signed, and
// value() returns 0, black, for a number beyond the palette.
QImage toImage(const IndexedPicture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x)
            line[x] = picture.palette.value(quint8(picture.pixels[y * picture.width + x]));
    }
    return image;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the maker's tests share: pictures with something in them, files, and runs of the real
// zephlogo-maker.

#include "logo/Convert.h"
#include "logo/LogoFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>
#include <optional>

namespace maker_test {

// A picture with something in it: a gradient, a disc and a bar.
inline QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(20, 40, 160));
    g.setColorAt(1, QColor(250, 180, 60));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(240, 240, 255));
    p.drawEllipse(QPoint(size.width() / 3, size.height() / 2), size.height() / 5, size.height() / 5);
    p.fillRect(QRect(size.width() / 2, size.height() / 4, size.width() / 4, size.height() / 10), Qt::red);
    return image;
}

inline QString maker()
{
    return QStringLiteral(ZEPHLOGO_MAKER);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QString err; // trimmed
};

// Runs zephlogo-maker in `dir`; a run that does not end in time is killed.
inline Run runMaker(const QString& dir, const QStringList& arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(maker(), arguments);
    Run run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
}

inline IndexedPicture blank(Series series)
{
    const LogoFormat f = logoFormat(series);
    IndexedPicture p;
    p.width = f.width;
    p.height = f.height;
    p.bitsPerPixel = f.bitsPerPixel;
    for (int i = 0; i < f.colours; ++i)
        p.palette.append(qRgb(i, 255 - i, i / 2));
    p.pixels = QByteArray(qsizetype(f.width) * f.height, '\0');
    for (qsizetype i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = char(i % f.colours);
    return p;
}

inline QByteArray patch32(QByteArray bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

inline QByteArray patch16(QByteArray bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
    return bytes;
}

inline quint32 crc32(const char* data, int length)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// The picture in a format, written by Qt; empty when Qt has no writer for it.
inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(image) ? bytes : QByteArray();
}

// A GIF of the picture on a 6 × 6 × 6 colour cube. Qt writes no GIF; a clear code every 100
// pixels keeps the LZW codes 9 bits wide.
inline QByteArray gifBytes(const QImage& image)
{
    QByteArray out("GIF89a");
    auto u16 = [&](int v) {
        out.append(char(v & 255));
        out.append(char(v >> 8));
    };
    u16(image.width());
    u16(image.height());
    out.append("\xF7\0\0", 3);
    for (int i = 0; i < 256; ++i) {
        out.append(char(i < 216 ? i / 36 * 51 : 0));
        out.append(char(i < 216 ? i / 6 % 6 * 51 : 0));
        out.append(char(i < 216 ? i % 6 * 51 : 0));
    }
    out.append(',');
    u16(0);
    u16(0);
    u16(image.width());
    u16(image.height());
    out.append('\0');
    out.append('\x08');
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8)
            data.append(char(bits & 255));
    };
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x, ++n) {
            if (n % 100 == 0)
                code(256);
            const QRgb c = image.pixel(x, y);
            code((qRed(c) + 25) / 51 * 36 + (qGreen(c) + 25) / 51 * 6 + (qBlue(c) + 25) / 51);
        }
    }
    code(257);
    if (count > 0)
        data.append(char(bits & 255));
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

// A JPEG with an EXIF block whose orientation tag is `orientation`, as a camera writes it.
inline QByteArray withOrientation(const QByteArray& jpeg, int orientation)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](int v) {
        tiff.append(char(v & 255));
        tiff.append(char(v >> 8));
    };
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            tiff.append(char((v >> (8 * i)) & 255));
    };
    u16(1);      // one entry
    u16(0x0112); // Orientation
    u16(3);      // SHORT
    u32(1);
    u16(orientation);
    u16(0);
    u32(0); // no further directory
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((app1.size() + 2) >> 8));
    segment.append(char((app1.size() + 2) & 255));
    return jpeg.left(2) + segment + app1 + jpeg.mid(2);
}

inline QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body.constData(), int(body.size())), crc.data());
    return chunk + body + crc;
}

// A PNG of one colour, 8-bit RGB: Qt decodes it to 4 bytes a pixel.
inline QByteArray onePng(int width, int height, QRgb colour)
{
    const qsizetype row = 1 + 3 * qsizetype(width);
    QByteArray raw(row * height, '\0');
    raw[0] = 1; // Sub: the first pixel, then no change
    raw[1] = char(qRed(colour));
    raw[2] = char(qGreen(colour));
    raw[3] = char(qBlue(colour));
    for (int y = 1; y < height; ++y)
        raw[y * row] = 2; // Up: as the row above
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;
    header[9] = 2;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(raw, 1).mid(4)) + pngChunk("IEND", {});
}

// The logo as a 4:3 screen shows it.
inline QImage onScreen(const IndexedPicture& logo)
{
    return toImage(logo).scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// How far apart two pictures of the screen are: the mean difference of a channel, 0 to 255,
// on a coarse grid, so that dithering and scaling do not count.
inline double difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32)
                         .scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage y = b.convertToFormat(QImage::Format_RGB32)
                         .scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int j = 0; j < 24; ++j) {
        for (int i = 0; i < 32; ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (32 * 24 * 3);
}

// The smallest rectangle holding the pixels that differ from the border colour.
inline QRect pictureRect(const IndexedPicture& logo, int rows)
{
    QRect r;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < logo.width; ++x) {
            if (logo.palette[quint8(logo.pixels[qsizetype(y) * logo.width + x])] != logo.palette[0])
                r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

// The logo the maker makes of the file; none when it refuses the file.
inline std::optional<IndexedPicture> convertedFile(const QString& path, const ConvertOptions& options = {})
{
    return convertFile(path, options).logo;
}

} // namespace maker_test

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/LogoFile.h"

#include <QtEndian>

namespace {
// Builds, checks and decodes Windows 95 logo bitmaps held in memory. The format table fixes one
// size, depth and colour count per series; the check holds a file's header fields against it, and
// the decoder runs that check first, so its own reads at computed offsets stay inside the bytes.
// The writer goes the other way, from an indexed picture to a file. Pictures keep one index per
// byte with the top row first, while files keep padded rows bottom-up, so reading and writing both
// flip the rows.
constexpr int FileHeader = 14;
constexpr int InfoHeader = 40;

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

// Through a view of just the bytes read: GCC's bounds check, under the sanitizers, takes the
// array's data for its one-byte empty buffer.
quint32 get32(const QByteArray& b, int at)
{
    // The caller must already know that four bytes exist at `at`: sliced() requires the range to
    // lie inside the view.
    return qFromLittleEndian<quint32>(QByteArrayView(b).sliced(at, 4).data());
}

quint16 get16(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint16>(QByteArrayView(b).sliced(at, 2).data());
}

CheckResult failed(const QString& reason)
{
    return {false, reason, std::nullopt};
}

int stride(int width, int bits)
{
    // Rows are padded to whole 32-bit units: 5 pixels at 4 bits are 20 bits, (20 + 31) / 32 = 1
    // unit, so 4 bytes. Both logo formats come to 320 bytes a row.
    return ((width * bits + 31) / 32) * 4;
}
} // namespace

LogoFormat logoFormat(Series series)
{
    return series == Series::DosV ? LogoFormat{320, 400, 8, 256} : LogoFormat{640, 400, 4, 16};
}

QByteArray bmpBytes(const IndexedPicture& picture)
{
    const int rowBytes = stride(picture.width, picture.bitsPerPixel);
    const quint32 paletteBytes = quint32(picture.palette.size()) * 4;
    // With 256 colours this is 14 + 40 + 1024 = 1078, with 16 colours 118.
    const quint32 offset = FileHeader + InfoHeader + paletteBytes;
    const quint32 imageBytes = quint32(rowBytes * picture.height);

    QByteArray out;
    out.reserve(int(offset + imageBytes));
    out.append("BM", 2);
    put32(out, offset + imageBytes);
    put32(out, 0);
    put32(out, offset);
    put32(out, InfoHeader);
    put32(out, quint32(picture.width));
    // A positive height declares the rows bottom-up, so the row loop below has to run from the
    // last row to the first.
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
    for (int y = picture.height - 1; y >= 0; --y) {
        // Filled with zeros, so that the padding after the last pixel has a fixed value.
        QByteArray row(rowBytes, 0);
        const char* src = picture.pixels.constData() + qsizetype(y) * picture.width;
        if (picture.bitsPerPixel == 8) {
            std::copy(src, src + picture.width, row.data());
        } else {
            for (int x = 0; x < picture.width; x += 2) {
                // The left pixel goes into the high half of the byte: indices 3 and 10 become
                // 0x3A. With an odd width the last low half is 0.
                const int hi = src[x] & 0x0F;
                const int lo = x + 1 < picture.width ? src[x + 1] & 0x0F : 0;
                row[x / 2] = char((hi << 4) | lo);
            }
        }
        out.append(row);
    }
    return out;
}

CheckResult checkLogo(const QByteArray& bytes, std::optional<Series> wanted)
{
    if (bytes.isEmpty())
        return failed(QStringLiteral("empty file"));
    // At least 54 bytes from here on, which covers every fixed header field read below; the last
    // one ends at byte 53.
    if (bytes.size() < FileHeader + InfoHeader || !bytes.startsWith("BM"))
        return failed(QStringLiteral("not a Windows bitmap"));
    const quint32 offset = get32(bytes, 10);
    const quint32 header = get32(bytes, 14);
    if (header < InfoHeader)
        return failed(QStringLiteral("old OS/2 bitmap header (%1 bytes); Windows needs 40").arg(header));
    // Read as signed, because a negative height marks rows stored top-down.
    const qint32 width = qint32(get32(bytes, 18));
    const qint32 height = qint32(get32(bytes, 22));
    const int bits = get16(bytes, 28);
    const quint32 compression = get32(bytes, 30);
    const quint32 used = get32(bytes, 46);
    const quint32 animated = get32(bytes, 50);

    // Only PC-98 logos are 640 wide, whatever their depth.
    Series series;
    // A series asked for wins over the size. Otherwise the height's sign is ignored, so that a
    // top-down 640 x 400 file is still judged as PC-98 and gets the reason about its row order.
    if (wanted)
        series = *wanted;
    else if (width == 640 && std::abs(height) == 400)
        series = Series::Pc98;
    else
        series = Series::DosV;
    const LogoFormat f = logoFormat(series);
    const QString name = series == Series::DosV ? QStringLiteral("DOS/V") : QStringLiteral("PC-98");

    if (get16(bytes, 26) != 1)
        return failed(QStringLiteral("%1 colour planes; must be 1").arg(get16(bytes, 26)));
    if (width != f.width || height != f.height) {
        if (width == f.width && height == -f.height)
            return failed(QStringLiteral("rows stored top-down; must be bottom-up"));
        return failed(QStringLiteral("size %1 x %2; a %3 logo is %4 x %5")
                          .arg(width)
                          .arg(height)
                          .arg(name)
                          .arg(f.width)
                          .arg(f.height));
    }
    if (bits != f.bitsPerPixel)
        return failed(
            QStringLiteral("%1 bits per pixel; a %2 logo has %3").arg(bits).arg(name).arg(f.bitsPerPixel));
    if (compression != 0)
        return failed(
            QStringLiteral("compressed (method %1); Windows shows only uncompressed logos").arg(compression));
    // Zero is accepted because in this field it means the full palette for the depth.
    if (used != 0 && used != quint32(f.colours))
        return failed(
            QStringLiteral("palette of %1 colours; a %2 logo has %3").arg(used).arg(name).arg(f.colours));
    // Computed in 64 bits, since the header size comes from the file and could overflow 32 bits
    // when added to.
    const qint64 paletteEnd = FileHeader + qint64(header) + 4 * f.colours;
    if (bytes.size() < paletteEnd)
        return failed(
            QStringLiteral("truncated: the palette ends at byte %1 of %2").arg(paletteEnd).arg(bytes.size()));
    if (offset < paletteEnd)
        return failed(QStringLiteral("pixel data starts at byte %1, inside the palette").arg(offset));
    // For a DOS/V logo with its pixels right after the palette this is 1078 + 320 * 400 = 129078.
    // Bytes after the end are allowed.
    const qint64 end = qint64(offset) + qint64(stride(f.width, f.bitsPerPixel)) * f.height;
    if (bytes.size() < end)
        return failed(QStringLiteral("truncated: %1 bytes of %2").arg(bytes.size()).arg(end));
    // Windows rotates from this entry on; 0, or an entry past the last, rotates nothing. Many
    // tools write the colour count here.
    if (series == Series::Pc98 && animated != 0 && animated < quint32(f.colours))
        return failed(QStringLiteral("animation from entry %1; PC-98 logos do not animate").arg(animated));
    return {true, QString(), series};
}

std::optional<IndexedPicture> readLogo(const QByteArray& bytes)
{
    const CheckResult check = checkLogo(bytes);
    if (!check.ok)
        return std::nullopt;
    // The series is set whenever the check succeeds, so it can be dereferenced here.
    const LogoFormat f = logoFormat(*check.series);
    IndexedPicture picture;
    picture.width = f.width;
    picture.height = f.height;
    picture.bitsPerPixel = f.bitsPerPixel;
    picture.firstAnimated = get32(bytes, 50);
    // The palette follows the header at its stated size, which may be more than 40 bytes. The
    // check has bounded it by the file's size, so the cast to int holds.
    const int paletteAt = FileHeader + int(get32(bytes, 14));
    for (int i = 0; i < f.colours; ++i) {
        const auto* e = reinterpret_cast<const uchar*>(bytes.constData() + paletteAt + 4 * i);
        picture.palette.append(qRgb(e[2], e[1], e[0]));
    }
    const quint32 offset = get32(bytes, 10);
    const int rowBytes = stride(f.width, f.bitsPerPixel);
    picture.pixels.resize(qsizetype(f.width) * f.height);
    for (int y = 0; y < f.height; ++y) {
        // Picture row 0 comes from stored row 399, the last in the file.
        const auto* row = reinterpret_cast<const uchar*>(bytes.constData() + offset +
                                                         qsizetype(f.height - 1 - y) * rowBytes);
        char* out = picture.pixels.data() + qsizetype(y) * f.width;
        for (int x = 0; x < f.width; ++x)
            out[x] = char(f.bitsPerPixel == 8 ? row[x] : (x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4));
    }
    return picture;
}

std::optional<int> firstRotating(const IndexedPicture& picture)
{
    // Compared as unsigned before the cast, so a huge value counts as past the palette instead of
    // turning negative.
    if (picture.firstAnimated == 0 || picture.firstAnimated >= quint32(picture.palette.size()))
        return std::nullopt;
    return int(picture.firstAnimated);
}

bool looksLikeLogo(const QByteArray& bytes)
{
    if (!bytes.startsWith("BM"))
        return false;
    if (bytes.size() < 26)
        return true; // too short to tell: the check says what is wrong
    const quint32 header = get32(bytes, 14);
    qint64 width, height;
    // The 12-byte header holds 16-bit sizes. Such a file is still recognised here, though
    // checkLogo refuses it.
    if (header == 12) {
        width = get16(bytes, 18);
        height = get16(bytes, 20);
    } else {
        width = qint32(get32(bytes, 18));
        height = qint32(get32(bytes, 22));
    }
    return (width == 320 || width == 640) && std::abs(height) == 400;
}

void rotatePalette(QList<QRgb>& palette, int first)
{
    // When `first` is the last entry it passes this test, but the loop does not run and the
    // palette stays as it is.
    if (first <= 0 || first >= palette.size())
        return;
    // Saved before the shift overwrites it: entries a, b, c, d with `first` 1 become a, c, d, b.
    const QRgb lowest = palette[first];
    for (int i = first; i + 1 < palette.size(); ++i)
        palette[i] = palette[i + 1];
    palette.last() = lowest;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/Picture.h"

#include "logo/Files.h"

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmodule.h>
#include <libheif/heif.h>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using vips::VError;
using vips::VImage;

namespace picture {
namespace {
constexpr qint64 MaxPixels = 100'000'000;
// More than any picture of MaxPixels needs, even uncompressed at 16 bits a channel.
constexpr qint64 MaxPictureBytes = qint64(1) << 31;
// What a picture decoded whole may take; the rest of 256 MB is the program's, its libraries'
// and what a picture read row by row holds.
constexpr qint64 MaxHeldBytes = qint64(200) << 20;
// How far HEVC's coded size may go past a picture's own: its coding blocks are at most 64 pixels.
constexpr qint64 CodedMargin = 64;
// Metadata the maker has no use for is not read past this; see PngFilter.
constexpr quint32 MaxAncillaryChunk = 1 << 20;

// libvips says in a warning when a part of the picture failed to decode, and with several
// threads the failure does not always come back with the call: counted here.
std::atomic<int> failedTiles{0};

void warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    if (message && std::strncmp(message, "error in tile", 13) == 0)
        ++failedTiles;
}

struct Format {
    const char* name;
    const char* loader; // libvips' loader of sources for it, as vips_foreign_find_load_source names it
};

// The formats the maker reads, known by their first bytes, so that a file is read only by the
// loader of what it says it is (libvips would also try SVG, PDF, FITS, ImageMagick...).
const Format Jpeg{"JPEG", "VipsForeignLoadJpegSource"};
const Format Png{"PNG", "VipsForeignLoadPngSource"};
const Format Gif{"GIF", "VipsForeignLoadNsgifSource"};
const Format WebP{"WebP", "VipsForeignLoadWebpSource"};
const Format Tiff{"TIFF", "VipsForeignLoadTiffSource"};
const Format Heif{"HEIC/HEIF", "VipsForeignLoadHeifSource"};
const Format Avif{"AVIF", "VipsForeignLoadHeifSource"};
const Format Bmp{"BMP", nullptr}; // Qt reads it

const Format* formatOf(const QByteArray& head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return &Jpeg;
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return &Png;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return &Gif;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return &WebP;
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return &Tiff;
    if (head.startsWith("BM"))
        return &Bmp;
    if (head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "avif" || brand == "avis")
            return &Avif;
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "heim" || brand == "heis" ||
            brand == "mif1" || brand == "msf1")
            return &Heif;
    }
    return nullptr;
}

// What a file is that the maker does not read, when its first bytes say so.
QString otherFormat(const QByteArray& head)
{
    static const std::pair<QByteArray, const char*> known[] = {
        {QByteArray("%PDF"), "a PDF document"},
        {QByteArray("<svg"), "an SVG drawing"},
        {QByteArray("<?xml"), "an XML file (an SVG drawing?)"},
        {QByteArray("8BPS"), "a Photoshop document"},
        {QByteArray("\0\0\0\x0CJXL ", 8), "a JPEG XL picture"},
        {QByteArray("\xFF\x0A"), "a JPEG XL picture"},
        {QByteArray("\0\0\1\0", 4), "a Windows icon"},
        {QByteArray("PK\3\4"), "a ZIP archive"},
    };
    for (const auto& [magic, name] : known) {
        if (head.startsWith(magic))
            return QStringLiteral("%1, which the maker does not read; save it as PNG or JPEG first")
                .arg(QLatin1StringView(name));
    }
    if (head.mid(4, 4) == "ftyp")
        return QStringLiteral("a video or an unknown HEIF kind (brand %1); save it as JPEG or PNG first")
            .arg(QString::fromLatin1(head.mid(8, 4)));
    return QStringLiteral("not a picture: no format the maker reads (JPEG, PNG, GIF, BMP, TIFF, WebP, "
                          "HEIC, AVIF)");
}

// A PNG as libvips gets it: the ancillary chunks over MaxAncillaryChunk and every compressed
// text are left out, as a decoder may leave out any ancillary chunk. libpng would otherwise
// hold a text chunk of any size in memory, and a compressed one unpacks to 50 MB in libvips'
// settings. The maker reads no text; it keeps the colour profile, EXIF and the pixels.
struct PngFilter {
    int fd = -1;
    // The pixel data's bound, from the header: what its rows unpack to, and twice that and
    // 64 kB compressed, beyond what any encoder writes (stored in blocks of 32 bytes, with 5
    // bytes of their own, is 1.16 times).
    qint64 rawBytes = 0;
    qint64 maxCompressed = 0;
    QString size;          // "W x H", for the message
    qint64 compressed = 0; // IDAT bytes so far
    qint64 idatLeft = 0;   // of the current IDAT body, still to pass
    z_stream zip{};        // the pixel data, unpacked only to be counted
    QByteArray scratch;    // where it is unpacked to
    bool zipOpen = false;
    bool zipEnded = false;
    QString refused;       // why the data was not passed on
    bool animated = false; // acTL seen
    qint64 pass = 8;       // bytes of the current piece (signature, chunk body) still to copy
    QByteArray header;     // a chunk header kept back until it is passed on
    bool ended = false;    // IEND seen
    bool cutShort = false;
    // Whichever thread of libvips needs more data reads, one at a time under libvips' own locks;
    // this one makes the order plain to ThreadSanitizer, which does not see GLib's.
    std::mutex lock;

    ~PngFilter()
    {
        const std::lock_guard<std::mutex> held(lock);
        if (fd >= 0)
            ::close(fd);
        if (zipOpen)
            inflateEnd(&zip);
    }

    // The bound from the header at the start of `head` (the signature and IHDR); false when it
    // has no IHDR to tell it.
    bool setBound(const QByteArray& head)
    {
        if (head.size() < 33 || head.mid(12, 4) != "IHDR")
            return false;
        const qint64 width = qFromBigEndian<quint32>(head.constData() + 16);
        const qint64 height = qFromBigEndian<quint32>(head.constData() + 20);
        const int depth = quint8(head.at(24)), colour = quint8(head.at(25));
        const bool interlaced = head.at(28) != 0;
        const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
        if (width <= 0 || height <= 0 || width > MaxPixels || height > MaxPixels)
            return false;
        auto rows = [&](qint64 w, qint64 h) {
            return w > 0 && h > 0 ? h * (1 + (w * channels * depth + 7) / 8) : 0;
        };
        if (!interlaced) {
            rawBytes = rows(width, height);
        } else {
            // Adam7: each pass's first column and row, and its steps.
            static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
            for (const auto& p : pass)
                rawBytes += rows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
        }
        maxCompressed = 2 * rawBytes + 65536;
        size = QStringLiteral("%1 x %2").arg(width).arg(height);
        scratch = QByteArray(1 << 16, Qt::Uninitialized);
        zipOpen = inflateInit(&zip) == Z_OK;
        return zipOpen;
    }

    bool animatedPicture()
    {
        const std::lock_guard<std::mutex> held(lock);
        return animated;
    }

    QString refusal()
    {
        const std::lock_guard<std::mutex> held(lock);
        return refused;
    }

    // Counts what `count` bytes of pixel data unpack to, without keeping it: false, with the
    // reason, once it is more than the header allows.
    bool unpacked(const char* data, qint64 count)
    {
        zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zip.avail_in = uInt(count);
        while (zip.avail_in > 0 && !zipEnded) {
            zip.next_out = reinterpret_cast<Bytef*>(scratch.data());
            zip.avail_out = uInt(scratch.size());
            const int result = inflate(&zip, Z_NO_FLUSH);
            if (qint64(zip.total_out) > rawBytes)
                return tooMuch();
            if (result == Z_STREAM_END)
                zipEnded = true;
            else if (result != Z_OK && result != Z_BUF_ERROR)
                return true; // damaged: libpng says so in its own words
        }
        return true;
    }

    bool tooMuch()
    {
        refused = QStringLiteral("refused: the PNG's compressed pixel data unpacks to more than its %1 "
                                 "pixels need (a decompression bomb?)")
                      .arg(size);
        return false;
    }

    bool endedEarly()
    {
        const std::lock_guard<std::mutex> held(lock);
        return cutShort;
    }

    bool readExactly(char* to, int count)
    {
        int have = 0;
        while (have < count) {
            const ssize_t n = ::read(fd, to + have, size_t(count - have));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            have += int(n);
        }
        return true;
    }

    static bool skipped(const char* type, quint32 length)
    {
        const bool ancillary = type[0] >= 'a' && type[0] <= 'z';
        const bool compressedText = std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
        // The frames after the first of an animated PNG: only the first is converted.
        const bool frame = std::memcmp(type, "fdAT", 4) == 0;
        return ancillary && (length > MaxAncillaryChunk || compressedText || frame);
    }

    gint64 read(char* to, gint64 length)
    {
        gint64 done = 0;
        while (done < length) {
            if (!header.isEmpty()) {
                const qsizetype n = std::min<qsizetype>(header.size(), qsizetype(length - done));
                std::memcpy(to + done, header.constData(), size_t(n));
                header.remove(0, n);
                done += n;
                continue;
            }
            if (pass > 0) {
                const ssize_t n = ::read(fd, to + done, size_t(std::min<gint64>(pass, length - done)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                if (n == 0) {
                    cutShort = true;
                    return done;
                }
                const qint64 body = std::min<qint64>(idatLeft, n);
                if (body > 0 && zipOpen && !unpacked(to + done, body))
                    return -1;
                idatLeft -= body;
                pass -= n;
                done += n;
                continue;
            }
            if (ended)
                return done; // what follows IEND is not the picture's
            char next[8];
            if (!readExactly(next, 8)) {
                cutShort = true;
                return done;
            }
            const quint32 size = qFromBigEndian<quint32>(next);
            if (skipped(next + 4, size)) {
                if (::lseek(fd, off_t(size) + 4, SEEK_CUR) < 0)
                    return -1;
                continue;
            }
            if (std::memcmp(next + 4, "IDAT", 4) == 0 && zipOpen) {
                compressed += size;
                if (compressed > maxCompressed) {
                    tooMuch();
                    return -1;
                }
                idatLeft = size;
            }
            if (std::memcmp(next + 4, "acTL", 4) == 0)
                animated = true;
            header = QByteArray(next, 8);
            pass = qint64(size) + 4; // the body and its CRC
            ended = std::memcmp(next + 4, "IEND", 4) == 0;
        }
        return done;
    }

    static gint64 onRead(VipsSourceCustom*, void* buffer, gint64 length, void* self)
    {
        auto* filter = static_cast<PngFilter*>(self);
        const std::lock_guard<std::mutex> held(filter->lock);
        return filter->read(static_cast<char*>(buffer), length);
    }
};

// A JPEG as libvips gets it when its file lacks the end marker: the file, then the marker.
// Data complete up to there is read whole; data cut short meets the marker inside the picture,
// which libjpeg only warns of: libvips keeps the warning in its error buffer.
struct JpegEnd {
    int fd = -1;
    int tail = 0;    // bytes of the marker still to give
    std::mutex lock; // as PngFilter's

    ~JpegEnd()
    {
        const std::lock_guard<std::mutex> held(lock);
        if (fd >= 0)
            ::close(fd);
    }

    static gint64 onRead(VipsSourceCustom*, void* buffer, gint64 length, void* self)
    {
        auto* end = static_cast<JpegEnd*>(self);
        const std::lock_guard<std::mutex> held(end->lock);
        for (;;) {
            const ssize_t n = ::read(end->fd, buffer, size_t(length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 0)
                return n;
            break;
        }
        static const char marker[2] = {'\xFF', '\xD9'};
        const gint64 n = std::min<gint64>(end->tail, length);
        std::memcpy(buffer, marker + 2 - end->tail, size_t(n));
        end->tail -= int(n);
        return n;
    }
};

// Whether the JPEG in `fd` of `size` bytes ends with its end marker.
bool endsWithMarker(int fd, qint64 size)
{
    char last[2] = {};
    return size >= 2 && ::pread(fd, last, 2, off_t(size - 2)) == 2 && last[0] == '\xFF' && last[1] == '\xD9';
}

// The bytes of a file read forwards in pieces, for walking its segments.
struct Forward {
    int fd;
    qint64 at = 0;
    QByteArray piece = QByteArray(1 << 16, Qt::Uninitialized);
    qint64 pieceAt = 0;
    qsizetype pieceSize = 0;

    // The byte at `at`, or -1 past the end.
    int byte()
    {
        if (at < pieceAt || at >= pieceAt + pieceSize) {
            pieceAt = at;
            const ssize_t n = ::pread(fd, piece.data(), size_t(piece.size()), off_t(at));
            pieceSize = n > 0 ? qsizetype(n) : 0;
            if (pieceSize == 0)
                return -1;
        }
        return quint8(piece.at(qsizetype(at - pieceAt)));
    }
    int next()
    {
        const int b = byte();
        if (b >= 0)
            ++at;
        return b;
    }
    // On to the next `c` at or after `at`; false at the end.
    bool find(char c)
    {
        while (byte() >= 0) {
            const char* from = piece.constData() + (at - pieceAt);
            const qsizetype left = pieceSize - qsizetype(at - pieceAt);
            if (const void* found = std::memchr(from, c, size_t(left))) {
                at += static_cast<const char*>(found) - from;
                return true;
            }
            at += left;
        }
        return false;
    }
    int word()
    {
        const int high = next(), low = next();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    }
};

// Why a JPEG would take libjpeg far longer than its pixels need, by its segments alone: every
// scan of a progressive (or multi-scan) picture goes over all blocks of its components, however
// little data it holds, and libjpeg takes any number of scans. A few bytes a scan can so keep it
// busy for hours. The scans may go over the blocks as often as one scan for each of the 64
// coefficients would. And libjpeg keeps every segment of the kinds libvips asks for (APP1 for
// EXIF and XMP, APP2 for the colour profile, APP13, APP14) in memory, of any number: they may
// hold 24 MB (a colour profile is at most 16 MB). Empty when the picture is within both.
QString jpegRefused(int fd)
{
    constexpr int MaxPasses = 64;
    constexpr qint64 MaxKept = 24 << 20;
    qint64 kept = 0;
    Forward in{fd};
    in.at = 2;                                // after SOI
    QList<std::pair<int, qint64>> components; // id, blocks
    qint64 blocks = 0, visits = 0, scans = 0, width = 0, height = 0;
    for (;;) {
        int marker = in.next();
        if (marker != 0xFF)
            return {}; // not a marker where one belongs: libjpeg says what is wrong
        while ((marker = in.next()) == 0xFF) {
        }
        if (marker < 0 || marker == 0xD9)
            return {};
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        const qint64 start = in.at;
        const int length = in.word();
        if (length < 2)
            return {};
        if (marker == 0xE1 || marker == 0xE2 || marker == 0xED || marker == 0xEE) {
            kept += length;
            if (kept > MaxKept)
                return QStringLiteral(
                           "refused: the JPEG holds more than %1 MB of metadata (EXIF, XMP, colour "
                           "profile), more than any picture needs; save it without its metadata first")
                    .arg(MaxKept >> 20);
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && components.isEmpty()) {
            in.next(); // precision
            height = in.word();
            width = in.word();
            const int count = in.next();
            QList<std::pair<int, int>> sampling;
            int hMax = 1, vMax = 1;
            for (int i = 0; i < count; ++i) {
                const int id = in.next(), factors = in.next();
                in.next();
                if (factors < 0)
                    return {};
                sampling.append({id, factors});
                hMax = std::max(hMax, factors >> 4);
                vMax = std::max(vMax, factors & 15);
            }
            for (const auto& [id, factors] : sampling) {
                const qint64 w = (width * std::max(1, factors >> 4) + hMax - 1) / hMax;
                const qint64 h = (height * std::max(1, factors & 15) + vMax - 1) / vMax;
                components.append({id, ((w + 7) / 8) * ((h + 7) / 8)});
                blocks += components.last().second;
            }
        } else if (marker == 0xDA) {
            const int count = in.next();
            for (int i = 0; i < count; ++i) {
                const int id = in.next();
                in.next();
                for (const auto& [known, n] : components) {
                    if (known == id)
                        visits += n;
                }
            }
            ++scans;
            if (blocks > 0 && visits > MaxPasses * blocks)
                return QStringLiteral("refused: the JPEG's scans (%1 so far) go over its %2 x %3 pixels more "
                                      "than %4 times, far more than any picture needs (a decompression "
                                      "bomb?)")
                    .arg(scans)
                    .arg(width)
                    .arg(height)
                    .arg(MaxPasses);
            // The entropy-coded data, up to the next marker other than a restart.
            in.at = start + length;
            for (;;) {
                if (!in.find('\xFF'))
                    return {};
                in.next();
                const int following = in.byte();
                if (following == 0 || (following >= 0xD0 && following <= 0xD7)) {
                    in.next();
                    continue;
                }
                in.at -= 1;
                break;
            }
            continue;
        }
        in.at = start + length;
    }
}

// Why a picture decoded whole is refused: `bytes` is what it would take; and what size of it would do.
QString heldWholeRefusal(const QString& format, QSize size, double bytes)
{
    const double pixels = double(size.width()) * size.height();
    const double fits = double(MaxHeldBytes) / (bytes / pixels) / 1e6;
    return QStringLiteral(
               "refused: this %1 picture of %2 x %3 is decoded whole, which takes about %4 MB, more "
               "than the maker's %5 MB; save it smaller first (at most about %6 megapixels)")
        .arg(format)
        .arg(size.width())
        .arg(size.height())
        .arg(qint64(bytes / (1 << 20)))
        .arg(MaxHeldBytes >> 20)
        .arg(fits >= 10 ? double(qint64(fits)) : qint64(fits * 10) / 10.0);
}

// Why a TIFF is refused by its chain of directories (one a page): libvips counts the pages by
// walking all of them, 12 microseconds each, where the maker converts the first.
QString tiffPagesRefused(int fd, qint64 size, bool bigEndian)
{
    constexpr int MaxPages = 10000;
    auto read = [&](qint64 at, int bytes) -> qint64 {
        uchar b[4] = {};
        if (at < 0 || at + bytes > size || ::pread(fd, b, size_t(bytes), off_t(at)) != bytes)
            return -1;
        if (bytes == 2)
            return bigEndian ? qFromBigEndian<quint16>(b) : qFromLittleEndian<quint16>(b);
        return bigEndian ? qFromBigEndian<quint32>(b) : qFromLittleEndian<quint32>(b);
    };
    qint64 directory = read(4, 4);
    for (int pages = 0; directory > 0; ++pages) {
        if (pages == MaxPages)
            return QStringLiteral("refused: the TIFF has more than %1 pages, far more than any picture (a "
                                  "directory bomb?); save its first page alone first")
                .arg(MaxPages);
        const qint64 entries = read(directory, 2);
        if (entries < 0)
            return {}; // libtiff says what is wrong
        directory = read(directory + 2 + 12 * entries, 4);
    }
    return {};
}

// Why an animated WebP is refused by its number of frames, counted by the chunks' lengths:
// libvips asks libwebp for each frame by its number, which walks the frames before it (100000
// frames of one pixel took 15 s).
QString webpFramesRefused(int fd, qint64 size)
{
    constexpr int MaxFrames = 10000;
    int frames = 0;
    for (qint64 at = 12; at + 8 <= size;) {
        uchar head[8];
        if (::pread(fd, head, 8, off_t(at)) != 8)
            return {};
        if (std::memcmp(head, "ANMF", 4) == 0 && ++frames > MaxFrames)
            return QStringLiteral("refused: the WebP has more than %1 frames, far more than any animation "
                                  "needs; save its first frame alone first")
                .arg(MaxFrames);
        at += 8 + ((qint64(qFromLittleEndian<quint32>(head + 4)) + 1) & ~qint64(1));
    }
    return {};
}

template <typename T> T little(const QByteArray& b, int at)
{
    return qFromLittleEndian<T>(QByteArrayView(b).sliced(at, sizeof(T)).data());
}

// Whether an uncompressed BMP holds all its rows; Qt leaves the missing ones black.
bool bmpRowsComplete(const QByteArray& head, qint64 size)
{
    if (head.size() < 26)
        return false;
    const quint32 offset = little<quint32>(head, 10);
    const quint32 header = little<quint32>(head, 14);
    qint64 width, height;
    int bits;
    if (header == 12) {
        width = little<quint16>(head, 18);
        height = little<quint16>(head, 20);
        bits = little<quint16>(head, 24);
    } else {
        if (head.size() < 34)
            return false;
        width = qint32(little<quint32>(head, 18));
        height = std::abs(qint64(qint32(little<quint32>(head, 22))));
        bits = little<quint16>(head, 28);
        const quint32 compression = little<quint32>(head, 30);
        if (compression != 0 && compression != 3) // run-length data has no fixed size
            return true;
    }
    const qint64 stride = (width * bits + 31) / 32 * 4;
    return qint64(offset) + stride * height <= size;
}

// A BMP through Qt's own reader (libvips would hand it to ImageMagick), as RGBA or RGBX
// pixels; null with the reason.
QImage readBmp(int fd, qint64 size, const QByteArray& head, QString* error)
{
    QFile file;
    const int own = ::dup(fd);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0 ||
        !file.open(own, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = errorText(errno);
        if (own >= 0 && !file.isOpen())
            ::close(own);
        return {};
    }
    QImageReader reader(&file, "bmp");
    const QSize dimensions = reader.size();
    if (!reader.canRead() || !dimensions.isValid()) {
        *error = QStringLiteral("a damaged BMP picture");
        return {};
    }
    if (qint64(dimensions.width()) * dimensions.height() > MaxPixels) {
        *error =
            QStringLiteral("picture too large (%1 x %2)").arg(dimensions.width()).arg(dimensions.height());
        return {};
    }
    // Qt's own limit (for the whole program) is below what the maker accepts.
    constexpr int Needed = int(MaxPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < Needed)
        QImageReader::setAllocationLimit(Needed);
    // Qt reads it whole, then it is made RGBA (in place from 32 bits, beside it from fewer).
    const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const double held =
        double(dimensions.width()) * dimensions.height() * (depth == 32 ? 4 : depth / 8.0 + 4);
    if (held > double(MaxHeldBytes)) {
        *error = heldWholeRefusal(QStringLiteral("BMP"), dimensions, held);
        return {};
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        *error = QStringLiteral("truncated or damaged BMP data (%1)").arg(reader.errorString());
        return {};
    }
    if (!bmpRowsComplete(head, size)) {
        *error = QStringLiteral("truncated: the BMP data ends early");
        return {};
    }
    picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    return picture;
}

// Where libvips keeps its modules: beside the library itself.
QString moduleDirectory()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&vips_init), &info) || !info.dli_fname)
        return {};
    const QByteArray library(info.dli_fname);
    return QStringLiteral("%1/vips-modules-%2.%3")
        .arg(QString::fromLocal8Bit(library.left(library.lastIndexOf('/'))))
        .arg(VIPS_MAJOR_VERSION)
        .arg(VIPS_MINOR_VERSION);
}

// libvips' HEIF module, loaded at the first HEIC or AVIF (libheif starts its decoders as it
// loads): the reason when it cannot be.
const QString& heifModule()
{
    static const QString failed = [] {
        const QString path = moduleDirectory() + QStringLiteral("/vips-heif.so");
        // The module registers its loaders as it opens and stays loaded.
        if (g_module_open(QFile::encodeName(path).constData(), G_MODULE_BIND_LAZY))
            return QString();
        return QStringLiteral("libvips' HEIF module could not be loaded (%1)")
            .arg(QString::fromLocal8Bit(g_module_error()));
    }();
    return failed;
}

// libheif's functions the maker calls itself, from the library libvips' HEIF module brought in:
// linked to the program, it would load its decoders at every start.
struct HeifCalls {
    decltype(&heif_context_alloc) contextAlloc = nullptr;
    decltype(&heif_context_free) contextFree = nullptr;
    decltype(&heif_context_read_from_reader) readFromReader = nullptr;
    decltype(&heif_context_get_primary_image_handle) primaryHandle = nullptr;
    decltype(&heif_image_handle_release) handleRelease = nullptr;
    decltype(&heif_image_handle_get_nclx_color_profile) nclxProfile = nullptr;
    decltype(&heif_nclx_color_profile_free) nclxFree = nullptr;
    decltype(&heif_decode_image) decode = nullptr;
    decltype(&heif_image_release) imageRelease = nullptr;
    decltype(&heif_image_get_plane_readonly) plane = nullptr;
    decltype(&heif_image_get_width) imageWidth = nullptr;
    decltype(&heif_image_get_height) imageHeight = nullptr;
    decltype(&heif_image_get_bits_per_pixel_range) bits = nullptr;
    decltype(&heif_image_has_channel) hasChannel = nullptr;
    decltype(&heif_image_handle_get_ispe_width) ispeWidth = nullptr;
    decltype(&heif_image_handle_get_ispe_height) ispeHeight = nullptr;
    decltype(&heif_context_set_maximum_image_size_limit) sizeLimit = nullptr;
    decltype(&heif_image_handle_get_list_of_thumbnail_IDs) thumbnailIds = nullptr;
    decltype(&heif_image_handle_get_thumbnail) thumbnail = nullptr;
};

const HeifCalls* heifCalls()
{
    static const std::optional<HeifCalls> api = []() -> std::optional<HeifCalls> {
        HeifCalls h;
        // The library the module loaded (its soname), never another.
        void* library = ::dlopen("libheif.so.1", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return std::nullopt;
        auto find = [library](auto& to, const char* name) {
            to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(::dlsym(library, name));
            return to != nullptr;
        };
        if (find(h.contextAlloc, "heif_context_alloc") && find(h.contextFree, "heif_context_free") &&
            find(h.readFromReader, "heif_context_read_from_reader") &&
            find(h.primaryHandle, "heif_context_get_primary_image_handle") &&
            find(h.handleRelease, "heif_image_handle_release") &&
            find(h.nclxProfile, "heif_image_handle_get_nclx_color_profile") &&
            find(h.nclxFree, "heif_nclx_color_profile_free") && find(h.decode, "heif_decode_image") &&
            find(h.imageRelease, "heif_image_release") && find(h.plane, "heif_image_get_plane_readonly") &&
            find(h.imageWidth, "heif_image_get_width") && find(h.imageHeight, "heif_image_get_height") &&
            find(h.bits, "heif_image_get_bits_per_pixel_range") &&
            find(h.hasChannel, "heif_image_has_channel") &&
            find(h.ispeWidth, "heif_image_handle_get_ispe_width") &&
            find(h.ispeHeight, "heif_image_handle_get_ispe_height") &&
            find(h.sizeLimit, "heif_context_set_maximum_image_size_limit") &&
            find(h.thumbnailIds, "heif_image_handle_get_list_of_thumbnail_IDs") &&
            find(h.thumbnail, "heif_image_handle_get_thumbnail"))
            return h;
        return std::nullopt;
    }();
    return api ? &*api : nullptr;
}

// How the primary picture of the HEIF file in `fd` is stored: whether it is a grid of tiles, by
// its item's type (the boxes pitm and iinf in meta), and then how many tiles it names (iref) and
// the longest side any of them says it has (ispe, through iprp); found by the boxes' lengths
// alone, for libheif tells none of this. libheif pastes a grid's tiles into one picture of RGB
// planes, where it decodes a single picture as YCbCr beside them; and it bounds the coded size
// of each picture it decodes by one side for all.
struct HeifLayout {
    bool grid = false;
    qint64 tiles = 0;
    qint64 tileSide = 0;
};

HeifLayout heifLayout(int fd, qint64 size)
{
    Forward in{fd};
    auto u16 = [&]() -> qint64 { return in.word(); };
    auto u32 = [&]() -> qint64 {
        const qint64 high = in.word(), low = in.word();
        return high < 0 || low < 0 ? -1 : (high << 16) | low;
    };
    // Calls `each(type, body, end)` for each box from `from` to `to`; false when one does not fit.
    auto boxes = [&](qint64 from, qint64 to, auto&& each) {
        for (qint64 at = from; at + 8 <= to;) {
            in.at = at;
            qint64 length = u32();
            char type[4];
            for (char& c : type)
                c = char(in.next());
            qint64 body = at + 8;
            if (length == 1) {
                const qint64 high = u32(), low = u32();
                if (high != 0 || low < 0)
                    return false;
                length = low;
                body += 8;
            } else if (length == 0) {
                length = to - at;
            }
            if (length < body - at || length > to - at || !each(QByteArrayView(type, 4), body, at + length))
                return false;
            at += length;
        }
        return true;
    };
    qint64 primary = -1;
    QByteArray primaryType;
    std::vector<qint64> tiles;
    std::vector<std::pair<qint64, qint64>> ispes(1, {-1, -1}); // by property index, from 1
    std::vector<std::pair<qint64, qint64>> associations;       // (item, property index)
    qint64 iinf = -1, iinfEnd = 0, iref = -1, irefEnd = 0, iprp = -1, iprpEnd = 0;
    auto meta = [&](QByteArrayView type, qint64 body, qint64 end) {
        if (type != "meta")
            return true;
        return boxes(body + 4, end, [&](QByteArrayView child, qint64 at, qint64 childEnd) {
            if (child == "pitm") {
                in.at = at;
                const int version = in.next();
                in.at = at + 4;
                primary = version == 0 ? u16() : u32();
            } else if (child == "iinf") {
                iinf = at, iinfEnd = childEnd;
            } else if (child == "iref") {
                iref = at, irefEnd = childEnd;
            } else if (child == "iprp") {
                iprp = at, iprpEnd = childEnd;
            }
            return true;
        });
    };
    if (!boxes(0, size, meta) || primary < 0 || iinf < 0)
        return {};
    in.at = iinf;
    const int iinfVersion = in.next();
    in.at = iinf + 4;
    const qint64 count = iinfVersion == 0 ? u16() : u32();
    const bool read = count >= 0 && boxes(in.at, iinfEnd, [&](QByteArrayView entry, qint64 e, qint64) {
                          in.at = e;
                          const int v = in.next();
                          if (entry != "infe" || v < 2)
                              return true;
                          in.at = e + 4;
                          const qint64 id = v == 2 ? u16() : u32();
                          u16(); // protection
                          QByteArray itemType;
                          for (int i = 0; i < 4; ++i)
                              itemType.append(char(in.next()));
                          if (id == primary)
                              primaryType = itemType;
                          return true;
                      });
    if (!read || primaryType != "grid")
        return {};
    HeifLayout layout;
    layout.grid = true;
    if (iref >= 0) {
        in.at = iref;
        const bool wide = in.next() != 0;
        auto id = [&] { return wide ? u32() : u16(); };
        boxes(iref + 4, irefEnd, [&](QByteArrayView type, qint64 at, qint64) {
            in.at = at;
            const qint64 from = id();
            const qint64 n = u16();
            for (qint64 i = 0; type == "dimg" && from == primary && i < n && in.at < irefEnd; ++i)
                tiles.push_back(id());
            return true;
        });
    }
    if (iprp >= 0) {
        boxes(iprp, iprpEnd, [&](QByteArrayView type, qint64 at, qint64 end) {
            if (type == "ipco") {
                boxes(at, end, [&](QByteArrayView property, qint64 p, qint64) {
                    in.at = p + 4;
                    ispes.push_back(property == "ispe" ? std::pair{u32(), u32()}
                                                       : std::pair{qint64(-1), qint64(-1)});
                    return true;
                });
            } else if (type == "ipma") {
                in.at = at;
                const int version = in.next();
                in.at = at + 3;
                const bool wideIndex = in.next() & 1;
                const qint64 entries = u32();
                for (qint64 i = 0; i < entries && in.at < end; ++i) {
                    const qint64 item = version < 1 ? u16() : u32();
                    const int n = in.next();
                    for (int k = 0; k < n && in.at < end; ++k)
                        associations.push_back({item, wideIndex ? u16() & 0x7FFF : in.next() & 0x7F});
                }
            }
            return true;
        });
    }
    layout.tiles = qint64(tiles.size());
    for (const auto& [item, index] : associations) {
        if (index > 0 && index < qint64(ispes.size()) && ispes[size_t(index)].first >= 0 &&
            std::find(tiles.begin(), tiles.end(), item) != tiles.end())
            layout.tileSide =
                std::max({layout.tileSide, ispes[size_t(index)].first, ispes[size_t(index)].second});
    }
    return layout;
}

// The HEIF file in `fd` as libheif reads it, with its primary picture; and that picture's
// pixels once decoded.
struct HeifFile {
    const HeifCalls* api = heifCalls();
    struct Reader {
        int fd;
        qint64 size, at = 0;
    } file;
    heif_reader reader{};
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;

    HeifFile(int fd, qint64 size) : file{fd, size}
    {
        if (!api)
            return;
        reader.reader_api_version = 1;
        reader.get_position = [](void* self) -> int64_t { return static_cast<Reader*>(self)->at; };
        reader.read = [](void* data, size_t length, void* self) -> int {
            auto* r = static_cast<Reader*>(self);
            size_t done = 0;
            while (done < length) {
                const ssize_t n =
                    ::pread(r->fd, static_cast<char*>(data) + done, length - done, off_t(r->at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return 1;
                done += size_t(n);
                r->at += n;
            }
            return 0;
        };
        reader.seek = [](int64_t position, void* self) -> int {
            static_cast<Reader*>(self)->at = position;
            return 0;
        };
        reader.wait_for_file_size = [](int64_t target, void* self) {
            return target <= static_cast<Reader*>(self)->size ? heif_reader_grow_status_size_reached
                                                              : heif_reader_grow_status_size_beyond_eof;
        };
        context = api->contextAlloc();
        if (context && (api->readFromReader(context, &reader, &file, nullptr).code != heif_error_Ok ||
                        api->primaryHandle(context, &handle).code != heif_error_Ok))
            handle = nullptr;
    }
    HeifFile(const HeifFile&) = delete;
    HeifFile& operator=(const HeifFile&) = delete;
    ~HeifFile()
    {
        if (image)
            api->imageRelease(image);
        if (handle)
            api->handleRelease(handle);
        if (context)
            api->contextFree(context);
    }
};

// The colour description (nclx) of the primary picture of the HEIF file in `fd`, when it has one.
std::optional<heif_color_profile_nclx> nclxOf(int fd, qint64 size)
{
    const HeifFile heif(fd, size);
    if (!heif.handle)
        return std::nullopt;
    std::optional<heif_color_profile_nclx> found;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif.api->nclxProfile(heif.handle, &nclx).code == heif_error_Ok && nclx)
        found = *nclx;
    if (nclx)
        heif.api->nclxFree(nclx);
    return found;
}

// The pixels libheif decoded for `heif`, as RGB planes (and alpha), with the colour profile and
// orientation of `header`, libvips' reading of the same picture; null with the reason when they
// do not match it.
VImage heifPlanes(const HeifFile& heif, const VImage& header, QString* error)
{
    const heif_image* decoded = heif.image;
    const int width = heif.api->imageWidth(decoded, heif_channel_R);
    const int height = heif.api->imageHeight(decoded, heif_channel_R);
    if (width != header.width() || height != header.height()) {
        *error = QStringLiteral("it decodes to %1 x %2, its header says %3 x %4")
                     .arg(width)
                     .arg(height)
                     .arg(header.width())
                     .arg(header.height());
        return {};
    }
    const int bits = heif.api->bits(decoded, heif_channel_R);
    const int sampleBytes = bits > 8 ? 2 : 1;
    std::vector<heif_channel> channels{heif_channel_R, heif_channel_G, heif_channel_B};
    if (heif.api->hasChannel(decoded, heif_channel_Alpha))
        channels.push_back(heif_channel_Alpha);
    std::vector<VImage> planes;
    for (const heif_channel channel : channels) {
        int stride = 0;
        const uint8_t* data = heif.api->plane(decoded, channel, &stride);
        if (!data || stride < width * sampleBytes || heif.api->bits(decoded, channel) != bits) {
            *error = QStringLiteral("libheif gave no plane for a channel");
            return {};
        }
        VImage plane = VImage::new_from_memory(const_cast<uint8_t*>(data), size_t(stride) * size_t(height),
                                               stride / sampleBytes, height, 1,
                                               sampleBytes == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        if (stride / sampleBytes != width)
            plane = plane.extract_area(0, 0, width, height);
        planes.push_back(plane);
    }
    VImage image = VImage::bandjoin(planes);
    if (bits > 8 && bits < 16)
        image = image.linear(65535.0 / ((1 << bits) - 1), 0.0).cast(VIPS_FORMAT_USHORT);
    image = image.copy(VImage::option()->set("interpretation", sampleBytes == 2 ? VIPS_INTERPRETATION_RGB16
                                                                                : VIPS_INTERPRETATION_sRGB));
    if (header.get_typeof(VIPS_META_ICC_NAME)) {
        size_t length = 0;
        const void* profile = header.get_blob(VIPS_META_ICC_NAME, &length);
        void* copied = g_memdup2(profile, gsize(length));
        image.set(
            VIPS_META_ICC_NAME,
            [](void* p, void*) {
                g_free(p);
                return 0;
            },
            copied, length);
    }
    if (header.get_typeof(VIPS_META_ORIENTATION))
        image.set(VIPS_META_ORIENTATION, header.get_int(VIPS_META_ORIENTATION));
    return image;
}

// An ICC profile of the colours an nclx description names, for libvips to bring to sRGB; empty
// when they are sRGB's already. The reason when the maker does not show them.
QByteArray nclxProfile(const heif_color_profile_nclx& nclx, QString* refused)
{
    const int transfer = nclx.transfer_characteristics;
    if (transfer == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ ||
        transfer == heif_transfer_characteristic_ITU_R_BT_2100_0_HLG) {
        *refused =
            QStringLiteral("refused: an HDR picture (%1), which the maker does not tone-map; save it "
                           "as an SDR picture (JPEG, or HEIC without HDR) first")
                .arg(transfer == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ ? QStringLiteral("PQ")
                                                                                 : QStringLiteral("HLG"));
        return {};
    }
    const int primaries = nclx.color_primaries;
    // BT.709's curve is a camera's; such pictures are shown through sRGB's, as browsers do.
    const bool srgbCurve = transfer != heif_transfer_characteristic_ITU_R_BT_470_6_System_M &&
                           transfer != heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G &&
                           transfer != heif_transfer_characteristic_linear;
    if ((primaries == heif_color_primaries_ITU_R_BT_709_5 || primaries == heif_color_primaries_unspecified) &&
        srgbCurve)
        return {};
    const QColorSpace::TransferFunction curve = srgbCurve ? QColorSpace::TransferFunction::SRgb
                                                : transfer == heif_transfer_characteristic_linear
                                                    ? QColorSpace::TransferFunction::Linear
                                                    : QColorSpace::TransferFunction::Gamma;
    const float gamma = transfer == heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G ? 2.8f : 2.2f;
    const QColorSpace space(QPointF(nclx.color_primary_white_x, nclx.color_primary_white_y),
                            QPointF(nclx.color_primary_red_x, nclx.color_primary_red_y),
                            QPointF(nclx.color_primary_green_x, nclx.color_primary_green_y),
                            QPointF(nclx.color_primary_blue_x, nclx.color_primary_blue_y), curve, gamma);
    if (!space.isValid()) {
        *refused = QStringLiteral("refused: colour primaries the maker cannot use (nclx %1)").arg(primaries);
        return {};
    }
    return space.iccProfile();
}

// libvips' message, in one line.
QString oneLine(const char* text)
{
    QStringList lines = QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.trimmed();
    lines.removeDuplicates();
    QString joined = lines.join(QStringLiteral("; "));
    if (joined.size() > 200)
        joined = joined.left(200) + QStringLiteral("...");
    return joined;
}

// A source that reads the file from its start, through a descriptor of its own.
VipsSource* descriptorSource(int fd)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    return vips_source_new_from_descriptor(fd);
}

struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// Enlarges `image` (8 bits a channel) along one axis to `length` through the Lanczos filter
// (a = 3) that libvips reduces with, pixel centres aligned and edges repeated: libvips enlarges
// only bicubic. Enlarged pictures are at most the logo's size, so this is small work.
VImage lanczosEnlarged(const VImage& image, int length, bool horizontal)
{
    const int width = image.width(), height = image.height(), bands = image.bands();
    const int inLength = horizontal ? width : height;
    const int outWidth = horizontal ? length : width, outHeight = horizontal ? height : length;
    size_t size = 0;
    const std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), g_free);
    const auto* in = static_cast<const uchar*>(memory.get());
    const double scale = double(inLength) / length;
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    std::vector<uchar> out(size_t(outWidth) * outHeight * bands);
    const size_t step = horizontal ? size_t(bands) : size_t(width) * bands; // from one tap to the next
    const int others = horizontal ? height : width;
    std::vector<std::pair<size_t, float>> taps;
    std::vector<float> sum(static_cast<size_t>(bands));
    for (int o = 0; o < length; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        taps.clear();
        double total = 0;
        for (int i = int(std::floor(centre)) - 2; i <= int(std::floor(centre)) + 3; ++i) {
            const double t = i - centre;
            const double w = std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0;
            taps.push_back({size_t(std::clamp(i, 0, inLength - 1)) * step, float(w)});
            total += w;
        }
        for (auto& tap : taps)
            tap.second = float(tap.second / total);
        for (int k = 0; k < others; ++k) {
            const size_t base = horizontal ? size_t(k) * width * bands : size_t(k) * bands;
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (const auto& [at, w] : taps) {
                for (int b = 0; b < bands; ++b)
                    sum[size_t(b)] += w * in[base + at + size_t(b)];
            }
            const size_t to =
                horizontal ? (size_t(k) * outWidth + o) * bands : (size_t(o) * outWidth + k) * bands;
            for (int b = 0; b < bands; ++b)
                out[to + size_t(b)] = uchar(std::clamp(std::lround(sum[size_t(b)]), 0l, 255l));
        }
    }
    VipsImage* copied = vips_image_new_from_memory_copy(out.data(), out.size(), outWidth, outHeight, bands,
                                                        VIPS_FORMAT_UCHAR);
    if (!copied)
        throw VError();
    return VImage(copied).copy(VImage::option()->set("interpretation", image.interpretation()));
}
} // namespace

int threads()
{
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

bool start(QString* error)
{
    static const QString failed = [] {
        // libvips loads every module of its directory as it starts: ImageMagick, poppler,
        // OpenSlide, JPEG XL, each with its libraries (7 MB and a quarter of its start-up work).
        // The maker needs the HEIF one alone: libvips is started with a prefix that holds no
        // modules, and that one is loaded by name when it is needed.
        const QByteArray home = qgetenv("VIPSHOME");
        const bool hadHome = qEnvironmentVariableIsSet("VIPSHOME");
        qputenv("VIPSHOME", "/dev/null"); // never a directory: no modules under it
        const bool started = VIPS_INIT("zephlogo") == 0;
        if (hadHome)
            qputenv("VIPSHOME", home);
        else
            qunsetenv("VIPSHOME");
        if (!started)
            return oneLine(vips_error_buffer());
        // Nothing the maker reads goes through a loader libvips calls untrusted.
        vips_block_untrusted_set(TRUE);
        // Every picture is read once: nothing to keep between operations.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
        vips_concurrency_set(threads());
        // The loaders' own warnings would break the one-line messages; failures come back with
        // the call.
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), warning,
                          nullptr);
        return QString();
    }();
    if (error)
        *error = failed;
    return failed.isEmpty();
}

QString failure(const VError& error)
{
    vips_error_clear();
    return oneLine(error.what());
}

Opened open(const QString& path, const std::function<double(QSize)>& shrink)
{
    Opened opened;
    if (!start(&opened.error))
        return opened;
    const OpenedFile file = openRegularFile(path, MaxPictureBytes);
    if (file.fd < 0) {
        opened.error = file.error;
        return opened;
    }
    const std::shared_ptr<Descriptor> descriptor(new Descriptor{file.fd});
    opened.keep = descriptor;
    if (file.size == 0) {
        opened.error = QStringLiteral("empty file");
        return opened;
    }
    QByteArray head(64, '\0');
    const ssize_t got = ::pread(file.fd, head.data(), size_t(head.size()), 0);
    head.resize(std::max<qsizetype>(0, got));
    const Format* format = formatOf(head);
    if (!format) {
        opened.error = otherFormat(head);
        return opened;
    }
    opened.format = QString::fromLatin1(format->name);
    const QString damaged = QStringLiteral("a damaged %1 picture").arg(opened.format);

    // The source of each load: the file itself, the PNG filter over it, or the file in memory.
    std::shared_ptr<PngFilter> filter;
    // Read top to bottom once, unless the picture is to be turned: then it is decoded into
    // memory first.
    bool turned = false;
    const bool jpegEndMissing = format == &Jpeg && !endsWithMarker(file.fd, file.size);
    if (jpegEndMissing)
        vips_error_clear();
    if (format == &WebP) {
        opened.error = webpFramesRefused(file.fd, file.size);
        if (!opened.error.isEmpty())
            return opened;
    }
    if (format == &Tiff) {
        opened.error = tiffPagesRefused(file.fd, file.size, head.startsWith("MM"));
        if (!opened.error.isEmpty())
            return opened;
    }
    if (format == &Jpeg) {
        opened.error = jpegRefused(file.fd);
        if (!opened.error.isEmpty())
            return opened;
    }
    auto load = [&](vips::VOption* options) -> VImage {
        options->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        if (turned)
            options->set("access", VIPS_ACCESS_RANDOM)->set("memory", true);
        else
            options->set("access", VIPS_ACCESS_SEQUENTIAL);
        VipsSource* raw = nullptr;
        if (format == &Png) {
            const int fd = ::dup(file.fd);
            if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                if (fd >= 0)
                    ::close(fd);
                throw VError(errorText(errno).toStdString());
            }
            filter = std::make_shared<PngFilter>();
            filter->fd = fd;
            filter->setBound(head);
            VipsSourceCustom* custom = vips_source_custom_new();
            g_signal_connect(custom, "read", G_CALLBACK(&PngFilter::onRead), filter.get());
            // The filter lives as long as the source that reads through it.
            g_object_set_data_full(G_OBJECT(custom), "zephlogo-filter",
                                   new std::shared_ptr<PngFilter>(filter),
                                   [](gpointer p) { delete static_cast<std::shared_ptr<PngFilter>*>(p); });
            raw = VIPS_SOURCE(custom);
        } else if (jpegEndMissing) {
            const int fd = ::dup(file.fd);
            if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
                if (fd >= 0)
                    ::close(fd);
                throw VError(errorText(errno).toStdString());
            }
            auto* end = new JpegEnd;
            end->fd = fd;
            end->tail = 2;
            VipsSourceCustom* custom = vips_source_custom_new();
            g_signal_connect(custom, "read", G_CALLBACK(&JpegEnd::onRead), end);
            g_object_set_data_full(G_OBJECT(custom), "zephlogo-end", end,
                                   [](gpointer p) { delete static_cast<JpegEnd*>(p); });
            raw = VIPS_SOURCE(custom);
        } else {
            raw = descriptorSource(file.fd);
        }
        if (!raw)
            throw VError(oneLine(vips_error_buffer()).toStdString());
        const vips::VSource source(raw);
        const char* loader = vips_foreign_find_load_source(source.get_source());
        if (!loader || qstrcmp(loader, format->loader) != 0) {
            vips_error_clear();
            throw VError(damaged.toStdString());
        }
        return VImage::new_from_source(source, "", options);
    };

    if ((format == &Heif || format == &Avif) && !heifModule().isEmpty()) {
        opened.error =
            QStringLiteral("a %1 picture, which cannot be read here: %2").arg(opened.format, heifModule());
        return opened;
    }
    if (format == &Bmp) {
        const auto pixels = std::make_shared<QImage>(readBmp(file.fd, file.size, head, &opened.error));
        if (pixels->isNull())
            return opened;
        opened.keep = pixels;
        opened.image = fromQImage(*pixels);
        opened.cutShort = [] { return false; };
        return opened;
    }

    try {
        VImage image = load(VImage::option());
        const int frames = image.get_typeof(VIPS_META_N_PAGES) ? image.get_int(VIPS_META_N_PAGES) : 1;
        if (frames > 1 && (format == &Gif || format == &WebP))
            opened.note = QStringLiteral("an animated %1 of %2 frames: its first frame is converted")
                              .arg(opened.format)
                              .arg(frames);
        else if (filter && filter->animatedPicture())
            opened.note = QStringLiteral("an animated PNG: its first frame is converted");
        if (qint64(image.width()) * image.height() > MaxPixels) {
            opened.error =
                QStringLiteral("picture too large (%1 x %2)").arg(image.width()).arg(image.height());
            return opened;
        }
        const int orientation =
            image.get_typeof(VIPS_META_ORIENTATION) ? image.get_int(VIPS_META_ORIENTATION) : 1;
        const QSize upright =
            orientation >= 5 ? QSize(image.height(), image.width()) : QSize(image.width(), image.height());
        const double factor = shrink ? shrink(upright) : 1.0;
        turned = orientation != 1;
        // Decoding smaller, then the Lanczos filter: at least twice the pixels it makes are
        // decoded, as the filter needs them.
        const int jpegShrink = format != &Jpeg ? 1 : factor >= 16 ? 8 : factor >= 8 ? 4 : factor >= 4 ? 2 : 1;
        const bool webpScale = format == &WebP && factor >= 2;
        // What is decoded at once, and so held whole: a picture turned upright, and a HEIF
        // picture always (libheif decodes it whole, its YCbCr planes beside the RGB ones; a
        // grid's tiles are pasted into one such picture however often a tile repeats).
        const int sampleBytes =
            image.format() == VIPS_FORMAT_UCHAR || image.format() == VIPS_FORMAT_CHAR ? 1 : 2;
        const double pixels = double(image.width()) * image.height();
        const bool heif = format == &Heif || format == &Avif;
        auto heldWhole = [&](double bytes) {
            if (bytes <= double(MaxHeldBytes))
                return false;
            opened.error = heldWholeRefusal(opened.format, QSize(image.width(), image.height()), bytes);
            return true;
        };
        // What the other loaders hold whole whatever the access: libnsgif and libwebp a frame
        // of RGBA, libpng an interlaced picture, libjpeg a progressive picture's coefficients
        // (2 bytes a sample, however small it decodes).
        const double scaled = webpScale ? 4 / (factor * factor) : 1;
        double whole = 0;
        if (format == &Gif)
            whole = pixels * 4;
        else if (format == &WebP)
            whole = pixels * 4 * scaled;
        else if (format == &Png && image.get_typeof("interlaced") && image.get_int("interlaced"))
            whole = pixels * image.bands() * sampleBytes;
        else if (format == &Jpeg && image.get_typeof("jpeg-multiscan") && image.get_int("jpeg-multiscan")) {
            const QByteArray sampling =
                image.get_typeof("jpeg-chroma-subsample") ? image.get_string("jpeg-chroma-subsample") : "";
            whole = pixels * 2 *
                    (sampling == "4:2:0"   ? 1.5
                     : sampling == "4:2:2" ? 2.0
                                           : double(image.bands()));
        }
        if (turned)
            whole += pixels * image.bands() * sampleBytes / (jpegShrink * jpegShrink) * scaled;
        if (!heif && heldWhole(whole))
            return opened;
        if (jpegShrink > 1 || webpScale || turned) {
            vips::VOption* options = VImage::option();
            if (jpegShrink > 1)
                options->set("shrink", jpegShrink);
            if (webpScale)
                options->set("scale", 2.0 / factor);
            image = VImage();
            image = load(options);
        }
        bool thumbnail = false;
        if (factor >= 2 && heif) {
            // A phone's HEIC holds a small picture beside the large one; it serves when it
            // is large enough. One load at a time: the loads share the file's offset.
            const int fullWidth = image.width();
            image = VImage();
            image = load(VImage::option()->set("thumbnail", true)); // the picture itself when it has none
            thumbnail = image.width() < fullWidth && image.width() * factor >= 2.0 * upright.width();
            if (!thumbnail) {
                image = VImage();
                image = load(VImage::option());
            }
        }
        // libheif bounds the coded size of each picture it decodes, before decoding it, by one
        // longest side: the header's, and what HEVC rounds it up to. A coded picture may then be
        // that side squared, whatever the header says, and is held so.
        auto codedSide = [&](const HeifFile& heif, const heif_image_handle* handle) {
            return qint64(std::max(heif.api->ispeWidth(handle), heif.api->ispeHeight(handle))) + CodedMargin;
        };
        auto codedRefusal = [&](const heif_error& result) {
            if (result.code != heif_error_Memory_allocation_error ||
                result.subcode != heif_suberror_Security_limit_exceeded)
                return false;
            opened.error =
                QStringLiteral("refused: the coded data of this %1 picture is larger than its header "
                               "says (%2 x %3), which the maker does not decode (libheif: %4)")
                    .arg(opened.format)
                    .arg(image.width())
                    .arg(image.height())
                    .arg(oneLine(result.message ? result.message : ""));
            return true;
        };
        if (heif && thumbnail) {
            // libvips asks libheif for interleaved RGB, which libheif makes beside its own
            // decoded picture: twice the picture. The thumbnail is decoded here first, within
            // its bound, as libvips decodes it without one.
            HeifFile probe(file.fd, file.size);
            heif_item_id id = 0;
            heif_image_handle* small = nullptr;
            if (!probe.handle || probe.api->thumbnailIds(probe.handle, &id, 1) != 1 ||
                probe.api->thumbnail(probe.handle, id, &small).code != heif_error_Ok) {
                opened.error = damaged;
                return opened;
            }
            const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> owned(
                small, probe.api->handleRelease);
            const qint64 side = codedSide(probe, small);
            if (heldWhole(double(side) * side * 2 * image.bands() * sampleBytes))
                return opened;
            probe.api->sizeLimit(probe.context, int(std::min<qint64>(side, INT_MAX)));
            const heif_error result = probe.api->decode(small, &probe.image, heif_colorspace_undefined,
                                                        heif_chroma_undefined, nullptr);
            if (codedRefusal(result))
                return opened;
        } else if (heif) {
            // The picture itself is taken from libheif as it decodes it, in RGB planes: a grid's
            // tiles are pasted into those (3 bytes a pixel at 8 bits), each tile (up to 4 at once)
            // and a single picture decoded as YCbCr first (at most as much again).
            const HeifLayout layout = heifLayout(file.fd, file.size);
            const auto decoded = std::make_shared<HeifFile>(file.fd, file.size);
            if (!decoded->handle) {
                opened.error = damaged;
                return opened;
            }
            // A grid's tiles are bounded no closer than by the grid's own side (libheif checks it
            // with its tiles'), and are held as large as they say they are; libheif skips those
            // lying wholly outside the picture.
            const qint64 side =
                layout.grid ? layout.tileSide + CodedMargin : codedSide(*decoded, decoded->handle);
            const qint64 limit = std::max(side, codedSide(*decoded, decoded->handle));
            const double pixelBytes = double(image.bands()) * sampleBytes;
            const double tiles = std::min<double>(double(layout.tiles), 4);
            if (heldWhole(layout.grid ? pixels * pixelBytes + tiles * side * side * pixelBytes * 2
                                      : double(side) * side * pixelBytes * 2))
                return opened;
            decoded->api->sizeLimit(decoded->context, int(std::min<qint64>(limit, INT_MAX)));
            const heif_error result = decoded->api->decode(decoded->handle, &decoded->image,
                                                           heif_colorspace_RGB, heif_chroma_444, nullptr);
            if (codedRefusal(result))
                return opened;
            if (result.code != heif_error_Ok || !decoded->image) {
                opened.error = decodeFailure(opened, QString::fromUtf8(result.message ? result.message : ""));
                return opened;
            }
            opened.keep = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(
                opened.keep, decoded);
            image = heifPlanes(*decoded, image, &opened.error);
            if (!opened.error.isEmpty()) {
                opened.error = QStringLiteral("%1: %2").arg(damaged, opened.error);
                return opened;
            }
        }
        // libvips reads a HEIF picture's ICC profile, not its nclx description, as phones and
        // avifenc write it: that one is made a profile here.
        if (heif && !image.get_typeof(VIPS_META_ICC_NAME)) {
            if (const std::optional<heif_color_profile_nclx> nclx = nclxOf(file.fd, file.size)) {
                QString refused;
                const QByteArray profile = nclxProfile(*nclx, &refused);
                if (!refused.isEmpty()) {
                    opened.error = refused;
                    return opened;
                }
                if (!profile.isEmpty()) {
                    image = image.copy();
                    void* data = g_memdup2(profile.constData(), gsize(profile.size()));
                    image.set(
                        VIPS_META_ICC_NAME,
                        [](void* p, void*) {
                            g_free(p);
                            return 0;
                        },
                        data, size_t(profile.size()));
                }
            }
        }
        image = image.autorot();
        // The embedded colour profile to sRGB, then any other colour space (CMYK, grey, 16 bits)
        // to 8-bit sRGB.
        if (image.get_typeof(VIPS_META_ICC_NAME))
            image = image.icc_transform("srgb", VImage::option()
                                                    ->set("embedded", true)
                                                    ->set("intent", VIPS_INTENT_RELATIVE)
                                                    ->set("depth", 8));
        if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.format() != VIPS_FORMAT_UCHAR)
            image = image.cast(VIPS_FORMAT_UCHAR);
        if (image.bands() > 4 || (image.bands() == 4 && !image.has_alpha()))
            image = image.extract_band(0, VImage::option()->set("n", 3));
        else if (image.bands() == 2) // grey with alpha, left so by some loaders
            image = VImage::bandjoin({image[0], image[0], image[0], image[1]});
        else if (image.bands() == 1)
            image = VImage::bandjoin({image, image, image});
        opened.image = image;
    } catch (const VError& e) {
        const QString why = failure(e);
        opened.error = why == damaged ? why : decodeFailure(opened, why);
        opened.image = VImage();
        if (filter && filter->endedEarly())
            opened.error = QStringLiteral("truncated: the PNG data ends early");
        if (filter && !filter->refusal().isEmpty())
            opened.error = filter->refusal();
        return opened;
    }
    opened.cutShort = [filter, jpegEndMissing] {
        return (filter && filter->endedEarly()) ||
               (jpegEndMissing && std::strstr(vips_error_buffer(), "premature end of data segment"));
    };
    opened.refused = [filter] { return filter ? filter->refusal() : QString(); };
    return opened;
}

QString decodeFailure(const Opened& opened, const QString& why)
{
    if (opened.refused && !opened.refused().isEmpty())
        return opened.refused();
    if (opened.cutShort && opened.cutShort())
        return QStringLiteral("truncated: the %1 data ends early").arg(opened.format);
    // The words of libjpeg, libpng, libnsgif, libheif and libtiff for data cut short.
    static const char* const endsEarly[] = {"premature end", "unexpected end", "not enough data",
                                            "bad seek",      "truncated",      "end of file",
                                            "end-of-file",   "read error"};
    for (const char* words : endsEarly) {
        if (why.contains(QLatin1StringView(words), Qt::CaseInsensitive))
            return QStringLiteral("truncated: the %1 data ends early (%2)").arg(opened.format, why);
    }
    return QStringLiteral("truncated or damaged %1 data (%2)").arg(opened.format, why);
}

VImage resized(const VImage& image, QRectF crop, QSize size, QRgb background)
{
    VImage in = image;
    if (in.has_alpha())
        in = in.flatten(VImage::option()->set("background", std::vector<double>{double(qRed(background)),
                                                                                double(qGreen(background)),
                                                                                double(qBlue(background))}));
    // The crop to whole pixels, the rest of it in the scale.
    const int left = std::clamp(int(std::floor(crop.left())), 0, in.width() - 1);
    const int top = std::clamp(int(std::floor(crop.top())), 0, in.height() - 1);
    const int width = std::clamp(int(std::lround(crop.width())), 1, in.width() - left);
    const int height = std::clamp(int(std::lround(crop.height())), 1, in.height() - top);
    if (left != 0 || top != 0 || width != in.width() || height != in.height())
        in = in.extract_area(left, top, width, height);
    // Reduced by libvips through the Lanczos filter, enlarged through the same one here.
    const double hscale = double(size.width()) / width, vscale = double(size.height()) / height;
    if (hscale < 1.0 || vscale < 1.0)
        in = in.resize(
            std::min(hscale, 1.0),
            VImage::option()->set("vscale", std::min(vscale, 1.0))->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (in.format() != VIPS_FORMAT_UCHAR)
        in = in.cast(VIPS_FORMAT_UCHAR);
    if (hscale > 1.0)
        in = lanczosEnlarged(in, size.width(), true);
    if (vscale > 1.0)
        in = lanczosEnlarged(in, size.height(), false);
    // libvips rounds the size its own way: exactly the pixels asked for.
    if (in.width() != size.width() || in.height() != size.height())
        in = in.embed(0, 0, size.width(), size.height(), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return in.cast(VIPS_FORMAT_UCHAR);
}

QImage toQImage(const VImage& image, QString* error)
{
    try {
        VImage in = image;
        const bool alpha = in.bands() == 4;
        if (!alpha && in.bands() != 3)
            throw VError("not an RGB picture");
        if (!alpha)
            in = in.bandjoin_const({255});
        size_t size = 0;
        const int failedBefore = failedTiles;
        void* memory = in.write_to_memory(&size);
        const std::unique_ptr<void, decltype(&g_free)> owned(memory, g_free);
        if (failedTiles != failedBefore) {
            const QString why = oneLine(vips_error_buffer());
            vips_error_clear();
            throw VError(
                (why.isEmpty() ? QStringLiteral("a part of it could not be decoded") : why).toStdString());
        }
        if (size != size_t(in.width()) * size_t(in.height()) * 4)
            throw VError("unexpected pixel layout");
        QImage wrapped(static_cast<const uchar*>(memory), in.width(), in.height(), in.width() * 4,
                       QImage::Format_RGBA8888);
        return wrapped.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    } catch (const VError& e) {
        if (error)
            *error = failure(e);
        return {};
    }
}

VImage fromQImage(const QImage& image)
{
    Q_ASSERT(image.format() == QImage::Format_RGBA8888 || image.format() == QImage::Format_RGBX8888);
    Q_ASSERT(image.bytesPerLine() == image.width() * 4);
    VImage view = VImage::new_from_memory(const_cast<uchar*>(image.constBits()), size_t(image.sizeInBytes()),
                                          image.width(), image.height(), 4, VIPS_FORMAT_UCHAR);
    view = view.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return image.format() == QImage::Format_RGBX8888 ? view.extract_band(0, VImage::option()->set("n", 3))
                                                     : view;
}

} // namespace picture

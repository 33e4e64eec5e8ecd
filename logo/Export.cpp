// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/Export.h"

#include "logo/Picture.h"

#include <QRect>
#include <QtEndian>

#include <cgif.h>
#include <numeric>
#include <vector>
#include <zlib.h>

namespace {
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

// Each picture of the turn on the palette of the first: entry i of picture k shows the colour
// entry entries[i] had at first. The rotation is a permutation of the entries, so rotating the
// entries' numbers as the palette rotates gives it, and every picture keeps the first one's
// palette exactly, as GIF and PNG want one palette for all.
class Turn {
public:
    explicit Turn(const IndexedPicture& screen) : screen_(screen), entries_(screen.palette.size())
    {
        std::iota(entries_.begin(), entries_.end(), 0u);
    }
    // The current picture's pixels, then a step on.
    QByteArray next()
    {
        QByteArray frame(screen_.pixels.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < frame.size(); ++i)
            frame[i] = char(entries_[quint8(screen_.pixels[i])]);
        if (const std::optional<int> first = firstRotating(screen_))
            rotatePalette(entries_, *first);
        return frame;
    }

private:
    const IndexedPicture& screen_;
    QList<QRgb> entries_;
};

// Where the pictures after the first differ from it: the pixels of rotating entries.
QRect changing(const IndexedPicture& screen)
{
    const std::optional<int> first = firstRotating(screen);
    QRect r;
    for (int y = 0; first && y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            if (quint8(screen.pixels[qsizetype(y) * screen.width + x]) >= *first)
                r |= QRect(x, y, 1, 1);
        }
    }
    return r.isEmpty() ? QRect(0, 0, 1, 1) : r; // a picture has at least one pixel
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

void pngChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    out += be32(quint32(data.size()));
    out += body;
    out += be32(quint32(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// The rows of `rect` of the picture, each after its filter byte (none), deflated.
std::optional<QByteArray> deflated(const QByteArray& pixels, int width, QRect rect)
{
    QByteArray rows;
    rows.reserve(qsizetype(rect.height()) * (rect.width() + 1));
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        rows.append('\0');
        rows.append(pixels.constData() + qsizetype(y) * width + rect.left(), rect.width());
    }
    uLongf size = ::compressBound(uLong(rows.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (::compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                    reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()),
                    Z_BEST_COMPRESSION) != Z_OK)
        return std::nullopt;
    out.truncate(qsizetype(size));
    return out;
}

// A PNG on the logo's palette; animated, one frame for each picture after the first, each
// over the rectangle that changes, on what the one before left (APNG: acTL, fcTL, fdAT).
Exported png(const IndexedPicture& screen)
{
    const int count = frameCount(screen);
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    pngChunk(out, "IHDR",
             be32(quint32(screen.width)) + be32(quint32(screen.height)) + QByteArray("\x08\x03\0\0\0", 5));
    QByteArray palette;
    for (const QRgb c : screen.palette) {
        palette.append(char(qRed(c)));
        palette.append(char(qGreen(c)));
        palette.append(char(qBlue(c)));
    }
    pngChunk(out, "PLTE", palette);
    if (count > 1)
        pngChunk(out, "acTL", be32(quint32(count)) + be32(0)); // 0 plays: for ever
    const QRect all(0, 0, screen.width, screen.height);
    const QRect part = changing(screen);
    Turn turn(screen);
    quint32 sequence = 0;
    for (int k = 0; k < count; ++k) {
        const QRect rect = k == 0 ? all : part;
        if (count > 1) {
            pngChunk(out, "fcTL",
                     be32(sequence++) + be32(quint32(rect.width())) + be32(quint32(rect.height())) +
                         be32(quint32(rect.x())) + be32(quint32(rect.y())) + be16(quint16(frameDelay(k, 1))) +
                         be16(1000) + QByteArray("\0\0", 2)); // keep what is there; replace the rectangle
        }
        const std::optional<QByteArray> data = deflated(turn.next(), screen.width, rect);
        if (!data)
            return {{}, QStringLiteral("cannot compress the picture (out of memory)")};
        if (k == 0)
            pngChunk(out, "IDAT", *data);
        else
            pngChunk(out, "fdAT", be32(sequence++) + *data);
    }
    pngChunk(out, "IEND", {});
    return {out, {}};
}

int appendGif(void* context, const uint8_t* data, size_t size)
{
    static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(data), qsizetype(size));
    return 0;
}

// A GIF through cgif, on the logo's palette as it is: libvips' GIF writer takes RGB and
// quantizes it again, to 255 colours at most.
Exported gif(const IndexedPicture& screen)
{
    const int count = frameCount(screen);
    std::vector<uint8_t> palette;
    for (const QRgb c : screen.palette)
        palette.insert(palette.end(), {uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
    QByteArray out;
    CGIF_Config config{};
    config.pGlobalPalette = palette.data();
    config.numGlobalPaletteEntries = uint16_t(screen.palette.size());
    config.width = uint16_t(screen.width);
    config.height = uint16_t(screen.height);
    config.attrFlags = count > 1 ? CGIF_ATTR_IS_ANIMATED : 0;
    config.numLoops = CGIF_INFINITE_LOOP;
    config.pWriteFn = appendGif;
    config.pContext = &out;
    CGIF* const writer = cgif_newgif(&config);
    if (!writer)
        return {{}, QStringLiteral("cannot start the GIF (out of memory)")};
    Turn turn(screen);
    int result = CGIF_OK;
    for (int k = 0; k < count && result == CGIF_OK; ++k) {
        QByteArray frame = turn.next();
        CGIF_FrameConfig f{};
        f.pImageData = reinterpret_cast<uint8_t*>(frame.data());
        f.delay = uint16_t(count > 1 ? frameDelay(k, 10) : 0);
        // Only the band changes: cgif writes the rectangle that does.
        f.genFlags = CGIF_FRAME_GEN_USE_DIFF_WINDOW | CGIF_FRAME_GEN_USE_TRANSPARENCY;
        result = cgif_addframe(writer, &f);
    }
    const int closed = cgif_close(writer);
    if (result != CGIF_OK || closed != CGIF_OK)
        return {
            {},
            QStringLiteral("cannot write the GIF (cgif error %1)").arg(result != CGIF_OK ? result : closed)};
    return {out, {}};
}

// A lossless WebP through libvips: each picture the screen's pixels through the palette of
// that step, made as libvips writes it.
Exported webp(const IndexedPicture& screen)
{
    QString error;
    if (!picture::start(&error))
        return {{}, error};
    const int count = frameCount(screen);
    const int entries = int(screen.palette.size());
    try {
        const vips::VImage index = vips::VImage::new_from_memory(const_cast<char*>(screen.pixels.constData()),
                                                                 size_t(screen.pixels.size()), screen.width,
                                                                 screen.height, 1, VIPS_FORMAT_UCHAR);
        std::vector<QByteArray> luts(size_t(count), QByteArray(qsizetype(entries) * 3, '\0'));
        std::vector<vips::VImage> frames;
        std::vector<int> delays;
        QList<QRgb> palette = screen.palette;
        for (int k = 0; k < count; ++k) {
            char* lut = luts[size_t(k)].data();
            for (int i = 0; i < entries; ++i) {
                lut[3 * i] = char(qRed(palette[i]));
                lut[3 * i + 1] = char(qGreen(palette[i]));
                lut[3 * i + 2] = char(qBlue(palette[i]));
            }
            const vips::VImage table =
                vips::VImage::new_from_memory(lut, size_t(entries) * 3, entries, 1, 3, VIPS_FORMAT_UCHAR);
            frames.push_back(index.maplut(table));
            delays.push_back(frameDelay(k, 1));
            if (const std::optional<int> first = firstRotating(screen))
                rotatePalette(palette, *first);
        }
        vips::VImage pictures =
            (count > 1 ? vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1))
                       : frames.front())
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        if (count > 1) {
            pictures.set("page-height", screen.height);
            pictures.set("delay", delays);
            pictures.set("loop", 0); // for ever
        }
        VipsBlob* const blob =
            pictures.webpsave_buffer(vips::VImage::option()->set("lossless", true)->set("strip", true));
        size_t size = 0;
        const void* data = vips_blob_get(blob, &size);
        const QByteArray out(static_cast<const char*>(data), qsizetype(size));
        vips_area_unref(VIPS_AREA(blob));
        return {out, {}};
    } catch (const vips::VError& e) {
        return {{}, picture::failure(e)};
    }
}
} // namespace

IndexedPicture onScreen(const IndexedPicture& logo)
{
    IndexedPicture screen;
    screen.width = ScreenWidth;
    screen.height = ScreenHeight;
    screen.bitsPerPixel = logo.bitsPerPixel;
    screen.palette = logo.palette;
    screen.firstAnimated = logo.firstAnimated;
    screen.pixels.resize(qsizetype(ScreenWidth) * ScreenHeight);
    for (int y = 0; y < ScreenHeight; ++y) {
        const int from = (2 * y + 1) * logo.height / (2 * ScreenHeight);
        const char* in = logo.pixels.constData() + qsizetype(from) * logo.width;
        char* out = screen.pixels.data() + qsizetype(y) * ScreenWidth;
        for (int x = 0; x < ScreenWidth; ++x)
            out[x] = in[(2 * x + 1) * logo.width / (2 * ScreenWidth)];
    }
    return screen;
}

int frameCount(const IndexedPicture& logo)
{
    const std::optional<int> first = firstRotating(logo);
    return first ? int(logo.palette.size()) - *first : 1;
}

int frameDelay(int frame, int unitMs)
{
    return (frame + 1) * RotationStepMs / unitMs - frame * RotationStepMs / unitMs;
}

std::optional<ExportFormat> exportFormat(const QString& fileName)
{
    if (fileName.endsWith(u".png", Qt::CaseInsensitive))
        return ExportFormat::Png;
    if (fileName.endsWith(u".gif", Qt::CaseInsensitive))
        return ExportFormat::Gif;
    if (fileName.endsWith(u".webp", Qt::CaseInsensitive))
        return ExportFormat::WebP;
    return std::nullopt;
}

Exported exportLogo(const IndexedPicture& logo, ExportFormat format)
{
    const IndexedPicture screen = onScreen(logo);
    switch (format) {
    case ExportFormat::Png:
        return png(screen);
    case ExportFormat::Gif:
        return gif(screen);
    case ExportFormat::WebP:
        return webp(screen);
    }
    return {};
}

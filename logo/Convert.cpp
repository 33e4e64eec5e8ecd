#include "logo/Convert.h"

#include "logo/Files.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Every logo fills a 4:3 screen; the logo's own size only sets how finely.
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;
constexpr qint64 MaxPixels = 100'000'000;
// More than any picture of MaxPixels needs, even uncompressed at 16 bits a channel.
constexpr qint64 MaxPictureBytes = qint64(1) << 31;

QColor averageEdge(const QImage& image)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    auto add = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        r += qRed(c);
        g += qGreen(c);
        b += qBlue(c);
        ++n;
    };
    for (int x = 0; x < image.width(); ++x) {
        add(x, 0);
        add(x, image.height() - 1);
    }
    for (int y = 0; y < image.height(); ++y) {
        add(0, y);
        add(image.width() - 1, y);
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// The picture on the logo's pixels, fitted into or filling the 4:3 screen.
QImage frame(const QImage& source, const LogoFormat& f, Fit fit, QColor* border)
{
    const QImage picture = source.convertToFormat(QImage::Format_RGB32);
    const double screenAspect = double(ScreenWidth) / ScreenHeight;
    const double aspect = double(picture.width()) / picture.height();
    QImage canvas(f.width, f.height, QImage::Format_RGB32);
    if (fit == Fit::Stretch) {
        canvas = picture.scaled(f.width, f.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        *border = averageEdge(canvas);
        return canvas;
    }
    if (fit == Fit::Fill) {
        QRect crop = picture.rect();
        if (aspect > screenAspect)
            crop.setWidth(int(std::lround(picture.height() * screenAspect)));
        else
            crop.setHeight(int(std::lround(picture.width() / screenAspect)));
        crop.moveCenter(picture.rect().center());
        canvas =
            picture.copy(crop).scaled(f.width, f.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        *border = averageEdge(canvas);
        return canvas;
    }
    *border = Qt::black;
    canvas.fill(*border);
    // The placement on the screen, then on the logo's (not square) pixels.
    const double scale =
        std::min(double(ScreenWidth) / picture.width(), double(ScreenHeight) / picture.height());
    const double sx = double(f.width) / ScreenWidth, sy = double(f.height) / ScreenHeight;
    const int w = std::max(1, int(std::lround(picture.width() * scale * sx)));
    const int h = std::max(1, int(std::lround(picture.height() * scale * sy)));
    const QImage scaled = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage((f.width - w) / 2, (f.height - h) / 2, scaled);
    return canvas;
}

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

struct LiqHistogramDeleter {
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};

// Quantizes onto at most `colours` entries with dithering, the border colour among them. The
// palette is chosen from every other pixel: a quarter of the work, and a logo has plenty.
bool quantize(const QImage& canvas, int colours, QColor border, IndexedPicture& logo)
{
    const QImage rgba = canvas.convertToFormat(QImage::Format_RGBA8888);
    const QImage sample =
        rgba.width() * rgba.height() > 65536
            ? rgba.scaled(rgba.width() / 2, rgba.height() / 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            : rgba;
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK || liq_set_speed(attr.get(), 7) != LIQ_OK)
        return false;
    std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(liq_histogram_create(attr.get()));
    std::unique_ptr<liq_image, LiqDeleter> sampled(
        liq_image_create_rgba(attr.get(), sample.constBits(), sample.width(), sample.height(), 0));
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.constBits(), rgba.width(), rgba.height(), 0));
    if (!histogram || !sampled || !image ||
        liq_histogram_add_image(histogram.get(), attr.get(), sampled.get()) != LIQ_OK)
        return false;
    const liq_color fixed{uchar(border.red()), uchar(border.green()), uchar(border.blue()), 255};
    liq_histogram_add_fixed_color(histogram.get(), fixed, 0);
    liq_result* raw = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK)
        return false;
    std::unique_ptr<liq_result, LiqDeleter> result(raw);
    liq_set_dithering_level(result.get(), 1.0f);
    logo.pixels.resize(qsizetype(rgba.width()) * rgba.height());
    if (liq_write_remapped_image(result.get(), image.get(), logo.pixels.data(), size_t(logo.pixels.size())) !=
        LIQ_OK)
        return false;
    const liq_palette* palette = liq_get_palette(result.get());
    logo.palette.clear();
    int borderIndex = 0;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color c = palette->entries[i];
        logo.palette.append(qRgb(c.r, c.g, c.b));
        if (c.r == fixed.r && c.g == fixed.g && c.b == fixed.b)
            borderIndex = int(i);
    }
    // The screen's border takes the colour of entry 0.
    if (borderIndex != 0) {
        std::swap(logo.palette[0], logo.palette[borderIndex]);
        for (char& p : logo.pixels) {
            if (p == char(borderIndex))
                p = 0;
            else if (p == 0)
                p = char(borderIndex);
        }
    }
    return true;
}

// libpng and libtiff report broken files on standard error themselves; the caller reports
// them in one line.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(2))
    {
        const int null = ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, 2);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStandardError()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
        }
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

// What Qt's image decoders log while one picture is read: the JPEG decoder says there that
// the data ended early, and draws the rest grey.
class DecoderReports {
public:
    DecoderReports()
    {
        current_ = &reports_;
        previous_ = qInstallMessageHandler(&DecoderReports::handle);
    }
    ~DecoderReports()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    DecoderReports(const DecoderReports&) = delete;
    DecoderReports& operator=(const DecoderReports&) = delete;

    bool mention(QLatin1StringView words) const
    {
        return std::any_of(reports_.cbegin(), reports_.cend(),
                           [&](const QString& r) { return r.contains(words, Qt::CaseInsensitive); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current_ && context.category && qstrncmp(context.category, "qt.gui.imageio", 14) == 0)
            current_->append(message);
        else if (previous_)
            previous_(type, context, message);
    }

    QStringList reports_;
    static inline QStringList* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

// Whether the first frame of a GIF is all there. Qt draws what there is of a frame cut off
// and says nothing.
bool gifFirstFrameComplete(const QByteArray& b)
{
    auto byte = [&](qsizetype at) { return quint8(b.at(at)); };
    auto colourTable = [](quint8 flags) { return flags & 0x80 ? 3 * (2 << (flags & 7)) : 0; };
    // Data sub-blocks up to their terminator.
    auto skipBlocks = [&](qsizetype& at) {
        while (at < b.size()) {
            const int n = byte(at++);
            if (n == 0)
                return true;
            at += n;
        }
        return false;
    };
    if (b.size() < 13)
        return false;
    qsizetype at = 13 + colourTable(byte(10));
    while (at < b.size()) {
        const int introducer = byte(at++);
        if (introducer == 0x21) { // an extension: its label, then its blocks
            ++at;
            if (!skipBlocks(at))
                return false;
        } else if (introducer == 0x2C) { // the frame: descriptor, colour table, code size, blocks
            if (at + 9 > b.size())
                return false;
            at += 9 + colourTable(byte(at + 8)) + 1;
            return skipBlocks(at);
        } else {
            return true; // the end, or what the decoder refused itself
        }
    }
    return false;
}

// Whether an uncompressed BMP holds all its rows; Qt leaves the missing ones black.
bool bmpRowsComplete(const QByteArray& head, qint64 size)
{
    if (head.size() < 26)
        return false;
    const quint32 offset = qFromLittleEndian<quint32>(head.constData() + 10);
    const quint32 header = qFromLittleEndian<quint32>(head.constData() + 14);
    qint64 width, height;
    int bits;
    if (header == 12) {
        width = qFromLittleEndian<quint16>(head.constData() + 18);
        height = qFromLittleEndian<quint16>(head.constData() + 20);
        bits = qFromLittleEndian<quint16>(head.constData() + 24);
    } else {
        if (head.size() < 34)
            return false;
        width = qint32(qFromLittleEndian<quint32>(head.constData() + 18));
        height = std::abs(qint32(qFromLittleEndian<quint32>(head.constData() + 22)));
        bits = qFromLittleEndian<quint16>(head.constData() + 28);
        const quint32 compression = qFromLittleEndian<quint32>(head.constData() + 30);
        if (compression != 0 && compression != 3) // run-length data has no fixed size
            return true;
    }
    const qint64 stride = (width * bits + 31) / 32 * 4;
    return qint64(offset) + stride * height <= size;
}

// Why Qt cannot read the file, from its first bytes.
QString unreadable(const QByteArray& head)
{
    auto missingPlugin = [](const char* name, const QByteArray& format) {
        if (QImageReader::supportedImageFormats().contains(format))
            return QStringLiteral("a damaged %1 picture").arg(QLatin1StringView(name));
        return QStringLiteral("a %1 picture; reading it needs Qt's image format plugins "
                              "(Debian: qt6-image-formats-plugins)")
            .arg(QLatin1StringView(name));
    };
    if (head.startsWith("II*\0") || head.startsWith(QByteArray("MM\0*", 4)))
        return missingPlugin("TIFF", "tiff");
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return missingPlugin("WebP", "webp");
    const QByteArray brand = head.mid(4, 8);
    if (brand == "ftypheic" || brand == "ftypheix" || brand == "ftypmif1" || brand == "ftypavif")
        return QStringLiteral("a HEIF or AVIF picture, which Qt cannot read; save it as JPEG or PNG first");
    return QStringLiteral("not a picture Qt can read");
}

QRgb mix(QColor a, QColor b, double t)
{
    return qRgb(int(a.red() + (b.red() - a.red()) * t), int(a.green() + (b.green() - a.green()) * t),
                int(a.blue() + (b.blue() - a.blue()) * t));
}
} // namespace

std::optional<IndexedPicture> quantizePicture(const QImage& picture, int colours, QColor border)
{
    IndexedPicture indexed;
    indexed.width = picture.width();
    indexed.height = picture.height();
    indexed.bitsPerPixel = colours <= 16 ? 4 : 8;
    if (!quantize(picture, colours, border, indexed))
        return std::nullopt;
    while (indexed.palette.size() < (1 << indexed.bitsPerPixel))
        indexed.palette.append(qRgb(0, 0, 0));
    return indexed;
}

Converted convertPicture(const QImage& picture, const ConvertOptions& options)
{
    if (picture.isNull())
        return {std::nullopt, QStringLiteral("no picture")};
    const LogoFormat f = logoFormat(options.series);
    if (options.animateFrom) {
        if (options.series != Series::DosV || options.kind != Kind::StartUp)
            return {std::nullopt, QStringLiteral("only the start-up logo of DOS/V animates")};
        if (*options.animateFrom < 2 || *options.animateFrom > 255)
            return {std::nullopt, QStringLiteral("--animate-from must be 2 to 255")};
    }
    QColor border;
    const QImage canvas = frame(picture, f, options.fit, &border);
    const int colours = options.animateFrom.value_or(f.colours);

    IndexedPicture logo;
    logo.width = f.width;
    logo.height = f.height;
    logo.bitsPerPixel = f.bitsPerPixel;
    if (!quantize(canvas, colours, border, logo))
        return {std::nullopt, QStringLiteral("colour reduction failed")};
    while (logo.palette.size() < f.colours)
        logo.palette.append(qRgb(0, 0, 0));

    if (options.animateFrom) {
        const int first = *options.animateFrom;
        const int band = f.colours - first;
        const QColor average = averageEdge(canvas);
        const QColor from = options.bandFrom.value_or(average.darker(200));
        const QColor to = options.bandTo.value_or(average.lighter(180));
        // A triangle wave, so that the rotation wraps without a seam.
        for (int i = 0; i < band; ++i)
            logo.palette[first + i] = mix(from, to, 1.0 - std::abs(2.0 * i / band - 1.0));
        for (int y = f.height - BandRows; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x)
                logo.pixels[qsizetype(y) * f.width + x] = char(first + ((x + y) / 4) % band);
        }
        logo.firstAnimated = quint32(first);
    }
    return {logo, QString()};
}

Loaded readPicture(const QString& path)
{
    const OpenedFile opened = openRegularFile(path, MaxPictureBytes);
    if (opened.fd < 0)
        return {{}, opened.error};
    QFile file;
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return {{}, file.errorString()};
    }
    if (opened.size == 0)
        return {{}, QStringLiteral("empty file")};
    const QByteArray head = file.peek(64);
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    // Qt's own limit (for the whole program) is below what the maker accepts; a pixel decodes
    // to at most 8 bytes.
    constexpr int Needed = int(MaxPixels * 8 / (1024 * 1024)) + 1;
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < Needed)
        QImageReader::setAllocationLimit(Needed);
    if (!reader.canRead())
        return {{}, unreadable(head)};
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (size.isValid()) {
        if (qint64(size.width()) * size.height() > MaxPixels)
            return {{}, QStringLiteral("picture too large (%1 x %2)").arg(size.width()).arg(size.height())};
        // Decoding at a few times the screen is as good; JPEG does that much faster.
        const QSize enough = size.scaled(ScreenWidth * 2, ScreenHeight * 2, Qt::KeepAspectRatioByExpanding);
        if (format == "jpeg" && size.width() > enough.width() * 2)
            reader.setScaledSize(enough);
    }
    QImage picture;
    bool cutShort = false;
    {
        const QuietStandardError quiet;
        const DecoderReports reports;
        picture = reader.read();
        cutShort = reports.mention(QLatin1StringView("premature end"));
    }
    if (picture.isNull())
        return {{}, reader.errorString()};
    if (format == "gif" && file.seek(0))
        cutShort = !gifFirstFrameComplete(file.read(opened.size));
    else if (format == "bmp")
        cutShort = !bmpRowsComplete(head, opened.size);
    if (cutShort)
        return {
            {},
            QStringLiteral("truncated: the %1 data ends early").arg(QString::fromLatin1(format.toUpper()))};
    return {picture, QString()};
}

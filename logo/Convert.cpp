#include "logo/Convert.h"

#include "logo/Files.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <limits>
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

// The picture on the logo's pixels.
struct Framed {
    QImage canvas;         // the logo's size, opaque
    QColor border;         // what the screen's border shows: entry 0
    bool bordered = false; // the border colour is drawn among the visible rows
};

// Places the picture in the top `rows` of the logo, fitted into, filling or stretched over the
// part of the 4:3 screen they cover, over the background. Only the top `visibleRows` are seen.
Framed frame(const QImage& source, const LogoFormat& f, Fit fit, int rows, int visibleRows, QColor background)
{
    const QImage picture = source.convertToFormat(
        source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const double screenRows = double(ScreenHeight) * rows / f.height;
    const double areaAspect = ScreenWidth / screenRows;
    const double aspect = double(picture.width()) / picture.height();
    QRect placed(0, 0, f.width, rows);
    QImage scaled;
    if (fit == Fit::Stretch) {
        scaled = picture.scaled(f.width, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (fit == Fit::Fill) {
        QRect crop = picture.rect();
        if (aspect > areaAspect)
            crop.setWidth(std::max(1, int(std::lround(picture.height() * areaAspect))));
        else
            crop.setHeight(std::max(1, int(std::lround(picture.width() / areaAspect))));
        crop.moveCenter(picture.rect().center());
        scaled = picture.copy(crop).scaled(f.width, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // The placement on the screen, then on the logo's (not square) pixels.
        const double scale = std::min(ScreenWidth / double(picture.width()), screenRows / picture.height());
        const double sx = double(f.width) / ScreenWidth, sy = double(f.height) / ScreenHeight;
        const int w = std::clamp(int(std::lround(picture.width() * scale * sx)), 1, f.width);
        const int h = std::clamp(int(std::lround(picture.height() * scale * sy)), 1, rows);
        scaled = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        placed = QRect((f.width - w) / 2, (rows - h) / 2, w, h);
    }
    Framed framed;
    framed.canvas = QImage(f.width, f.height, QImage::Format_RGB32);
    framed.canvas.fill(QColor(background.rgb()));
    QPainter painter(&framed.canvas);
    painter.drawImage(placed.topLeft(), scaled);
    painter.end();
    const QRect visible(0, 0, f.width, visibleRows);
    framed.bordered = !placed.contains(visible);
    framed.border = fit == Fit::Fit ? QColor(background.rgb())
                                    : averageEdge(framed.canvas.copy(placed.intersected(visible)));
    return framed;
}

// A light moving through the band: the hue of the picture's brightest colours from dark to
// light, so that the band shows on a dark picture as on a light one; a blue light for a
// picture whose bright parts have no hue.
std::pair<QColor, QColor> bandColours(const QImage& picture)
{
    std::array<qint64, 256> byValue{};
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            ++byValue[std::max({qRed(line[x]), qGreen(line[x]), qBlue(line[x])})];
    }
    const qint64 wanted = qint64(picture.width()) * picture.height() / 20;
    int threshold = 255;
    qint64 brighter = byValue[255];
    while (threshold > 0 && brighter < wanted)
        brighter += byValue[--threshold];
    // Hues weighted by how much colour they carry; the strongest wins.
    constexpr int Hues = 24;
    std::array<double, Hues> weight{};
    std::array<std::array<double, 3>, Hues> sum{};
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = line[x];
            const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
            const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
            if (high < threshold || high == low)
                continue;
            const int hue = QColor(c).hsvHue();
            const int bin = std::clamp(hue * Hues / 360, 0, Hues - 1);
            const double w = double(high - low) / 255.0;
            weight[bin] += w;
            sum[bin][0] += w * qRed(c);
            sum[bin][1] += w * qGreen(c);
            sum[bin][2] += w * qBlue(c);
        }
    }
    const int best = int(std::max_element(weight.begin(), weight.end()) - weight.begin());
    double total = 0;
    for (double w : weight)
        total += w;
    // Less colour than a faint tint on average: no hue to speak of.
    const qint64 bright = std::max<qint64>(1, wanted);
    if (weight[best] <= 0 || total / bright < 0.08)
        return {QColor::fromHsvF(0.62f, 1.0f, 0.35f), QColor::fromHsvF(0.58f, 0.35f, 1.0f)};
    const QColor hue(int(sum[best][0] / weight[best]), int(sum[best][1] / weight[best]),
                     int(sum[best][2] / weight[best]));
    const float h = hue.hsvHueF(), s = hue.hsvSaturationF();
    return {QColor::fromHsvF(h, std::max(s, 0.6f), 0.35f), QColor::fromHsvF(h, s * 0.45f, 1.0f)};
}

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};

// libimagequant's speed, and about how many pixels the palette is chosen from (every other
// pixel across and down of a DOS/V logo): set by bench_maker's quality run against pngquant.
// Slower speeds or more pixels cost more time than the quality they bring; from speed 6 on,
// libimagequant dithers without its edge map on a single core.
constexpr int LiqSpeed = 5;
constexpr double SamplePixels = 32768;

// Quantizes onto at most `colours` entries with dithering, and puts the entry nearest the
// border colour first: the screen's border shows entry 0. The border colour is kept exactly
// only when it is drawn (`fixed`); otherwise every entry goes to the picture.
bool quantize(const QImage& canvas, int colours, bool fixed, QColor border, IndexedPicture& logo)
{
    const QImage rgba = canvas.convertToFormat(QImage::Format_RGBA8888);
    const int step =
        std::max(1, int(std::lround(std::sqrt(double(rgba.width()) * rgba.height() / SamplePixels))));
    const QImage sample = step > 1 ? rgba.scaled(rgba.width() / step, rgba.height() / step,
                                                 Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                   : rgba;
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK ||
        liq_set_speed(attr.get(), LiqSpeed) != LIQ_OK)
        return false;
    std::unique_ptr<liq_histogram, LiqDeleter> histogram(liq_histogram_create(attr.get()));
    std::unique_ptr<liq_image, LiqDeleter> sampled(
        liq_image_create_rgba(attr.get(), sample.constBits(), sample.width(), sample.height(), 0));
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_rgba(attr.get(), rgba.constBits(), rgba.width(), rgba.height(), 0));
    if (!histogram || !sampled || !image ||
        liq_histogram_add_image(histogram.get(), attr.get(), sampled.get()) != LIQ_OK)
        return false;
    const liq_color wanted{uchar(border.red()), uchar(border.green()), uchar(border.blue()), 255};
    if (fixed)
        liq_histogram_add_fixed_color(histogram.get(), wanted, 0);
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
    const int count = int(palette->count);

    int borderIndex = 0;
    qint64 nearest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < count; ++i) {
        const liq_color c = palette->entries[i];
        const qint64 d = qint64(c.r - wanted.r) * (c.r - wanted.r) +
                         qint64(c.g - wanted.g) * (c.g - wanted.g) +
                         qint64(c.b - wanted.b) * (c.b - wanted.b);
        if (d < nearest) {
            nearest = d;
            borderIndex = i;
        }
    }
    // What is seen is the dithered picture: each entry becomes the mean of the pixels drawn
    // with it, which for these pixels can only lower the error. A kept border colour stays.
    std::vector<std::array<qint64, 4>> sums(size_t(count), std::array<qint64, 4>{});
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        const auto* index =
            reinterpret_cast<const uchar*>(logo.pixels.constData()) + qsizetype(y) * rgba.width();
        for (int x = 0; x < rgba.width(); ++x) {
            std::array<qint64, 4>& s = sums[index[x]];
            s[0] += line[4 * x];
            s[1] += line[4 * x + 1];
            s[2] += line[4 * x + 2];
            ++s[3];
        }
    }
    logo.palette.clear();
    for (int i = 0; i < count; ++i) {
        const liq_color c = palette->entries[i];
        const std::array<qint64, 4>& s = sums[size_t(i)];
        if (s[3] == 0 || (fixed && i == borderIndex))
            logo.palette.append(qRgb(c.r, c.g, c.b));
        else
            logo.palette.append(qRgb(int((s[0] + s[3] / 2) / s[3]), int((s[1] + s[3] / 2) / s[3]),
                                     int((s[2] + s[3] / 2) / s[3])));
    }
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

// A little-endian number at `at`, read through a view of just its bytes (see LogoFile.cpp).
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
        height = std::abs(qint32(little<quint32>(head, 22)));
        bits = little<quint16>(head, 28);
        const quint32 compression = little<quint32>(head, 30);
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
    if (!quantize(picture, colours, true, border, indexed))
        return std::nullopt;
    while (indexed.palette.size() < (1 << indexed.bitsPerPixel))
        indexed.palette.append(qRgb(0, 0, 0));
    return indexed;
}

namespace {
QString optionsError(const QImage& picture, const ConvertOptions& options)
{
    if (picture.isNull())
        return QStringLiteral("no picture");
    if (options.animateFrom) {
        if (options.series != Series::DosV || options.kind != Kind::StartUp)
            return QStringLiteral("only the start-up logo of DOS/V animates");
        if (*options.animateFrom < 2 || *options.animateFrom > 255)
            return QStringLiteral("--animate-from must be 2 to 255");
    }
    return {};
}

// The rows under the band are never seen: they are left out, and no colour goes to them.
Framed frameVisible(const QImage& picture, const ConvertOptions& options)
{
    const LogoFormat f = logoFormat(options.series);
    const int visibleRows = options.animateFrom ? f.height - BandRows : f.height;
    const int rows = options.aboveBand ? visibleRows : f.height;
    Framed framed = frame(picture, f, options.fit, rows, visibleRows, options.background);
    if (visibleRows != f.height)
        framed.canvas = framed.canvas.copy(0, 0, f.width, visibleRows);
    return framed;
}
} // namespace

QImage framePicture(const QImage& picture, const ConvertOptions& options)
{
    if (!optionsError(picture, options).isEmpty())
        return {};
    return frameVisible(picture, options).canvas;
}

Converted convertPicture(const QImage& picture, const ConvertOptions& options)
{
    const QString error = optionsError(picture, options);
    if (!error.isEmpty())
        return {std::nullopt, error};
    const LogoFormat f = logoFormat(options.series);
    const Framed framed = frameVisible(picture, options);
    const QImage& visible = framed.canvas;
    const int colours = options.animateFrom.value_or(f.colours);

    IndexedPicture logo;
    logo.width = f.width;
    logo.height = f.height;
    logo.bitsPerPixel = f.bitsPerPixel;
    if (!quantize(visible, colours, framed.bordered, framed.border, logo))
        return {std::nullopt, QStringLiteral("colour reduction failed")};
    while (logo.palette.size() < f.colours)
        logo.palette.append(qRgb(0, 0, 0));

    if (options.animateFrom) {
        const int first = *options.animateFrom;
        const int band = f.colours - first;
        const auto [dark, light] = bandColours(visible);
        const QColor from = options.bandFrom.value_or(dark);
        const QColor to = options.bandTo.value_or(light);
        // A triangle wave, so that the rotation wraps without a seam.
        for (int i = 0; i < band; ++i)
            logo.palette[first + i] = mix(from, to, 1.0 - std::abs(2.0 * i / band - 1.0));
        logo.pixels.resize(qsizetype(f.width) * f.height);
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

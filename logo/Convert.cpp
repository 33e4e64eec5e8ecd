// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/Convert.h"

#include "logo/Picture.h"

#include <QPainter>

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace {
// Every logo fills a 4:3 screen; the logo's own size only sets how finely.
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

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

// Where a picture of `size` goes on the logo: the part of it that is used, the logo pixels it
// becomes, and where they are placed, in the top `rows` of the logo, fitted into, filling or
// stretched over the part of the 4:3 screen those rows cover.
struct Geometry {
    QRectF crop;
    QRect placed;
};

Geometry geometry(QSize size, const LogoFormat& f, Fit fit, int rows)
{
    const double screenRows = double(ScreenHeight) * rows / f.height;
    const double areaAspect = ScreenWidth / screenRows;
    const double aspect = double(size.width()) / size.height();
    Geometry g{QRectF(QPointF(0, 0), QSizeF(size)), QRect(0, 0, f.width, rows)};
    if (fit == Fit::Fill) {
        QSizeF crop = size;
        if (aspect > areaAspect)
            crop.setWidth(std::max(1.0, size.height() * areaAspect));
        else
            crop.setHeight(std::max(1.0, size.width() / areaAspect));
        g.crop =
            QRectF(QPointF((size.width() - crop.width()) / 2, (size.height() - crop.height()) / 2), crop);
    } else if (fit == Fit::Fit) {
        // The placement on the screen, then on the logo's (not square) pixels.
        const double scale = std::min(ScreenWidth / double(size.width()), screenRows / size.height());
        const double sx = double(f.width) / ScreenWidth, sy = double(f.height) / ScreenHeight;
        const int w = std::clamp(int(std::lround(size.width() * scale * sx)), 1, f.width);
        const int h = std::clamp(int(std::lround(size.height() * scale * sy)), 1, rows);
        g.placed = QRect((f.width - w) / 2, (rows - h) / 2, w, h);
    }
    return g;
}

// The picture on the logo's pixels.
struct Framed {
    QImage canvas;         // the logo's size, opaque
    QColor border;         // what the screen's border shows: entry 0
    bool bordered = false; // the border colour is drawn among the visible rows
    QString error;
};

// The scaled picture placed on the logo, over the background. Only the top `visibleRows` are
// seen.
Framed place(const QImage& scaled, const Geometry& g, const LogoFormat& f, Fit fit, int visibleRows,
             QColor background)
{
    Framed framed;
    framed.canvas = QImage(f.width, f.height, QImage::Format_RGB32);
    framed.canvas.fill(QColor(background.rgb()));
    QPainter painter(&framed.canvas);
    painter.drawImage(g.placed.topLeft(), scaled);
    painter.end();
    const QRect visible(0, 0, f.width, visibleRows);
    framed.bordered = !g.placed.contains(visible);
    framed.border = fit == Fit::Fit ? QColor(background.rgb())
                                    : averageEdge(framed.canvas.copy(g.placed.intersected(visible)));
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
    // libimagequant's OpenMP threads; the result is the same with any number of them.
    omp_set_num_threads(picture::threads());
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
QString optionsError(const ConvertOptions& options)
{
    if (options.animateFrom) {
        if (options.series != Series::DosV || options.kind != Kind::StartUp)
            return QStringLiteral("only the start-up logo of DOS/V animates");
        if (*options.animateFrom < 2 || *options.animateFrom > 255)
            return QStringLiteral("--animate-from must be 2 to 255");
    }
    return {};
}

struct Rows {
    int visible; // those above the band
    int picture; // those the picture takes
};

Rows rowsOf(const ConvertOptions& options)
{
    const LogoFormat f = logoFormat(options.series);
    const int visible = options.animateFrom ? f.height - BandRows : f.height;
    return {visible, options.aboveBand ? visible : f.height};
}

// The picture framed on the logo's pixels. The rows under the band are never seen: they are
// left out, and no colour goes to them.
Framed frameVisible(const vips::VImage& picture, const ConvertOptions& options)
{
    const LogoFormat f = logoFormat(options.series);
    const Rows rows = rowsOf(options);
    const Geometry g = geometry(QSize(picture.width(), picture.height()), f, options.fit, rows.picture);
    Framed framed;
    QImage scaled;
    try {
        scaled = picture::toQImage(
            picture::resized(picture, g.crop, g.placed.size(), options.background.rgb()), &framed.error);
    } catch (const vips::VError& e) {
        framed.error = picture::failure(e);
    }
    if (scaled.isNull())
        return framed;
    framed = place(scaled, g, f, options.fit, rows.visible, options.background);
    if (rows.visible != f.height)
        framed.canvas = framed.canvas.copy(0, 0, f.width, rows.visible);
    return framed;
}

// The picture as libvips sees it, over the pixels of `rgba` (which must outlive it).
vips::VImage view(const QImage& picture, QImage& rgba)
{
    rgba = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                             : QImage::Format_RGBX8888);
    return picture::fromQImage(rgba);
}

Converted convertFramed(const Framed& framed, const ConvertOptions& options)
{
    if (framed.canvas.isNull())
        return {std::nullopt, framed.error};
    const LogoFormat f = logoFormat(options.series);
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
} // namespace

QRect placedRect(QSize size, const ConvertOptions& options)
{
    return geometry(size, logoFormat(options.series), options.fit, rowsOf(options).picture).placed;
}

QImage toImage(const IndexedPicture& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.width; ++x)
            line[x] = picture.palette.value(quint8(picture.pixels[qsizetype(y) * picture.width + x]));
    }
    return image;
}

QImage framePicture(const QImage& picture, const ConvertOptions& options)
{
    if (picture.isNull() || !optionsError(options).isEmpty() || !picture::start(nullptr))
        return {};
    QImage rgba;
    return frameVisible(view(picture, rgba), options).canvas;
}

Converted convertPicture(const QImage& picture, const ConvertOptions& options)
{
    if (picture.isNull())
        return {std::nullopt, QStringLiteral("no picture")};
    QString error = optionsError(options);
    if (!error.isEmpty() || !picture::start(&error))
        return {std::nullopt, error};
    QImage rgba;
    return convertFramed(frameVisible(view(picture, rgba), options), options);
}

Converted convertFile(const QString& path, const ConvertOptions& options)
{
    const QString error = optionsError(options);
    if (!error.isEmpty())
        return {std::nullopt, error};
    const LogoFormat f = logoFormat(options.series);
    const Rows rows = rowsOf(options);
    // By how much the picture may shrink as it is decoded: as much as it shrinks on the logo
    // along the axis that shrinks least.
    const picture::Opened opened = picture::open(path, [&](QSize upright) {
        const Geometry g = geometry(upright, f, options.fit, rows.picture);
        return std::min(g.crop.width() / g.placed.width(), g.crop.height() / g.placed.height());
    });
    if (!opened.error.isEmpty())
        return {std::nullopt, opened.error};
    Framed framed = frameVisible(opened.image, options);
    if (framed.canvas.isNull() || opened.cutShort())
        return {std::nullopt, picture::decodeFailure(opened, framed.error)};
    Converted converted = convertFramed(framed, options);
    converted.note = opened.note;
    return converted;
}

Loaded readPicture(const QString& path)
{
    const picture::Opened opened = picture::open(path);
    if (!opened.error.isEmpty())
        return {{}, opened.error};
    QString why;
    const QImage image = picture::toQImage(opened.image, &why);
    if (image.isNull() || opened.cutShort())
        return {{}, picture::decodeFailure(opened, why)};
    return {image, QString()};
}

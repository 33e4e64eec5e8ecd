// SPDX-License-Identifier: GPL-3.0-or-later
// The maker's help and check as whole programs against a plain Qt Core program; the maker from a
// file to a logo: a 4000 × 3000 JPEG against the Qt decoder and scaler it had before; then, on
// photographs, the whole conversion against ImageMagick's -resize followed by
// pngquant, both measured against an exact Lanczos reduction of the same geometry.
#include "logo/Convert.h"
#include "logo/LogoFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
constexpr int Rounds = 7;
constexpr int QualityPictures = 12;
constexpr int Tries = 3; // the fastest of these counts: the machine may be shared

// Debian's python3-skimage ships these photographs and scans.
const char* const SkimageDir = "/usr/lib/python3/dist-packages/skimage/data";
const char* const Photographs[] = {"astronaut.png",
                                   "coffee.png",
                                   "chelsea.png",
                                   "rocket.jpg",
                                   "retina.jpg",
                                   "ihc.png",
                                   "hubble_deep_field.jpg",
                                   "color.png",
                                   "camera.png",
                                   "coins.png",
                                   "page.png",
                                   "brick.png",
                                   "logo.png"};

void grain(QImage& image, QRandomGenerator& rng, int amount)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(2 * amount + 1)) - amount;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
}

// Something a camera could have taken: soft gradients, shapes and grain.
QImage photo()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 3000);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(0.6, QColor(250, 190, 140));
    sky.setColorAt(1, QColor(60, 80, 40));
    p.fillRect(image.rect(), sky);
    QRandomGenerator rng(42);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(rng.bounded(4000), rng.bounded(3000)), rng.bounded(300), rng.bounded(300));
    }
    p.end();
    grain(image, rng, 8);
    return image;
}

// Drawn pictures, for a machine without the photographs: gradients, soft lights, hard edges.
QImage drawnPicture(int seed)
{
    static const QSize sizes[] = {{800, 600}, {1024, 768}, {900, 600}, {600, 800}, {1200, 900}, {1000, 750}};
    const QSize size = sizes[seed % std::size(sizes)];
    QRandomGenerator rng(quint32(seed) + 1);
    auto colour = [&](int alpha = 255) {
        return QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), alpha);
    };
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, colour());
    g.setColorAt(0.5, colour());
    g.setColorAt(1, colour());
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        const QPointF at(rng.bounded(size.width()), rng.bounded(size.height()));
        if (i % 3 == 0) {
            p.setBrush(colour(rng.bounded(60, 256)));
            p.drawRect(QRectF(at, QSizeF(rng.bounded(size.width() / 3), rng.bounded(size.height() / 3))));
        } else {
            QRadialGradient light(at, rng.bounded(size.height() / 3) + 5);
            light.setColorAt(0, colour());
            light.setColorAt(1, colour(0));
            p.setBrush(light);
            p.drawEllipse(at, light.radius(), light.radius());
        }
    }
    p.end();
    grain(image, rng, 6);
    return image;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double psnr(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int r = qRed(p[x]) - qRed(q[x]), g = qGreen(p[x]) - qGreen(q[x]),
                      bl = qBlue(p[x]) - qBlue(q[x]);
            sum += r * r + g * g + bl * bl;
        }
    }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The mean SSIM of the luma over 8 × 8 windows, 4 pixels apart.
double ssim(const QImage& a, const QImage& b)
{
    auto luma = [](QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); };
    constexpr double C1 = 6.5025, C2 = 58.5225; // (0.01 * 255)², (0.03 * 255)²
    double total = 0;
    int windows = 0;
    for (int y = 0; y + 8 <= a.height(); y += 4) {
        for (int x = 0; x + 8 <= a.width(); x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int j = 0; j < 8; ++j) {
                for (int i = 0; i < 8; ++i) {
                    const double p = luma(a.pixel(x + i, y + j)), q = luma(b.pixel(x + i, y + j));
                    sa += p;
                    sb += q;
                    saa += p * p;
                    sbb += q * q;
                    sab += p * q;
                }
            }
            const double ma = sa / 64, mb = sb / 64;
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            total += (2 * ma * mb + C1) * (2 * cov + C2) / ((ma * ma + mb * mb + C1) * (va + vb + C2));
            ++windows;
        }
    }
    return windows ? total / windows : 1;
}

// An exact Lanczos (a = 3) resampling, one axis, in double precision: the reference that both
// pipelines are measured against. Its support widens with the reduction.
std::vector<double> lanczosAxis(const std::vector<double>& in, int inW, int inH, int outW, bool horizontal)
{
    const int inLen = horizontal ? inW : inH, outLen = outW;
    const int other = horizontal ? inH : inW;
    const double scale = double(inLen) / outLen, support = 3.0 * std::max(1.0, scale);
    std::vector<double> out(size_t(outLen) * size_t(other) * 3);
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    for (int o = 0; o < outLen; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - support)) + 1, last = int(std::floor(centre + support));
        std::vector<std::pair<int, double>> taps;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double t = (i - centre) / std::max(1.0, scale);
            const double w = std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0;
            taps.push_back({std::clamp(i, 0, inLen - 1), w});
            sum += w;
        }
        for (int k = 0; k < other; ++k) {
            double c[3] = {0, 0, 0};
            for (const auto& [i, w] : taps) {
                const size_t at = horizontal ? (size_t(k) * inW + i) * 3 : (size_t(i) * inW + k) * 3;
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] += in[at + ch] * w;
            }
            const size_t to = horizontal ? (size_t(k) * outLen + o) * 3 : (size_t(o) * inW + k) * 3;
            for (int ch = 0; ch < 3; ++ch)
                out[to + ch] = c[ch] / sum;
        }
    }
    return out;
}

QImage lanczos(const QImage& picture, QSize size)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<double> v(size_t(rgb.width()) * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rgb.pixel(x, y);
            const size_t at = (size_t(y) * rgb.width() + x) * 3;
            v[at] = qRed(c);
            v[at + 1] = qGreen(c);
            v[at + 2] = qBlue(c);
        }
    }
    const std::vector<double> h = lanczosAxis(v, rgb.width(), rgb.height(), size.width(), true);
    const std::vector<double> hv = lanczosAxis(h, size.width(), rgb.height(), size.height(), false);
    QImage out(size, QImage::Format_RGB32);
    auto byte = [](double d) { return std::clamp(int(std::lround(d)), 0, 255); };
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const size_t at = (size_t(y) * size.width() + x) * 3;
            out.setPixel(x, y, qRgb(byte(hv[at]), byte(hv[at + 1]), byte(hv[at + 2])));
        }
    }
    return out;
}

// The maker's pipeline of before: Qt's decoder, JPEG decoded at a quarter, QImage::scaled; the
// time of the whole, and of its colour reduction (the same as the maker's) in `reduction`.
double before(const QString& file, const ConvertOptions& options, double* reduction = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(file);
    reader.setAutoTransform(true);
    reader.setScaledSize(reader.size().scaled(1280, 960, Qt::KeepAspectRatioByExpanding));
    const QImage picture = reader.read();
    const LogoFormat f = logoFormat(options.series);
    const QRect placed = placedRect(picture.size(), options);
    const QImage scaled = picture.scaled(placed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const qint64 reducing = timer.nsecsElapsed();
    if (picture.isNull() || !quantizePicture(scaled, options.animateFrom.value_or(f.colours)))
        return -1;
    if (reduction)
        *reduction = (timer.nsecsElapsed() - reducing) / 1e6;
    return timer.nsecsElapsed() / 1e6;
}

int speedRun()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    if (!photo().save(file, "JPEG", 90))
        return 1;
    ConvertOptions options;
    options.animateFrom = 236;
    options.aboveBand = true;
    // One round of each first, untimed: libvips' start and Qt's loading of its JPEG plugin
    // happen once in a program, not in each conversion.
    if (!convertFile(file, options).logo || before(file, options) < 0)
        return 1;
    std::vector<double> ours, theirs, reductions, ratios, pictureRatios;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const Converted converted = convertFile(file, options);
        if (!converted.logo || !checkLogo(bmpBytes(*converted.logo)).ok) {
            std::fprintf(stderr, "bench_maker: %s\n", qPrintable(converted.error));
            return 1;
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
        double reduction = 0;
        theirs.push_back(before(file, options, &reduction));
        if (theirs.back() < 0)
            return 1;
        reductions.push_back(reduction);
        ratios.push_back(ours.back() / theirs.back());
        // The part that changed: decoding and resizing, the colour reduction taken off both.
        pictureRatios.push_back((ours.back() - reduction) / (theirs.back() - reduction));
    }
    std::printf(
        "4000 x 3000 JPEG to a DOS/V start-up logo: %.1f ms; Qt's decoder and scaler as before: %.1f ms; "
        "ratio %.2f (target <= 0.5)\n",
        median(ours), median(theirs), median(ratios));
    std::printf("  of which the colour reduction, the same in both: %.1f ms; decoding and resizing alone: "
                "%.1f ms against %.1f ms, ratio %.2f\n",
                median(reductions), median(ours) - median(reductions), median(theirs) - median(reductions),
                median(pictureRatios));
    return 0;
}

// How long `program` runs, start to exit, in ms; -1 when it fails.
double runTime(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// The maker's help and check, which load neither libvips nor Qt Gui, in turn with a plain Qt
// Core program; each pair's ratio.
int startUpRun()
{
    QTemporaryDir dir;
    const QString logo = dir.filePath(QStringLiteral("logo.sys"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 200));
    const Converted converted = convertPicture(picture, {});
    QFile file(logo);
    if (!converted.logo || !file.open(QIODevice::WriteOnly) || file.write(bmpBytes(*converted.logo)) < 0)
        return 1;
    file.close();
    const QString maker = QStringLiteral(ZEPHLOGO_MAKER), plain = QStringLiteral(PLAIN_QT_CORE);
    std::vector<double> helpMs, checkMs, plainMs, helpRatios, checkRatios;
    for (int round = 0; round < 4 * Rounds; ++round) {
        const double h = runTime(maker, {QStringLiteral("--help")});
        const double p = runTime(plain, {});
        const double c = runTime(maker, {QStringLiteral("check"), logo});
        if (h < 0 || p < 0 || c < 0) {
            std::fprintf(stderr, "bench_maker: zephlogo-maker --help or check failed\n");
            return 1;
        }
        helpMs.push_back(h);
        plainMs.push_back(p);
        checkMs.push_back(c);
        helpRatios.push_back(h / p);
        checkRatios.push_back(c / p);
    }
    std::printf("zephlogo-maker --help: %.1f ms, check of a logo: %.1f ms; a plain Qt Core program: %.1f ms; "
                "ratios %.2f and %.2f\n",
                median(helpMs), median(checkMs), median(plainMs), median(helpRatios), median(checkRatios));
    return 0;
}

struct Case {
    const char* name;
    ConvertOptions options;
    int colours;
};

// The reference: the picture (over black where transparent) through the exact Lanczos filter
// onto its place in the rows that show.
QImage reference(const QImage& picture, const ConvertOptions& options, QSize visible)
{
    QImage opaque(picture.size(), QImage::Format_RGB32);
    opaque.fill(Qt::black);
    QPainter(&opaque).drawImage(0, 0, picture);
    const QRect placed = placedRect(picture.size(), options);
    QImage canvas(visible, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter(&canvas).drawImage(placed.topLeft(), lanczos(opaque, placed.size()));
    return canvas;
}

struct Measured {
    double psnr = 0, ssim = 0, ms = 1e9;
};

// ImageMagick resizes the picture onto its place; pngquant reduces the colours.
bool imagemagick(const QString& in, const QString& dir, const ConvertOptions& options, QSize visible,
                 QSize pictureSize, int colours, const QImage& ref, Measured& m)
{
    const QRect placed = placedRect(pictureSize, options);
    const QString resized = dir + QStringLiteral("/im.png"), reduced = dir + QStringLiteral("/im-q.png");
    const QStringList resize{QStringLiteral("-size"),
                             QStringLiteral("%1x%2").arg(visible.width()).arg(visible.height()),
                             QStringLiteral("xc:black"),
                             QStringLiteral("("),
                             in,
                             QStringLiteral("-auto-orient"),
                             QStringLiteral("-background"),
                             QStringLiteral("black"),
                             QStringLiteral("-alpha"),
                             QStringLiteral("remove"),
                             QStringLiteral("-resize"),
                             QStringLiteral("%1x%2!").arg(placed.width()).arg(placed.height()),
                             QStringLiteral(")"),
                             QStringLiteral("-geometry"),
                             QStringLiteral("+%1+%2").arg(placed.x()).arg(placed.y()),
                             QStringLiteral("-composite"),
                             QStringLiteral("-depth"),
                             QStringLiteral("8"),
                             QStringLiteral("PNG24:") + resized};
    for (int t = 0; t < Tries; ++t) {
        QElapsedTimer timer;
        timer.start();
        if (QProcess::execute(QStringLiteral("convert"), resize) != 0 ||
            QProcess::execute(QStringLiteral("pngquant"),
                              {QString::number(colours), QStringLiteral("--force"),
                               QStringLiteral("--output"), reduced, resized}) != 0)
            return false;
        m.ms = std::min(m.ms, timer.nsecsElapsed() / 1e6);
    }
    const QImage shown = QImage(reduced).convertToFormat(QImage::Format_RGB32);
    if (shown.size() != visible)
        return false;
    m.psnr = psnr(ref, shown);
    m.ssim = ssim(ref, shown);
    return true;
}

int qualityRun()
{
    const bool tools = !QStandardPaths::findExecutable(QStringLiteral("pngquant")).isEmpty() &&
                       !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty();
    if (!tools)
        std::printf("ImageMagick or pngquant is missing (apt-get install imagemagick pngquant): the maker "
                    "alone is measured\n");
    QTemporaryDir dir;
    QStringList files, names;
    for (const char* name : Photographs) {
        const QString path = QDir(QString::fromLatin1(SkimageDir)).filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile()) {
            files.append(path);
            names.append(QFileInfo(path).completeBaseName());
        }
    }
    if (files.size() < QualityPictures) {
        std::printf("photographs of python3-skimage not found in %s (apt-get install python3-skimage); drawn "
                    "pictures are used\n",
                    SkimageDir);
        files.clear();
        names.clear();
        for (int seed = 0; seed < QualityPictures; ++seed) {
            files.append(dir.filePath(QStringLiteral("drawn%1.png").arg(seed)));
            names.append(QStringLiteral("drawn%1").arg(seed));
            if (!drawnPicture(seed).save(files.back()))
                return 1;
        }
    } else {
        std::printf("photographs (python3-skimage): %s\n", qPrintable(names.join(QStringLiteral(", "))));
    }

    std::vector<Case> cases(3);
    cases[0] = {"256 colours (DOS/V)", {}, 256};
    cases[0].options.kind = Kind::ShutDown;
    cases[1] = {"236 colours (DOS/V start-up, above the band)", {}, 236};
    cases[1].options.animateFrom = 236;
    cases[1].options.aboveBand = true;
    cases[2] = {"16 colours (PC-98)", {}, 16};
    cases[2].options.series = Series::Pc98;
    cases[2].options.kind = Kind::ShutDown;

    bool met = true;
    for (const Case& c : cases) {
        if (qEnvironmentVariableIsSet("BENCH_MAKER_CASE") &&
            qEnvironmentVariableIntValue("BENCH_MAKER_CASE") != int(&c - cases.data()))
            continue;
        std::vector<double> ourPsnr, theirPsnr, ourSsim, theirSsim, ourTime, theirTime, ratios;
        for (const QString& file : files) {
            const Loaded loaded = readPicture(file);
            const Converted probe = convertFile(file, c.options);
            if (loaded.picture.isNull() || !probe.logo) {
                std::fprintf(stderr, "bench_maker: %s: %s%s\n", qPrintable(file), qPrintable(loaded.error),
                             qPrintable(probe.error));
                return 1;
            }
            const LogoFormat f = logoFormat(c.options.series);
            const QSize visible(f.width, c.options.animateFrom ? f.height - BandRows : f.height);
            const QImage ref = reference(loaded.picture, c.options, visible);
            Measured ours;
            for (int t = 0; t < Tries; ++t) {
                QElapsedTimer timer;
                timer.start();
                const Converted converted = convertFile(file, c.options);
                ours.ms = std::min(ours.ms, timer.nsecsElapsed() / 1e6);
                if (!converted.logo)
                    return 1;
                const QImage shown = toImage(*converted.logo).copy(QRect(QPoint(0, 0), visible));
                ours.psnr = psnr(ref, shown);
                ours.ssim = ssim(ref, shown);
            }
            ourPsnr.push_back(ours.psnr);
            ourSsim.push_back(ours.ssim);
            ourTime.push_back(ours.ms);
            if (!tools)
                continue;
            Measured theirs;
            if (!imagemagick(file, dir.path(), c.options, visible, loaded.picture.size(), c.colours, ref,
                             theirs)) {
                std::fprintf(stderr, "bench_maker: ImageMagick or pngquant failed on %s\n", qPrintable(file));
                return 1;
            }
            theirPsnr.push_back(theirs.psnr);
            theirSsim.push_back(theirs.ssim);
            theirTime.push_back(theirs.ms);
            ratios.push_back(ours.ms / theirs.ms);
            if (qEnvironmentVariableIsSet("BENCH_MAKER_EACH"))
                std::printf("  %s: %.2f / %.2f dB, %.1f / %.1f ms\n", qPrintable(QFileInfo(file).fileName()),
                            ours.psnr, theirs.psnr, ours.ms, theirs.ms);
        }
        if (!tools) {
            std::printf("%s: median PSNR %.2f dB, SSIM %.4f, in %.1f ms\n", c.name, median(ourPsnr),
                        median(ourSsim), median(ourTime));
            continue;
        }
        // Each picture's two times are taken close together, so their ratio is the steadiest.
        const double gap = median(ourPsnr) - median(theirPsnr), ssimGap = median(ourSsim) - median(theirSsim);
        const double ratio = median(ratios);
        met &= gap >= 0 && ssimGap >= 0 && ratio <= 0.5;
        std::printf(
            "%s: median PSNR %.2f dB, ImageMagick + pngquant %.2f dB, gap %+.2f dB (target >= 0); "
            "SSIM %.4f against %.4f (target >= 0); %.1f ms, ImageMagick + pngquant %.1f ms, ratio %.2f "
            "(target <= 0.5)\n",
            c.name, median(ourPsnr), median(theirPsnr), gap, median(ourSsim), median(theirSsim),
            median(ourTime), median(theirTime), ratio);
    }
    if (tools)
        std::printf("quality targets %s on %lld pictures\n", met ? "met" : "NOT met",
                    qlonglong(files.size()));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const int status = startUpRun())
        return status;
    if (const int status = speedRun())
        return status;
    return qualityRun();
}

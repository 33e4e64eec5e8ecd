// SPDX-License-Identifier: GPL-3.0-or-later
// The maker's help and check as whole programs against a plain Qt Core program; the maker from a
// file to a logo: a 4000 × 3000 JPEG against the Qt decoder and scaler it had before; then, on
// photographs, `zephlogo-maker convert` against ImageMagick, libvips and Pillow, each at its best
// (Lanczos, the colour profile applied) and with its own or libimagequant's colour reduction,
// all as whole programs in one run, all measured against an exact Lanczos reduction of the same
// geometry.
#include "logo/Convert.h"
#include "logo/LogoFile.h"

#include <QColorSpace>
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
#include <functional>
#include <vector>

namespace {
// The start-up comparison runs four times as many rounds, 28.
constexpr int Rounds = 7;
// Serves twice: as the least number of photographs that must be found, and as the number of
// pictures drawn when they are not. The list has 13 names, so one may be missing.
constexpr int QualityPictures = 12;
constexpr int Tries = 5; // the median of these counts: the machine may be shared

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

// Adds the same random step to red, green and blue, so the grain changes brightness and not hue,
// except where a channel is clamped. With an amount of 8, bounded(17) gives 0 to 16, less 8 is -8
// to 8. The image must have 32-bit pixels, since its lines are read as QRgb, and each pixel comes
// out opaque.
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
    // A fixed seed draws the same picture on every run of the program, so that times of different
    // runs can be compared.
    QRandomGenerator rng(42);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256), 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(rng.bounded(4000), rng.bounded(3000)), rng.bounded(300), rng.bounded(300));
    }
    // Painting has to be over before grain writes to the pixels directly.
    p.end();
    grain(image, rng, 8);
    return image;
}

// Drawn pictures, for a machine without the photographs: gradients, soft lights, hard edges.
QImage drawnPicture(int seed)
{
    // The seed picks the size in rotation and also starts the random numbers, so 12 seeds use each
    // of the six sizes twice. Seed 7 gives 1024 × 768.
    static const QSize sizes[] = {{800, 600}, {1024, 768}, {900, 600}, {600, 800}, {1200, 900}, {1000, 750}};
    const QSize size = sizes[seed % std::size(sizes)];
    QRandomGenerator rng(quint32(seed) + 1);
    // Each call draws three numbers from the shared generator, so adding, dropping or moving a
    // call changes everything drawn after it.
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
        // Shapes 0, 3, 6 and so on up to 39, 14 of the 40, are hard-edged rectangles; the other 26
        // are round lights that fade out to full transparency.
        if (i % 3 == 0) {
            p.setBrush(colour(rng.bounded(60, 256)));
            p.drawRect(QRectF(at, QSizeF(rng.bounded(size.width() / 3), rng.bounded(size.height() / 3))));
        } else {
            // The added 5 keeps the radius above zero when the random number is 0.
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

// Sorts its own copy and takes the element at half the size: index 3 of 7, but index 6 of 12, the
// upper of the middle two. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The peak signal-to-noise ratio over the three channels together. Both images must have 32-bit
// pixels and the same size, as only the size of the first is looked at. When every channel is off
// by 1, each pixel adds 3 to the sum, the mean square error is 1 and the result is 48.1 dB. Equal
// images would divide by zero, so they get 99.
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
    // Windows start every 4 pixels and must fit whole: a width of 16 gives starts at 0, 4 and 8.
    // Pixels past the last whole window do not count, and an image under 8 pixels in either
    // direction has no window and returns 1.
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
            // Mean of the squares less the square of the mean, over the 64 pixels of the window,
            // which needs just the five running sums.
            const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
            // The two constants keep the quotient defined on flat areas. Where both windows are
            // plain black, as on an empty border, all means and variances are 0 and the window
            // counts as C1 * C2 / (C1 * C2) = 1.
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
    // Pixels are three interleaved doubles. Only the chosen axis changes its length; the other one
    // is carried over line by line.
    const int inLen = horizontal ? inW : inH, outLen = outW;
    const int other = horizontal ? inH : inW;
    // Halving gives a scale of 2 and a support of 6 input pixels to each side, which also filters
    // out detail too fine for the result. When enlarging, the support stays at 3.
    const double scale = double(inLen) / outLen, support = 3.0 * std::max(1.0, scale);
    std::vector<double> out(size_t(outLen) * size_t(other) * 3);
    auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    for (int o = 0; o < outLen; ++o) {
        // Maps the middle of an output pixel to input coordinates, in which whole numbers are the
        // middles of pixels. At a scale of 2, output pixel 0 lies at 0.5, between input pixels 0
        // and 1, and its taps run from -5 to 6.
        const double centre = (o + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - support)) + 1, last = int(std::floor(centre + support));
        std::vector<std::pair<int, double>> taps;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double t = (i - centre) / std::max(1.0, scale);
            const double w = std::abs(t) < 3 ? sinc(t) * sinc(t / 3) : 0;
            // The weight comes from the unclamped position while the index is clamped, so taps
            // beyond the border repeat the edge pixel. In the example above, -5 to -1 all read
            // pixel 0, each with its own weight.
            taps.push_back({std::clamp(i, 0, inLen - 1), w});
            // The sampled weights do not add up to exactly 1. Dividing by their sum below keeps an
            // even area at its own value.
            sum += w;
        }
        for (int k = 0; k < other; ++k) {
            double c[3] = {0, 0, 0};
            for (const auto& [i, w] : taps) {
                // Rows in the input are always inW pixels long. Going across, k is the row and i
                // the column; going down, i is the row and k the column.
                const size_t at = horizontal ? (size_t(k) * inW + i) * 3 : (size_t(i) * inW + k) * 3;
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] += in[at + ch] * w;
            }
            // The row length of the output depends on the axis: outLen after the pass across,
            // still inW after the pass down.
            const size_t to = horizontal ? (size_t(k) * outLen + o) * 3 : (size_t(o) * inW + k) * 3;
            for (int ch = 0; ch < 3; ++ch)
                out[to + ch] = c[ch] / sum;
        }
    }
    return out;
}

// Resizes in two passes, first across and then down, which is possible because the filter is
// separable. The values stay doubles between the passes, so rounding happens once, at the very
// end. Transparency is not handled here; reference() paints the picture over black before it calls
// this.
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
    // The picture is already at its new width here, so that width is the input width of this pass.
    const std::vector<double> hv = lanczosAxis(h, size.width(), rgb.height(), size.height(), false);
    QImage out(size, QImage::Format_RGB32);
    // The filter has negative lobes and can overshoot at hard edges, so results are clamped after
    // rounding: -3.2 becomes 0 and 255.6 becomes 255.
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
    // Set before read(), so that the decoder can already deliver a smaller picture. The size
    // covers 1280 × 960 with the proportions kept; 4000 × 3000 becomes exactly 1280 × 960.
    reader.setScaledSize(reader.size().scaled(1280, 960, Qt::KeepAspectRatioByExpanding));
    const QImage picture = reader.read();
    const LogoFormat f = logoFormat(options.series);
    const QRect placed = placedRect(picture.size(), options);
    const QImage scaled = picture.scaled(placed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Marks where the colour reduction begins. The quantizing happens inside the condition below,
    // so the clock read after it covers that step.
    const qint64 reducing = timer.nsecsElapsed();
    // Where colours are animated, the index of the first animated one is also the number left for
    // the picture: 236 means indices 0 to 235. Otherwise the picture gets all colours of the
    // format.
    if (picture.isNull() || !quantizePicture(scaled, options.animateFrom.value_or(f.colours)))
        return -1;
    if (reduction)
        *reduction = (timer.nsecsElapsed() - reducing) / 1e6;
    return timer.nsecsElapsed() / 1e6;
}

// Times both pipelines in this process, on one JPEG written to a temporary folder. Any failed
// conversion returns 1; a missed target is only printed and still returns 0.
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
        // Writing the logo to bytes and checking it fall inside the maker's time, since the clock
        // is read only afterwards. before() stops at the reduced colours and does neither.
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
        // Each ratio pairs two runs of the same round, so a slow spell of the machine tends to
        // weigh on both. The median of these ratios need not equal the quotient of the two printed
        // medians.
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
    // A program that cannot be started, runs for more than 30 seconds, crashes or exits with
    // another code than 0 gives -1. The time includes creating the process, which is the point
    // when comparing short programs.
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
    // The check needs a real logo to read, so a small plain picture is converted with the default
    // options first.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 200));
    const Converted converted = convertPicture(picture, {});
    QFile file(logo);
    if (!converted.logo || !file.open(QIODevice::WriteOnly) || file.write(bmpBytes(*converted.logo)) < 0)
        return 1;
    // The file object lives on until the function returns. Without closing it, buffered bytes
    // might not be on disk when the maker reads the logo.
    file.close();
    const QString maker = QStringLiteral(ZEPHLOGO_MAKER), plain = QStringLiteral(PLAIN_QT_CORE);
    std::vector<double> helpMs, checkMs, plainMs, helpRatios, checkRatios;
    for (int round = 0; round < 4 * Rounds; ++round) {
        // The plain program runs between the two maker commands, so each of them is compared with
        // a neighbour in time.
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

// The maker is driven by the options and the other programs by the number of colours, so the two
// must agree: a case that animates from 236 has to name 236 colours. The name is only printed.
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
    // The painter is a temporary that is gone at the end of the statement, so the image is
    // finished before the next line uses it. The canvas below is painted the same way.
    QPainter(&opaque).drawImage(0, 0, picture);
    const QRect placed = placedRect(picture.size(), options);
    QImage canvas(visible, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    // Whatever part of the placed picture reaches beyond the canvas is clipped by the painter.
    // Where it does not fill the canvas, black remains.
    QPainter(&canvas).drawImage(placed.topLeft(), lanczos(opaque, placed.size()));
    return canvas;
}

// qualityRun fills this by position, so the order of the fields matters: quality first, then
// likeness, then time.
struct Measured {
    double psnr = 0, ssim = 0, ms = 0;
};

// A program as Debian installs it: a stand-in earlier on the PATH (a wrapper script, a pyenv
// shim) would add its own start to the anchor's time.
QString debianProgram(const QString& name)
{
    // The result is empty when the program is neither in /usr/bin nor on the PATH, and missing()
    // relies on that.
    const QString installed = QStringLiteral("/usr/bin/") + name;
    return QFileInfo(installed).isExecutable() ? installed : QStandardPaths::findExecutable(name);
}

// Started directly and not through a shell, so arguments such as the parentheses and the
// exclamation mark for ImageMagick need no quoting.
struct Step {
    QString program;
    QStringList arguments;
};

// One way from a picture to the logo's visible rows in `colours`, run as whole programs, each
// the way a careful user gets the best from it. The maker's own way reads its logo back.
struct Pipeline {
    QString name;
    bool maker = false;
    QStringList needs; // programs that must be there
    // Only builds the command lines; nothing runs until runSteps gets them. The list can therefore
    // be made just to read names and needs.
    std::function<std::vector<Step>(const QString& in, const QString& out)> steps;
};

// What every anchor is told about a picture, as its user would know it from looking at it.
struct Job {
    // An empty Job is enough where only the names and needs of the pipelines are wanted. The steps
    // need a filled one, as sizes, offsets and paths all come from here.
    QRect placed;
    QSize visible;
    int colours = 0;
    bool profile = false; // the file carries an ICC profile
    bool alpha = false;
    QString dir;
};

const char* const SrgbProfile = "/usr/share/color/icc/colord/sRGB.icc"; // Debian's colord-data

// Builds the list anew for each picture, always with the same entries in the same order, because
// qualityRun matches its results to them by index. The lambdas capture copies of the case and the
// job, so they stay valid after both arguments are gone.
std::vector<Pipeline> pipelines(const Case& c, const Job& job)
{
    // The exclamation mark makes ImageMagick take this exact size and not fit the picture inside
    // it. The proportions were settled when the place was worked out.
    const QString size = QStringLiteral("%1x%2!").arg(job.placed.width()).arg(job.placed.height());
    const QString canvas = QStringLiteral("%1x%2").arg(job.visible.width()).arg(job.visible.height());
    const QString at = QStringLiteral("+%1+%2").arg(job.placed.x()).arg(job.placed.y());
    const QString colours = QString::number(job.colours);
    const QString convert = debianProgram(QStringLiteral("convert")),
                  pngquant = debianProgram(QStringLiteral("pngquant")),
                  vips = debianProgram(QStringLiteral("vips")),
                  python = debianProgram(QStringLiteral("python3"));
    // ImageMagick: upright, to sRGB through the file's profile, over black, Lanczos onto its
    // place on a black canvas.
    auto magickResize = [=](const QString& in) {
        // The black canvas is the first image and the picture, in parentheses, the second, so that
        // turning, flattening and resizing touch the picture alone. The offset comes after the
        // closing parenthesis, where -composite uses it to lay the picture on the canvas.
        QStringList a{QStringLiteral("-size"), canvas, QStringLiteral("xc:black"),
                      QStringLiteral("("),     in,     QStringLiteral("-auto-orient")};
        if (job.profile)
            a << QStringLiteral("-intent") << QStringLiteral("Relative") << QStringLiteral("-profile")
              << QString::fromLatin1(SrgbProfile);
        // Removing alpha blends the picture with the background colour, here black, as reference()
        // does. It comes before the resize, so that the filter sees the same opaque pixels as the
        // reference.
        a << QStringLiteral("-colorspace") << QStringLiteral("sRGB") << QStringLiteral("-background")
          << QStringLiteral("black") << QStringLiteral("-alpha") << QStringLiteral("remove")
          << QStringLiteral("-filter") << QStringLiteral("Lanczos") << QStringLiteral("-resize") << size
          << QStringLiteral(")") << QStringLiteral("-geometry") << at << QStringLiteral("-composite");
        return a;
    };
    // pngquant at its default speed (4) or its slowest and best (1); Floyd-Steinberg dithering.
    auto quant = [=](const QString& from, const QString& out, const QString& speed = QStringLiteral("4")) {
        // Without --force pngquant refuses to write over a file that is already there.
        return Step{pngquant,
                    {colours, QStringLiteral("--speed"), speed, QStringLiteral("--force"),
                     QStringLiteral("--output"), out, from}};
    };
    // The maker has to stay first: qualityRun compares every other entry with index 0. It also
    // needs no installed program, so that index is never left out.
    std::vector<Pipeline> all;
    all.push_back(
        {QStringLiteral("zephlogo-maker convert"), true, {}, [=](const QString& in, const QString& out) {
             // Turns the options of the case back into command-line words, so the maker is timed
             // as a whole program like the rest. Any series but Pc98 becomes dosv, and any kind
             // but StartUp becomes shutdown.
             QStringList a{QStringLiteral("convert"), QStringLiteral("--series"),
                           c.options.series == Series::Pc98 ? QStringLiteral("pc98") : QStringLiteral("dosv"),
                           QStringLiteral("--kind"),
                           c.options.kind == Kind::StartUp ? QStringLiteral("startup")
                                                           : QStringLiteral("shutdown")};
             if (c.options.animateFrom)
                 a << QStringLiteral("--animate-from") << QString::number(*c.options.animateFrom);
             a << in << out;
             return std::vector<Step>{{QStringLiteral(ZEPHLOGO_MAKER), a}};
         }});
    all.push_back({QStringLiteral("ImageMagick -dither FloydSteinberg -colors"),
                   false,
                   {QStringLiteral("convert")},
                   [=](const QString& in, const QString& out) {
                       // The PNG8 prefix asks for a palette image whatever the file is called, so
                       // the colours chosen by -colors are what gets written.
                       return std::vector<Step>{{convert, magickResize(in)
                                                              << QStringLiteral("-dither")
                                                              << QStringLiteral("FloydSteinberg")
                                                              << QStringLiteral("-colors") << colours
                                                              << QStringLiteral("PNG8:") + out}};
                   }});
    // Its own colour reduction, dithered and not: without dithering it measures 2 to 3 dB better.
    all.push_back({QStringLiteral("ImageMagick +dither -colors"),
                   false,
                   {QStringLiteral("convert")},
                   [=](const QString& in, const QString& out) {
                       return std::vector<Step>{{convert, magickResize(in)
                                                              << QStringLiteral("+dither")
                                                              << QStringLiteral("-colors") << colours
                                                              << QStringLiteral("PNG8:") + out}};
                   }});
    all.push_back({QStringLiteral("ImageMagick + pngquant --speed 1"),
                   false,
                   {QStringLiteral("convert"), QStringLiteral("pngquant")},
                   [=](const QString& in, const QString& out) {
                       // Both pngquant variants write their resized picture to this same path.
                       // That works because the steps run strictly one after another, each run
                       // making the file afresh before it is read.
                       const QString resized = job.dir + QStringLiteral("/im.png");
                       // The file in between is full-colour at 8 bits a channel, so the colours
                       // are reduced once, by pngquant. Writing and reading it counts in the time.
                       return std::vector<Step>{
                           {convert, magickResize(in) << QStringLiteral("-depth") << QStringLiteral("8")
                                                      << QStringLiteral("PNG24:") + resized},
                           quant(resized, out, QStringLiteral("1"))};
                   }});
    all.push_back({QStringLiteral("ImageMagick + pngquant"),
                   false,
                   {QStringLiteral("convert"), QStringLiteral("pngquant")},
                   [=](const QString& in, const QString& out) {
                       const QString resized = job.dir + QStringLiteral("/im.png");
                       return std::vector<Step>{
                           {convert, magickResize(in) << QStringLiteral("-depth") << QStringLiteral("8")
                                                      << QStringLiteral("PNG24:") + resized},
                           quant(resized, out)};
                   }});
    // libvips: thumbnail turns the picture upright and brings it to sRGB through its profile,
    // reducing with Lanczos (lanczos3); then over black, onto its place, and pngquant.
    all.push_back({QStringLiteral("libvips (vips thumbnail) + pngquant"),
                   false,
                   {QStringLiteral("vips"), QStringLiteral("pngquant")},
                   [=](const QString& in, const QString& out) {
                       // The files in between use libvips' own uncompressed format, which costs no
                       // encoding. Only the last one is a PNG, because pngquant has to read it.
                       const QString thumb = job.dir + QStringLiteral("/vips-thumb.v"),
                                     flat = job.dir + QStringLiteral("/vips-flat.v"),
                                     placed = job.dir + QStringLiteral("/vips.png");
                       QStringList thumbnail{QStringLiteral("thumbnail"),
                                             in,
                                             thumb,
                                             QString::number(job.placed.width()),
                                             QStringLiteral("--height"),
                                             QString::number(job.placed.height()),
                                             QStringLiteral("--size"),
                                             QStringLiteral("force")};
                       // Only through a profile the file has: libvips' own sRGB profile is
                       // not the identity on a picture without one (32 dB on coffee.png).
                       if (job.profile)
                           thumbnail << QStringLiteral("--export-profile") << QStringLiteral("srgb")
                                     << QStringLiteral("--intent") << QStringLiteral("relative");
                       std::vector<Step> steps{{vips, thumbnail}};
                       // Flattening starts another program, so it is done only for a picture with
                       // transparency. Its default background is black, as in the reference.
                       if (job.alpha)
                           steps.push_back({vips, {QStringLiteral("flatten"), thumb, flat}});
                       // Reads the flattened picture where there is one and the thumbnail
                       // otherwise. The area around the picture is filled with black, the default
                       // of embed.
                       steps.push_back(
                           {vips,
                            {QStringLiteral("embed"), job.alpha ? flat : thumb, placed,
                             QString::number(job.placed.x()), QString::number(job.placed.y()),
                             QString::number(job.visible.width()), QString::number(job.visible.height())}});
                       steps.push_back(quant(placed, out));
                       return steps;
                   }});
    all.push_back(
        {QStringLiteral("Pillow + libimagequant (python3-pil)"),
         false,
         {QStringLiteral("python3")},
         [=](const QString& in, const QString& out) {
             // All arguments are positional, so their order has to match what the script reads.
             // The last one is 1 when the file carries a profile and 0 when not.
             return std::vector<Step>{
                 {python,
                  {QStringLiteral(PILLOW_ANCHOR), in, out, QString::number(job.placed.width()),
                   QString::number(job.placed.height()), QString::number(job.placed.x()),
                   QString::number(job.placed.y()), QString::number(job.visible.width()),
                   QString::number(job.visible.height()), colours, QString::number(int(job.profile))}}};
         }});
    return all;
}

// Whether `pipeline` can run here: its programs are installed (Pillow with libimagequant).
QString missing(const Pipeline& pipeline)
{
    // Returns the name of the first thing lacking, which goes straight into the message printed
    // for it, or an empty string when the pipeline can run.
    for (const QString& program : pipeline.needs) {
        if (debianProgram(program).isEmpty())
            return program;
    }
    // That python3 is there says nothing about its modules. The one-line script exits with an
    // error when Pillow is absent or was built without libimagequant.
    if (pipeline.needs.contains(QStringLiteral("python3")) &&
        QProcess::execute(debianProgram(QStringLiteral("python3")),
                          {QStringLiteral("-c"), QStringLiteral("from PIL import features, ImageCms; "
                                                                "assert features.check('libimagequant')")}) !=
            0)
        return QStringLiteral("Pillow with libimagequant (python3-pil)");
    return {};
}

// Every program gets the four threads the maker allows itself: OpenMP's threads (ImageMagick's,
// pngquant's, Pillow's libimagequant's) spin while they wait, and one for each of the 15 cores
// of a shared machine took pngquant from 70 ms to 300 to 670 ms.
QProcessEnvironment boundThreads()
{
    // Starts from the caller's environment, so PATH and the rest stay; the two thread settings
    // replace any the caller had.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("4"));
    environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("4"));
    return environment;
}

// The steps in turn, in ms from the first start to the last exit; -1 when one fails.
double runSteps(const std::vector<Step>& steps)
{
    // Made once, on the first call, and before the clock starts, so it adds nothing to a measured
    // time.
    static const QProcessEnvironment environment = boundThreads();
    QElapsedTimer timer;
    timer.start();
    // Each step reads what the one before it wrote, so the first failure ends the run.
    for (const Step& step : steps) {
        QProcess process;
        process.setProcessEnvironment(environment);
        // Puts standard error into the same stream, so that the message below shows what the
        // program complained about.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(step.program, step.arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            std::fprintf(stderr, "bench_maker: %s %s failed: %s\n", qPrintable(step.program),
                         qPrintable(step.arguments.join(u' ')), process.readAll().constData());
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1e6;
}

// What the pipeline wrote, as the rows that show.
QImage shownBy(const Pipeline& pipeline, const QString& out, QSize visible)
{
    if (pipeline.maker) {
        QFile file(out);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A logo may have more rows than are compared, so the copy keeps the visible ones from the
        // top. A file that cannot be read as a logo gives a null image, which stops the benchmark.
        const std::optional<IndexedPicture> logo = readLogo(file.readAll());
        return logo ? toImage(*logo).copy(QRect(QPoint(0, 0), visible)) : QImage();
    }
    // The anchors write palette images, while psnr reads 32-bit pixels, hence the conversion. A
    // picture of any other size is turned into a null image and not compared.
    const QImage image = QImage(out).convertToFormat(QImage::Format_RGB32);
    return image.size() == visible ? image : QImage();
}

// For each case and picture, every pipeline present is run Tries times, its picture is measured
// against the reference, and the medians over the pictures are judged against the targets. Missed
// targets are only reported; 1 is returned when a picture, a program or its output fails.
int qualityRun()
{
    QTemporaryDir dir;
    QStringList files, names;
    for (const char* name : Photographs) {
        const QString path = QDir(QString::fromLatin1(SkimageDir)).filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile()) {
            files.append(path);
            names.append(QFileInfo(path).completeBaseName());
        }
    }
    // All or nothing: with too few photographs, those found are dropped as well, so a result never
    // mixes photographs with drawn pictures.
    if (files.size() < QualityPictures) {
        std::printf("photographs of python3-skimage not found in %s (scripts/setup.sh bench); drawn "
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
    cases[0] = {"256 colours (DOS/V shut-down)", {}, 256};
    // Without an animateFrom value, the whole height of the logo is visible and compared.
    cases[0].options.kind = Kind::ShutDown;
    cases[1] = {"236 colours (DOS/V start-up, above the band)", {}, 236};
    cases[1].options.animateFrom = 236;
    cases[1].options.aboveBand = true;
    cases[2] = {"16 colours (PC-98 shut-down)", {}, 16};
    cases[2].options.series = Series::Pc98;
    cases[2].options.kind = Kind::ShutDown;

    // Which anchors run here.
    std::vector<bool> present;
    // Names and needs are the same for every case and picture, so one look with an empty job
    // settles which pipelines run. The flags keep the positions of the list, with absent ones
    // marked and not removed.
    for (const Pipeline& p : pipelines(cases[0], {})) {
        const QString lacking = missing(p);
        present.push_back(lacking.isEmpty());
        if (!lacking.isEmpty())
            std::printf("%s is left out: no %s (scripts/setup.sh bench installs it)\n", qPrintable(p.name),
                        qPrintable(lacking));
    }

    // Gathers the verdicts of all cases that run; one missed target in one of them makes the final
    // line say so.
    bool met = true;
    for (const Case& c : cases) {
        // BENCH_MAKER_CASE picks a single case by its index in the list: 1 runs only the 236
        // colours.
        if (qEnvironmentVariableIsSet("BENCH_MAKER_CASE") &&
            qEnvironmentVariableIntValue("BENCH_MAKER_CASE") != int(&c - cases.data()))
            continue;
        const size_t count = present.size();
        // Per pipeline, per picture.
        std::vector<std::vector<Measured>> results(count);
        std::vector<std::vector<double>> ratios(count); // the maker's time over the pipeline's
        for (const QString& file : files) {
            const Loaded loaded = readPicture(file);
            if (loaded.picture.isNull()) {
                std::fprintf(stderr, "bench_maker: %s: %s\n", qPrintable(file), qPrintable(loaded.error));
                return 1;
            }
            const LogoFormat f = logoFormat(c.options.series);
            Job job;
            // With animated colours, the rows of the band at the bottom are taken off the height,
            // so the picture is placed and compared above it.
            job.visible = QSize(f.width, c.options.animateFrom ? f.height - BandRows : f.height);
            job.placed = placedRect(loaded.picture.size(), c.options);
            job.colours = c.colours;
            job.alpha = loaded.picture.hasAlphaChannel();
            // Qt decodes the file itself here, just to learn whether it has a colour space of its
            // own.
            job.profile = QImageReader(file).read().colorSpace().isValid();
            job.dir = dir.path();
            // Worked out once for each picture and outside every timed part, as the exact filter
            // is slow.
            const QImage ref = reference(loaded.picture, c.options, job.visible);
            const std::vector<Pipeline> all = pipelines(c, job);
            std::vector<std::vector<double>> times(count);
            std::vector<QImage> shown(count);
            // Round by round, each pipeline once, starting with the next one each round, so
            // that the machine's load falls on all alike.
            for (int round = 0; round < Tries; ++round) {
                for (size_t k = 0; k < count; ++k) {
                    // With seven pipelines, round 2 runs them in the order 2, 3, 4, 5, 6, 0, 1.
                    // Absent ones keep their turn and are skipped.
                    const size_t i = (k + size_t(round)) % count;
                    if (!present[i])
                        continue;
                    const QString out = dir.filePath(QStringLiteral("out%1%2").arg(i).arg(
                        all[i].maker ? QStringLiteral(".sys") : QStringLiteral(".png")));
                    // The same names serve every picture. Without this, a program that wrote
                    // nothing could be judged by its output for the picture before.
                    QFile::remove(out);
                    const double ms = runSteps(all[i].steps(file, out));
                    if (ms < 0)
                        return 1;
                    times[i].push_back(ms);
                    // The quality is measured on the first round's output; the later rounds only
                    // add times.
                    if (round == 0)
                        shown[i] = shownBy(all[i], out, job.visible);
                    if (shown[i].isNull()) {
                        std::fprintf(stderr, "bench_maker: %s gave no picture of %dx%d for %s\n",
                                     qPrintable(all[i].name), job.visible.width(), job.visible.height(),
                                     qPrintable(file));
                        return 1;
                    }
                }
            }
            for (size_t i = 0; i < count; ++i) {
                if (!present[i])
                    continue;
                // One entry for each picture, with the time already reduced to the median of its
                // tries.
                results[i].push_back({psnr(ref, shown[i]), ssim(ref, shown[i]), median(times[i])});
                // Index 0 is handled first in this loop, so the maker's entry for this picture is
                // already there when the others are divided into it. 50 ms for the maker against
                // 100 ms gives 0.5, so smaller is better for the maker.
                ratios[i].push_back(results[0].back().ms / results[i].back().ms);
            }
            // When BENCH_MAKER_EACH is set, a line for each picture is printed too, in the order
            // of the pipelines and without the absent ones.
            if (qEnvironmentVariableIsSet("BENCH_MAKER_EACH")) {
                std::printf("  %s%s:", qPrintable(QFileInfo(file).fileName()),
                            job.profile ? " (profile)" : "");
                for (size_t i = 0; i < count; ++i) {
                    if (present[i])
                        std::printf(" %.2f dB %.0f ms;", results[i].back().psnr, results[i].back().ms);
                }
                std::printf("\n");
            }
        }
        // Takes the median over the pictures of whichever field is passed, so quality, likeness
        // and time share the same code.
        auto column = [&](size_t i, double Measured::*field) {
            std::vector<double> v;
            for (const Measured& m : results[i])
                v.push_back(m.*field);
            return median(v);
        };
        const std::vector<Pipeline> names = pipelines(c, {});
        std::printf("%s, medians over %lld pictures:\n", c.name, qlonglong(files.size()));
        std::printf("  %-42s %8s %7s %8s %16s\n", "program", "PSNR dB", "SSIM", "ms", "maker / this");
        const double ours = column(0, &Measured::psnr);
        // The -1 values mean that no such anchor ran, in which case its target is not judged
        // below. The large starting time lets the first anchor of sufficient quality win.
        double bestOther = -1, pillow = -1, fastest = 1e9, fastestRatio = 0;
        QString fastestName;
        for (size_t i = 0; i < count; ++i) {
            if (!present[i])
                continue;
            const double q = column(i, &Measured::psnr);
            std::printf("  %-42s %8.2f %7.4f %8.1f", qPrintable(names[i].name), q, column(i, &Measured::ssim),
                        column(i, &Measured::ms));
            // The maker's own row ends here: it has no ratio to itself and must not count among
            // the anchors.
            if (i == 0) {
                std::printf("\n");
                continue;
            }
            std::printf(" %16.2f\n", median(ratios[i]));
            // Pillow is told apart by its need for python3, which no other entry has. It is kept
            // out of the best anchor because it is held to a target of its own.
            if (names[i].needs.contains(QStringLiteral("python3")))
                pillow = q;
            else
                bestOther = std::max(bestOther, q);
            // Of the maker's quality: no more than the 0.1 dB the target allows below it.
            if (q >= ours - 0.1 && column(i, &Measured::ms) < fastest) {
                fastest = column(i, &Measured::ms);
                // The median of the ratios picture by picture, not the quotient of the two median
                // times in the table. With the maker at 30.00 dB, an anchor at 29.92 can become
                // the fastest, while one at 29.85 cannot.
                fastestRatio = median(ratios[i]);
                fastestName = names[i].name;
            }
        }
        if (bestOther >= 0) {
            met &= ours >= bestOther;
            std::printf("  PSNR against the best anchor but Pillow: %+.2f dB (target >= 0)\n",
                        ours - bestOther);
        }
        if (pillow >= 0) {
            met &= ours >= pillow - 0.1;
            std::printf("  PSNR against Pillow + libimagequant: %+.2f dB (target >= -0.10)\n", ours - pillow);
        }
        if (!fastestName.isEmpty()) {
            // Judged only when some anchor reaches that quality; a maker ahead of all of them by
            // more than 0.1 dB has no time target to meet.
            met &= fastestRatio <= 0.5;
            std::printf("  time against the fastest anchor of that quality, %s: ratio %.2f (target <= 0.5)\n",
                        qPrintable(fastestName), fastestRatio);
        } else {
            std::printf("  no anchor comes within 0.1 dB of the maker's quality\n");
        }
    }
    std::printf("quality and time targets %s on %lld pictures\n", met ? "met" : "NOT met",
                qlonglong(files.size()));
    return 0;
}
} // namespace

// Runs the three parts in order, and the first to fail ends the program with its status. A core
// application is enough, as the pictures are drawn in memory from shapes, without windows or text.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const int status = startUpRun())
        return status;
    if (const int status = speedRun())
        return status;
    return qualityRun();
}

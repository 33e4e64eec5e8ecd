// Converting a 4000 × 3000 photo to a DOS/V start-up logo, against decoding the photo alone;
// then the colours the maker chooses, against pngquant (where installed) on the same pixels.
#include "logo/Convert.h"
#include "logo/LogoFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
constexpr int Tries = 5; // the fastest of these counts: the machine may be shared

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

// The quality run's pictures, one for each seed: gradients of three colours, soft lights and
// hard-edged shapes in random colours, grain; of several shapes, so that some have a border.
QImage testPicture(int seed)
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

int speedRun()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    if (!photo().save(file, "JPEG", 90))
        return 1;

    std::vector<double> decode, convert;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QImageReader reader(file);
        if (reader.read().isNull())
            return 1;
        decode.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        const Loaded loaded = readPicture(file);
        ConvertOptions options;
        options.animateFrom = 236;
        options.aboveBand = true;
        const Converted converted = convertPicture(loaded.picture, options);
        if (!converted.logo || !checkLogo(bmpBytes(*converted.logo)).ok)
            return 1;
        convert.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double d = median(decode), c = median(convert);
    std::printf("4000 x 3000 photo to a DOS/V start-up logo: %.1f ms; decoding it alone: %.1f ms; ratio %.2f "
                "(target <= 3)\n",
                c, d, c / d);
    return 0;
}

struct Case {
    const char* name;
    ConvertOptions options;
    int colours;
};

// Each picture framed as the maker frames it; the maker's colours and pngquant's for the same
// pixels, each measured against them.
int qualityRun()
{
    const QString pngquant = QStandardPaths::findExecutable(QStringLiteral("pngquant"));
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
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
        std::vector<double> ours, theirs, ourTime, theirTime;
        for (int seed = 0; seed < QualityPictures; ++seed) {
            const QImage picture = testPicture(seed);
            const QImage framed = framePicture(picture, c.options);
            double best = 1e9;
            QImage shown;
            for (int t = 0; t < Tries; ++t) {
                QElapsedTimer timer;
                timer.start();
                const Converted converted = convertPicture(picture, c.options);
                best = std::min(best, timer.nsecsElapsed() / 1e6);
                if (!converted.logo)
                    return 1;
                shown = toImage(*converted.logo).copy(framed.rect());
            }
            ours.push_back(psnr(framed, shown));
            ourTime.push_back(best);
            if (pngquant.isEmpty())
                continue;
            if (!framed.save(in))
                return 1;
            best = 1e9;
            for (int t = 0; t < Tries; ++t) {
                QElapsedTimer timer;
                timer.start();
                const int status =
                    QProcess::execute(pngquant, {QString::number(c.colours), QStringLiteral("--force"),
                                                 QStringLiteral("--output"), out, in});
                best = std::min(best, timer.nsecsElapsed() / 1e6);
                if (status != 0)
                    return 1;
            }
            theirs.push_back(psnr(framed, QImage(out).convertToFormat(QImage::Format_RGB32)));
            theirTime.push_back(best);
        }
        if (pngquant.isEmpty()) {
            std::printf("%s: median PSNR %.2f dB in %.1f ms (pngquant not installed)\n", c.name, median(ours),
                        median(ourTime));
            continue;
        }
        // Each picture's two times are taken close together, so their ratio is the steadiest.
        std::vector<double> ratios;
        for (size_t i = 0; i < ourTime.size(); ++i)
            ratios.push_back(ourTime[i] / theirTime[i]);
        const double gap = median(ours) - median(theirs), ratio = median(ratios);
        met &= gap >= 0 && ratio <= 0.5;
        std::printf("%s: median PSNR %.2f dB, pngquant %.2f dB, gap %+.2f dB (target >= 0); "
                    "%.1f ms, pngquant %.1f ms, ratio %.2f (target <= 0.5)\n",
                    c.name, median(ours), median(theirs), gap, median(ourTime), median(theirTime), ratio);
    }
    if (!pngquant.isEmpty())
        std::printf("quality targets %s on %d pictures\n", met ? "met" : "NOT met", QualityPictures);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const int status = speedRun())
        return status;
    return qualityRun();
}

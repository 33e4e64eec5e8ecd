// Converting a 4000 × 3000 photo to a DOS/V start-up logo, against decoding the photo alone.
#include "logo/Convert.h"
#include "logo/LogoFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int Rounds = 7;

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
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(17)) - 8;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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

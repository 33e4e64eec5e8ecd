// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scenes.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

namespace {
// Paints the 640 × 400 screens of the logos, plus a smaller placeholder for a missing picture,
// from theme colours, simple shapes and text. drawScene stacks sky, orb, particles and ground in
// that order, so later layers cover earlier ones, and then lays the screen's text on top.
// Particles and ground share one seeded generator: the same theme and seed give the same scenery,
// and one more random draw among the particles also reshapes the ground.
constexpr int W = 640;
constexpr int H = 400;

QFont font(int pixels, bool bold = true)
{
    QFont f(QStringLiteral("Noto Sans CJK JP"));
    // Pixels, not points, so the text keeps its height relative to the fixed rectangles whatever
    // the DPI of the paint device.
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

void shadowedText(QPainter& p, const QRect& rect, const QString& text, const QFont& f, const QColor& colour)
{
    p.setFont(f);
    // The shadow goes first, two pixels right and down, so the coloured text covers all but its
    // lower right edge.
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(rect.translated(2, 2), Qt::AlignCenter, text);
    p.setPen(colour);
    p.drawText(rect, Qt::AlignCenter, text);
}

void drawSky(QPainter& p, const Theme& t)
{
    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0, t.skyTop);
    sky.setColorAt(1, t.skyBottom);
    p.fillRect(0, 0, W, H, sky);
}

void drawOrb(QPainter& p, const Theme& t)
{
    if (t.orb == Orb::None)
        return;
    const QPointF centre = t.orb == Orb::Planet ? QPointF(470, 120) : QPointF(500, 110);
    const qreal radius = t.orb == Orb::Planet ? 70 : 42;
    QRadialGradient glow(centre, radius * 2.2);
    QColor halo = t.orbColour;
    halo.setAlpha(90);
    glow.setColorAt(0, halo);
    glow.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, radius * 2.2, radius * 2.2);
    // The highlight sits a third of the radius up and left of the centre. For the planet (radius
    // 70) the gradient ends 91 pixels from there while the lower right rim is about 103 away, so
    // that rim gets the full dark colour.
    QRadialGradient body(centre - QPointF(radius / 3, radius / 3), radius * 1.3);
    body.setColorAt(0, t.orbColour.lighter(140));
    body.setColorAt(1, t.orbColour.darker(t.orb == Orb::Planet ? 200 : 110));
    p.setBrush(body);
    p.drawEllipse(centre, radius, radius);
    if (t.orb == Orb::Moon) {
        // A slightly smaller disc in the sky colour, shifted right and up, covers most of the moon
        // and leaves a crescent at the lower left.
        p.setBrush(t.skyTop);
        p.drawEllipse(centre + QPointF(18, -10), radius * 0.9, radius * 0.9);
    } else if (t.orb == Orb::Planet) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(t.orbColour.lighter(170), 6));
        // The ring is an unfilled ellipse, 126 by 31.5 pixels in half-axes, that crosses in front
        // of the planet's body.
        p.drawEllipse(centre, radius * 1.8, radius * 0.45);
    }
}

void drawParticles(QPainter& p, const Theme& t, QRandomGenerator& rng)
{
    p.setPen(Qt::NoPen);
    const int count = t.particles == Particles::Stars ? 160 : t.particles == Particles::Clouds ? 7 : 70;
    for (int i = 0; i < count; ++i) {
        const qreal x = rng.bounded(W);
        // Stars and clouds stay in the upper 230 rows; the other kinds spread over the whole
        // height, and the ground painted later hides those it covers.
        const qreal y =
            rng.bounded(t.particles == Particles::Stars || t.particles == Particles::Clouds ? 230 : H);
        QColor c = t.particleColour;
        switch (t.particles) {
        case Particles::Stars: {
            // The double bound selects the fractional overload, giving radii from 0.6 to just
            // under 2.4; an int bound would give whole steps only.
            const qreal r = 0.6 + rng.bounded(1.8);
            c.setAlpha(120 + rng.bounded(135));
            p.setBrush(c);
            p.drawEllipse(QPointF(x, y), r, r);
            break;
        }
        case Particles::Petals:
        case Particles::Leaves: {
            // The translation and rotation apply to one petal or leaf; without the save and
            // restore they would add up from one to the next.
            p.save();
            p.translate(x, y);
            p.rotate(rng.bounded(360));
            p.setBrush(i % 3 ? c : c.lighter(130));
            const qreal s = 4 + rng.bounded(5);
            p.drawEllipse(QRectF(-s, -s / 2, 2 * s, s));
            p.restore();
            break;
        }
        case Particles::Snow: {
            const qreal r = 1.5 + rng.bounded(3.0);
            c.setAlpha(200);
            p.setBrush(c);
            p.drawEllipse(QPointF(x, y), r, r);
            break;
        }
        case Particles::Bubbles: {
            const qreal r = 3 + rng.bounded(9.0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(c, 1.5));
            p.drawEllipse(QPointF(x, y), r, r);
            p.setPen(Qt::NoPen);
            break;
        }
        case Particles::Clouds: {
            c.setAlpha(210);
            p.setBrush(c);
            const qreal s = 30 + rng.bounded(40);
            // A cloud is four overlapping ellipses half a size apart. With s = 40 they sit at x +
            // 0, 20, 40 and 60, every second one 6 pixels lower, each 20 by 14 in half-axes.
            for (int k = 0; k < 4; ++k)
                p.drawEllipse(QPointF(x + k * s * 0.5, y + (k % 2) * 6), s * 0.5, s * 0.35);
            break;
        }
        }
    }
}

void drawGround(QPainter& p, const Theme& t, QRandomGenerator& rng)
{
    p.setPen(Qt::NoPen);
    const QColor g = t.groundColour;
    switch (t.ground) {
    case Ground::Sea: {
        // The horizon is at y = 260. The glints below start between 268 and 387, so they stay on
        // the water, and are 20 to 59 pixels long.
        QLinearGradient sea(0, 260, 0, H);
        sea.setColorAt(0, g.lighter(130));
        sea.setColorAt(1, g.darker(160));
        p.fillRect(0, 260, W, H - 260, sea);
        p.setPen(QPen(g.lighter(180), 2));
        for (int i = 0; i < 40; ++i) {
            const int y = 268 + rng.bounded(120);
            const int x = rng.bounded(W);
            p.drawLine(x, y, x + 20 + rng.bounded(40), y);
        }
        break;
    }
    case Ground::Mountains: {
        for (int layer = 0; layer < 3; ++layer) {
            QPainterPath path(QPointF(0, H));
            const qreal base = 220 + layer * 50;
            // Points at multiples of 80 are pushed 30 pixels down, so valleys tend to alternate
            // with peaks. In the first layer x = 0 lands between 191 and 250, x = 40 between 161
            // and 220.
            for (int x = 0; x <= W; x += 40)
                path.lineTo(x, base - rng.bounded(60 + layer * 10) + (x % 80 == 0 ? 30 : 0));
            path.lineTo(W, H);
            // Layers run from far to near: each starts 50 pixels lower and is darker, with factors
            // 100 (unchanged), 145 and 190.
            p.setBrush(g.darker(100 + layer * 45));
            p.drawPath(path);
        }
        break;
    }
    case Ground::Hills: {
        for (int layer = 0; layer < 3; ++layer) {
            QPainterPath path(QPointF(0, H));
            const qreal base = 270 + layer * 40;
            path.lineTo(0, base);
            // No random draws here: the hills have the same outline for any seed, and only the
            // colours come from the theme.
            path.cubicTo(W * 0.3, base - 70, W * 0.6, base + 40, W, base - 30);
            path.lineTo(W, H);
            p.setBrush(layer % 2 ? g.darker(130) : g.lighter(110 + layer * 10));
            p.drawPath(path);
        }
        break;
    }
    case Ground::City: {
        // The step (26 to 45) is drawn separately from the width (20 to 45), so buildings may
        // overlap or leave gaps; a later one covers its left neighbour.
        for (int x = 0; x < W; x += 26 + rng.bounded(20)) {
            const int h = 50 + rng.bounded(120);
            const int w = 20 + rng.bounded(26);
            p.setBrush(g);
            p.drawRect(x, H - h, w, h);
            p.setBrush(QColor(255, 230, 140));
            // Windows keep clear of the edges. A building 50 high and 20 wide at x = 100 has rows
            // at 358, 370 and 382 and columns at 104 and 112; about one window in three is lit.
            for (int wy = H - h + 8; wy < H - 8; wy += 12) {
                for (int wx = x + 4; wx < x + w - 4; wx += 8) {
                    if (rng.bounded(3) == 0)
                        p.drawRect(wx, wy, 3, 5);
                }
            }
        }
        break;
    }
    case Ground::Forest: {
        p.fillRect(0, 330, W, H - 330, g.darker(150));
        for (int i = 0; i < 26; ++i) {
            const qreal x = rng.bounded(W);
            const qreal h = 80 + rng.bounded(90);
            QPolygonF tree;
            // Trunkless triangles standing on y = 360, inside the floor that begins at 330; the
            // width is half the height.
            tree << QPointF(x, H - 40 - h) << QPointF(x - h / 4, H - 40) << QPointF(x + h / 4, H - 40);
            p.setBrush(i % 2 ? g : g.darker(120));
            p.drawPolygon(tree);
        }
        break;
    }
    }
}
} // namespace

QImage drawScene(const Theme& theme, Screen screen, int seed)
{
    QImage image(W, H, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator rng{quint32(seed)};
    drawSky(p, theme);
    drawOrb(p, theme);
    drawParticles(p, theme, rng);
    drawGround(p, theme, rng);

    switch (screen) {
    case Screen::StartUp:
        shadowedText(p, QRect(0, 120, W, 70), QStringLiteral("Windows 95"), font(54), Qt::white);
        shadowedText(p, QRect(0, 190, W, 40), theme.title, font(26), QColor(255, 250, 220));
        break;
    case Screen::ShuttingDown:
        // A translucent black veil dims the finished scene so the text stands out; the last screen
        // uses a denser one, 175 against 110 out of 255.
        p.fillRect(image.rect(), QColor(0, 0, 0, 110));
        shadowedText(p, QRect(0, 130, W, 50), QStringLiteral("Windows を終了しています"), font(34),
                     Qt::white);
        shadowedText(p, QRect(0, 190, W, 40), QStringLiteral("しばらくお待ちください…"), font(24),
                     QColor(230, 230, 255));
        break;
    case Screen::ShutDown:
        p.fillRect(image.rect(), QColor(0, 0, 0, 175));
        shadowedText(p, QRect(0, 140, W, 50), QStringLiteral("電源を切る準備ができました。"), font(32),
                     QColor(255, 170, 60));
        shadowedText(p, QRect(0, 200, W, 40), theme.title, font(20), QColor(220, 220, 220));
        break;
    }
    return image;
}

QImage drawStandardStartUp()
{
    const Theme sky{QStringLiteral("標準の起動ロゴ"),
                    QColor(60, 110, 220),
                    QColor(170, 210, 255),
                    Ground::Hills,
                    QColor(90, 160, 90),
                    Orb::None,
                    QColor(),
                    Particles::Clouds,
                    QColor(255, 255, 255),
                    QColor(),
                    QColor()};
    // The fixed seed puts the clouds in the same places on every build. The invalid band colours
    // do no harm, as drawScene does not read them.
    return drawScene(sky, Screen::StartUp, 95);
}

QImage drawStandardScreen(Screen screen)
{
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Any value other than ShuttingDown gets the power-off message.
    if (screen == Screen::ShuttingDown) {
        shadowedText(p, QRect(0, 150, W, 50), QStringLiteral("しばらくお待ちください。"), font(32),
                     QColor(200, 200, 255));
        shadowedText(p, QRect(0, 210, W, 30), QStringLiteral("Windows を終了しています"), font(18, false),
                     Qt::white);
    } else {
        shadowedText(p, QRect(0, 160, W, 60), QStringLiteral("電源を切る準備ができました。"), font(34),
                     QColor(255, 150, 40));
    }
    return image;
}

QImage drawMissingPicture()
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(96, 96, 96), 6));
    p.drawLine(40, 40, 280, 200);
    p.drawLine(280, 40, 40, 200);
    shadowedText(p, QRect(0, 95, 320, 50), QStringLiteral("ファイルがありません"), font(26), Qt::white);
    return image;
}

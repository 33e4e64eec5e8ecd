/*
 * Gives Qt widgets the positions, colours and pictures of a layout measured in twips. Coordinates
 * go through twips() and colours through vbColor() on their way to a widget. A picture goes from a
 * DOS path through the host's drive map in loadPicture() to a PictureBox, which stretches it when
 * painting. applyLookAndFeel() sets the application's style, font and palette; systemFont() builds
 * on that font, so it should be called afterwards.
 */
#include "platform/Toolkit.h"

#include "platform/HostFileSystem.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QStyleFactory>

int twips(int value)
{
    // The division is in floating point so that the result rounds to the nearest pixel instead of
    // being cut off.
    return qRound(value / double(TwipsPerPixel));
}

QRect twipsRect(int left, int top, int width, int height)
{
    // Each value is rounded by itself, so the right edge can be a pixel away from twips(left +
    // width).
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

// Red is in the lowest byte: 0x0000FF is red and 0xFF0000 is blue. The top byte is ignored.
QColor vbColor(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QString indexedName(const QString& name, int index)
{
    return QStringLiteral("%1(%2)").arg(name).arg(index);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
                  int height, std::optional<quint32> background, Qt::Alignment alignment)
{
    auto* label = place(new QLabel(parent), name, left, top, width, height);
    // Otherwise Qt would guess, and text that looks like markup would be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(alignment);
    // Without a colour the label fills nothing and its parent shows through.
    if (background) {
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, vbColor(*background));
        label->setPalette(pal);
    }
    return label;
}

QFont systemFont()
{
    // The System font is a raster font of one size: asked for 13.5 pt it still draws its
    // characters about 13 pixels wide, which is what its boxes are laid out for.
    QFont font = QApplication::font();
    // A size in pixels does not change with the screen's DPI, as one in points would.
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

// A line is a thin filled widget, so only horizontal and vertical ones can be drawn; a slanted one
// comes out vertical at its smaller x.
QWidget* makeLine(QWidget* parent, const QString& name, int x1, int y1, int x2, int y2,
                  std::optional<quint32> colour, int width)
{
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    // Lets clicks through to whatever lies under the line.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, colour ? vbColor(*colour) : pal.color(QPalette::WindowText));
    line->setPalette(pal);
    const int left = twips(std::min(x1, x2));
    const int top = twips(std::min(y1, y2));
    if (y1 == y2)
        line->setGeometry(left, top, twips(std::abs(x2 - x1)) + width - 1, width);
    else
        line->setGeometry(left, top, width, twips(std::abs(y2 - y1)) + width - 1);
    return line;
}

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

void PictureBox::clear()
{
    picture_ = QImage();
    update();
}

// Stretches the picture over the whole box without keeping its proportions; with no picture
// nothing is drawn.
void PictureBox::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

void PictureBox::resizeEvent(QResizeEvent*)
{
    update();
}

QImage loadPicture(const QString& path, QSize size)
{
    const std::optional<QString> file = host().hostPath(path);
    if (!file)
        return {};
    QImageReader reader(*file);
    // The content decides the format, so a bitmap with another extension, such as .SYS, still
    // loads.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    // An invalid size, such as a default QSize, asks for the picture at its own size.
    if (image.isNull() || !size.isValid())
        return image;
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool showPicture(PictureBox* box, const QString& path)
{
    // Scaled to device pixels to stay sharp: at a ratio of 2, a 320 × 400 box gets a 640 × 800
    // picture. If loading fails, the box keeps what it showed.
    const QImage image = loadPicture(path, box->size() * box->devicePixelRatioF());
    if (image.isNull())
        return false;
    box->setPicture(image);
    return true;
}

void applyLookAndFeel()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(12);
    QApplication::setFont(font);
    // Read after the style is set, so the four roles below go on top of the palette then in force.
    // Text is set to black along with the grey, or a dark desktop theme could leave light text on
    // it.
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, vbColor(LightGrey));
    pal.setColor(QPalette::Button, vbColor(LightGrey));
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    QApplication::setPalette(pal);
}

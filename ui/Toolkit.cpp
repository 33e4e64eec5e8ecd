// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Toolkit.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "ui/Thread.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <cmath>
#include <cstdio>
#include <vector>

// Builds the widgets the windows are made of and loads the pictures they show. Positions come in
// as twips and are rounded to pixels here, and colours are unpacked from their BGR numbers. A
// picture goes from loadPicture(), which shrinks simple bitmaps straight from their bytes and
// hands the rest to Qt's decoders, into a PictureBox that stretches it when painting.
// applyLookAndFeel() sets the style, font and palette for the whole application, and systemFont()
// builds on that font, so it should be called afterwards.
int twips(int value)
{
    return qRound(value / double(TwipsPerPixel));
}

// Position and size are rounded separately, so the right edge can differ by a pixel from the
// rounded sum: left 20 and width 20 give 1 + 1 = 2, while 40 twips alone give 3.
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

// The lowest byte is red: 0x000000FF is pure red, 0x00FF0000 pure blue. The top byte is ignored.
QColor vbColor(quint32 bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

QString indexedName(const QString& name, int index)
{
    return QStringLiteral("%1(%2)").arg(name).arg(index);
}

namespace {
// Shared by both label makers, so that they differ only in the class created and the alignment.
QLabel* setUpLabel(QLabel* label, const QString& name, const QString& text, int left, int top, int width,
                   int height, std::optional<quint32> background, Qt::Alignment alignment)
{
    place(label, name, left, top, width, height);
    // The default format would render text that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(alignment);
    if (background) {
        // The palette colour alone paints nothing: a child widget fills its background only with
        // this set. Without a colour the parent shows through.
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, vbColor(*background));
        label->setPalette(pal);
    }
    return label;
}
} // namespace

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
                  int height, std::optional<quint32> background, Qt::Alignment alignment)
{
    return setUpLabel(new QLabel(parent), name, text, left, top, width, height, background, alignment);
}

QLabel* makeInkCentredLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                            int width, int height, std::optional<quint32> background)
{
    return setUpLabel(new InkCentredLabel(parent), name, text, left, top, width, height, background,
                      Qt::AlignHCenter | Qt::AlignVCenter);
}

void ScrollBar::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    // Qt sets this attribute on a widget disabled by its own setEnabled(false), not on one that
    // merely follows its parent.
    if (!testAttribute(Qt::WA_ForceDisabled)) {
        // Disabled only by its window: drawn as an enabled bar, which takes no input all the same.
        option.state |= QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Active);
    }
    QStylePainter painter(this);
    painter.drawComplexControl(QStyle::CC_ScrollBar, option);
}

void InkCentredLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    const QRectF ink = metrics.tightBoundingRect(text());
    // On the device's pixel grid, so that the letters stay as sharp as a QLabel draws them.
    const qreal ratio = devicePixelRatioF();
    // ink.top() is measured from the baseline and is negative for letters above it. With an area
    // 14 high from 0, ink 10 high and a top of -9, the baseline is 0 + 2 + 9 = 11 and the ink
    // fills 2 to 12.
    const qreal baseline =
        std::round((area.top() + (area.height() - ink.height()) / 2 - ink.top()) * ratio) / ratio;
    const qreal left =
        std::round((area.left() + (area.width() - metrics.horizontalAdvance(text())) / 2) * ratio) / ratio;
    // Keeps letters wider or taller than the contents from painting over the frame drawn above.
    painter.setClipRect(area);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QPointF(left, baseline), text());
}

QFont systemFont()
{
    // The System font is a raster font of one size: asked for 13.5 pt it still draws its
    // characters about 13 pixels wide, which is what its boxes are laid out for.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

namespace {
// A bevel line: one colour over all of itself, painted without the palette's background.
class Line : public QWidget {
public:
    Line(QWidget* parent, const QColor& colour) : QWidget(parent), colour_(colour)
    {
        // Clicks on the line go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt does not erase the background first, so paintEvent() must fill the whole rectangle.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};
} // namespace

// The line's length grows by width - 1, so its end covers the thickness of a line crossing there:
// 0 to 150 twips at width 2 is 11 pixels long and 2 thick. The ends may come in either order.
// Without a colour the parent's text colour is used, and the parent must then not be null.
QWidget* makeLine(QWidget* parent, const QString& name, int x1, int y1, int x2, int y2,
                  std::optional<quint32> colour, int width)
{
    auto* line = new Line(parent, colour ? vbColor(*colour) : parent->palette().color(QPalette::WindowText));
    line->setObjectName(name);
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
    // The null second image drops the earlier stretched copy, which belonged to the old picture.
    setPicture(picture, QImage());
}

void PictureBox::setPicture(const QImage& picture, const QImage& stretched)
{
    picture_ = picture;
    stretched_ = stretched;
    update();
}

void PictureBox::clear()
{
    setPicture(QImage());
}

// Works on images alone and touches no widget, so it can run on another thread. A picture with
// alpha is turned down because the RGB32 result could not let the box's background through.
QImage PictureBox::stretch(const QImage& picture, QSize size)
{
    // Painted as paintEvent paints, onto an image of the box's own size: the same pixels,
    // as long as the picture covers all of it.
    if (picture.isNull() || picture.hasAlphaChannel())
        return QImage();
    QImage out(size, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(out.rect(), picture);
    return out;
}

void PictureBox::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretching a picture costs far more than copying one of the box's size.
    const bool stretched =
        !stretched_.isNull() && stretched_.size() == (QSizeF(size()) * devicePixelRatioF()).toSize();
    // The prepared copy counts only while it matches the box in device pixels: a box of 100 by 80
    // at ratio 1.5 needs 150 by 120. After a resize or a change of scale the original is stretched
    // instead.
    painter.drawImage(rect(), stretched ? stretched_ : picture_);
}

QImage shrinkPicture(const QImage& source, QSize size)
{
    // The loops below copy whole array elements, so they need one byte or one 32-bit value per
    // pixel. Other formats are converted to RGB32 and lose any alpha.
    const bool indexed = source.format() == QImage::Format_Indexed8;
    const QImage image =
        indexed || source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
            ? source
            : source.convertToFormat(QImage::Format_RGB32);
    QImage out(size, indexed ? QImage::Format_Indexed8 : image.format());
    if (indexed)
        out.setColorTable(image.colorTable());
    // The source pixel at the centre of each output pixel's area.
    std::vector<int> columns(size.width());
    // From 640 columns down to 4, this picks 80, 240, 400 and 560. The result stays below the
    // source width, since 2x + 1 is less than twice the output width; the 64-bit product cannot
    // overflow for large images.
    for (int x = 0; x < size.width(); ++x)
        columns[x] = int((2 * x + 1) * qint64(image.width()) / (2 * size.width()));
    for (int y = 0; y < size.height(); ++y) {
        const uchar* row =
            image.constScanLine(int((2 * y + 1) * qint64(image.height()) / (2 * size.height())));
        uchar* line = out.scanLine(y);
        if (indexed) {
            for (int x = 0; x < size.width(); ++x)
                line[x] = row[columns[x]];
        } else {
            const auto* from = reinterpret_cast<const QRgb*>(row);
            auto* to = reinterpret_cast<QRgb*>(line);
            for (int x = 0; x < size.width(); ++x)
                to[x] = from[columns[x]];
        }
    }
    return out;
}

namespace {
// Put together byte by byte, so neither the machine's byte order nor the alignment of p matters.
quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}
} // namespace

// Checks the headers, then the palette's extent, then that of the pixels, and only afterwards
// reads from either. An empty result is no error: loadPicture() then tries the general decoder.
std::optional<QImage> shrinkIndexedBitmap(const QByteArray& file, QSize size)
{
    const auto* data = reinterpret_cast<const uchar*>(file.constData());
    const qsizetype length = file.size();
    // 54 bytes are the 14-byte file header and the smallest info header accepted below, 40 bytes,
    // so the fixed offsets read next lie within the file.
    if (length < 54 || data[0] != 'B' || data[1] != 'M' || size.isEmpty())
        return std::nullopt;
    const quint32 pixels = le32(data + 10);
    const quint32 header = le32(data + 14);
    const qint32 width = qint32(le32(data + 18));
    const qint32 height = qint32(le32(data + 22));
    const quint16 bits = le16(data + 28);
    // Only one plane, no compression and 4 or 8 bits go on. The limits on width and height also
    // keep std::abs() and the size arithmetic within range.
    if (header < 40 || header > 1024 || le16(data + 26) != 1 || le32(data + 30) != 0 ||
        (bits != 8 && bits != 4) || width <= 0 || width > 32768 || height == 0 || height < -32768 ||
        height > 32768)
        return std::nullopt;
    const quint32 used = le32(data + 46);
    // Zero in the header stands for a full table: 256 colours at 8 bits, 16 at 4.
    const int colours = used == 0 ? 1 << bits : int(used);
    if (colours > (1 << bits) || 14 + qint64(header) + 4 * qint64(colours) > length)
        return std::nullopt;
    const int rows = std::abs(height);
    // Rows are padded to a multiple of four bytes: 10 pixels at 4 bits are 40 bits, (40 + 31) / 32
    // = 2 words, so 8 bytes.
    const qint64 stride = ((qint64(width) * bits + 31) / 32) * 4;
    // Requires every stored row to be present, so the copying loop needs no bounds check of its
    // own.
    if (qint64(pixels) + stride * rows > length)
        return std::nullopt;

    QImage out(size, QImage::Format_Indexed8);
    // Filled up with black to the full index range, so a pixel whose index is beyond the stored
    // colours still finds an entry.
    QList<QRgb> palette(1 << bits, qRgb(0, 0, 0));
    for (int i = 0; i < colours; ++i) {
        const uchar* entry = data + 14 + header + 4 * i;
        // Entries are stored blue, green, red; the fourth byte is not used.
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    out.setColorTable(palette);
    std::vector<int> columns(size.width());
    for (int x = 0; x < size.width(); ++x)
        columns[x] = int((2 * x + 1) * qint64(width) / (2 * size.width()));
    for (int y = 0; y < size.height(); ++y) {
        const int sourceRow = int((2 * y + 1) * qint64(rows) / (2 * size.height()));
        // In a bottom-up file of 480 rows, picture row 0 is stored row 479.
        const int stored = height > 0 ? rows - 1 - sourceRow : sourceRow; // bottom-up unless negative
        const uchar* row = data + pixels + stride * stored;
        uchar* line = out.scanLine(y);
        if (bits == 8) {
            for (int x = 0; x < size.width(); ++x)
                line[x] = row[columns[x]];
        } else {
            for (int x = 0; x < size.width(); ++x) {
                const int sx = columns[x];
                // Two pixels share a byte, the left one in the high half: 0x3A gives 3 for an even
                // column and 10 for the odd one after it.
                line[x] = sx % 2 ? row[sx / 2] & 0x0F : row[sx / 2] >> 4;
            }
        }
    }
    return out;
}

QImage loadPicture(const QString& path, QSize size)
{
    // One byte beyond the limit is asked for, so that a file that is too long can be told from one
    // of exactly the largest size.
    const std::optional<QByteArray> read = fileSystem().readFile(path, MaxLogoFileSize + 1);
    if (!read || read->size() > MaxLogoFileSize)
        return {};
    const QByteArray& bytes = *read;
    // The default QSize() is invalid and means the picture's own size, which skips both ways of
    // shrinking.
    if (size.isValid()) {
        if (std::optional<QImage> shrunk = shrinkIndexedBitmap(bytes, size))
            return *shrunk;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull() || !size.isValid())
        return image;
    return shrinkPicture(image, size);
}

bool showPicture(PictureBox* box, const QString& path)
{
    // The box's size is in logical pixels: 100 by 80 at ratio 2 loads 200 by 160, so the picture
    // has all the detail the screen can show.
    const QImage image = loadPicture(path, box->size() * box->devicePixelRatioF());
    if (image.isNull())
        return false;
    box->setPicture(image);
    return true;
}

namespace {
// A standard icon that the style builds only when it is first drawn or measured. The menu
// bar makes its overflow button's icon up front, and building it loads every image plug-in:
// several milliseconds of start-up for a button that the main window never shows.
class DeferredStandardIcon : public QIconEngine {
public:
    DeferredStandardIcon(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

    // A clone starts unbuilt, so copying the icon loads nothing; it builds its own when needed.
    QIconEngine* clone() const override { return new DeferredStandardIcon(style_, which_); }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Answers without building: asking the style here would cost the very loading this class puts
    // off.
    bool isNull() override { return false; }

private:
    const QIcon& icon()
    {
        // A flag, not a test for a null icon, so a style that has no such icon is asked just once.
        // If the style is already gone, the icon stays empty.
        if (!built_) {
            built_ = true;
            if (style_)
                icon_ = style_->standardIcon(which_);
        }
        return icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    bool built_ = false;
    QIcon icon_;
};

class LookAndFeel : public QProxyStyle {
public:
    explicit LookAndFeel(QStyle* base) : QProxyStyle(base) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override
    {
        // The engine is given the base style, not this one: asking this one would hand back
        // another deferred icon, and drawing it would recurse without end. The QIcon takes
        // ownership of the engine.
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new DeferredStandardIcon(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // A disabled box keeps its mark, drawn as Windows 95 draws it: in the grey of disabled
        // text on the button face, not in a grey too pale to see on it.
        if (element == PE_IndicatorCheckBox && !(option->state & State_Enabled)) {
            // The option is const and belongs to the caller, so the colours are changed in a copy.
            // An option that is not a button's has only its common part copied.
            QStyleOptionButton box;
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
                box = *button;
            else
                box.QStyleOption::operator=(*option);
            box.palette.setColor(QPalette::Disabled, QPalette::Text, vbColor(DisabledGrey));
            box.palette.setColor(QPalette::Disabled, QPalette::Base, vbColor(LightGrey));
            box.palette.setColor(QPalette::Disabled, QPalette::Window, vbColor(LightGrey));
            QProxyStyle::drawPrimitive(element, &box, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};
} // namespace

// Asking for the font families makes Qt load its font database, which is the work moved off the
// GUI thread. The warning goes to stderr because a window could not show the Japanese text.
FontDatabaseWarmUp::FontDatabaseWarmUp()
    : reading_(startOffThisCore([] {
          // Every text of the windows is Japanese: without a font for it they are empty boxes.
          if (QFontDatabase::families(QFontDatabase::Japanese).isEmpty())
              std::fputs(
                  "zephlogo: no Japanese font is installed, so the windows' texts show as empty boxes: "
                  "install one, such as fonts-noto-cjk / 日本語のフォントが無いので、ウィンドウの文字が"
                  "表示されません。fonts-noto-cjk などをインストールして下さい\n",
                  stderr);
      }))
{
}

FontDatabaseWarmUp::~FontDatabaseWarmUp()
{
    // Waits until the list is read. Destroying a std::thread that is still joinable would end the
    // program through std::terminate().
    reading_.join();
}

void applyLookAndFeel()
{
    // If the style cannot be created, the current one stays, without the deferred icons and the
    // grey check marks. The application takes ownership of the new style, which owns its base.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(new LookAndFeel(style));
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    // A size in pixels, not points, keeps the text in step with geometry that twips() turns into
    // pixels at a fixed ratio.
    font.setPixelSize(12);
    QApplication::setFont(font);
    QPalette pal = QApplication::palette();
    // Set without a colour group, each colour applies to active, inactive and disabled widgets
    // alike. Roles not named here keep the values of the palette in force.
    pal.setColor(QPalette::Window, vbColor(LightGrey));
    pal.setColor(QPalette::Button, vbColor(LightGrey));
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    QApplication::setPalette(pal);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ui: the widget kit the windows are built from, on Qt Widgets: twips, the window protocol,
// picture boxes, drive and directory lists, message boxes, help and the icon. It reaches files
// only through core's FileSystem.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QScrollBar>
#include <QWidget>

#include <optional>
#include <thread>

// Window geometry is laid out in twips: 15 to a pixel at 96 dots per inch.
inline constexpr int TwipsPerPixel = 15;
int twips(int value);
QRect twipsRect(int left, int top, int width, int height);

// A colour written as &H00BBGGRR.
QColor vbColor(quint32 bgr);

inline constexpr quint32 LightGrey = 0x00C0C0C0;
inline constexpr quint32 PanelGrey = 0x00808080;
inline constexpr quint32 DisabledGrey = 0x00808080; // the text of disabled controls
inline constexpr quint32 PaleGrey = 0x00E0E0E0;
inline constexpr quint32 White = 0x00FFFFFF;
inline constexpr quint32 Black = 0x00000000;

// A name with its index, as control arrays are named: "Image1(0)".
QString indexedName(const QString& name, int index);

// Places a widget by its twip geometry and gives it its control name.
template <typename W> W* place(W* widget, const QString& name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}

// A label; background colour, or transparent when none is given.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
                  int height, std::optional<quint32> background = std::nullopt,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

// A one-line label lower than its font's line, with a border: the letters themselves, not
// the line, are centred in it, so that the border cuts none of them at any scale.
class InkCentredLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A scroll bar that a disabled window leaves looking as it did, thumb and arrows and all: only
// disabling the bar itself greys it.
class ScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The same as makeLabel, for such a label.
QLabel* makeInkCentredLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                            int width, int height, std::optional<quint32> background = std::nullopt);

// The System font of the old dialogs ("13.5 pt").
QFont systemFont();

// A straight line of a bevel, `width` pixels wide, from (x1, y1) to (x2, y2) in twips.
// Only horizontal and vertical lines are drawn.
QWidget* makeLine(QWidget* parent, const QString& name, int x1, int y1, int x2, int y2,
                  std::optional<quint32> colour = std::nullopt, int width = 2);

// A picture box: shows its picture stretched to its size. It keeps the picture as given;
// callers load it at the size it is shown at.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    // With the picture as the box draws it at its size, stretched beforehand (off the GUI
    // thread, say).
    void setPicture(const QImage& picture, const QImage& stretched);
    void clear();
    const QImage& picture() const { return picture_; }
    bool hasPicture() const { return !picture_.isNull(); }

    // An opaque picture as a box of `size` device pixels shows it; null for any other.
    static QImage stretch(const QImage& picture, QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QImage stretched_;
};

// Loads a picture file (DOS path or bare name) by its content, whatever its extension;
// a null image when it is not a picture. With a size, scaled to it.
QImage loadPicture(const QString& path, QSize size = QSize());

// A picture at another size, each pixel taken from the centre of its area; indexed pictures
// stay indexed. A smooth scale costs more than decoding the logo did, for 102 previews.
QImage shrinkPicture(const QImage& picture, QSize size);

// The same for an uncompressed 4- or 8-bit Windows bitmap, straight from the file's bytes and
// reading only the pixels it keeps; nothing for any other file. Logos are such bitmaps, and
// decoding all of one costs several times what its preview needs.
std::optional<QImage> shrinkIndexedBitmap(const QByteArray& file, QSize size);

// Shows the picture file in the box; a file that is not a picture leaves the box as it was.
bool showPicture(PictureBox* box, const QString& path);

// Fonts, style and palette of the whole program.
void applyLookAndFeel();

// Reads fontconfig's configuration and the list of fonts on a thread of its own: they take
// some milliseconds that the GUI thread can spend building its first window meanwhile. Made
// once the application is there, ended before it goes.
class FontDatabaseWarmUp {
public:
    FontDatabaseWarmUp();
    FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
    FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;
    ~FontDatabaseWarmUp();

private:
    std::thread reading_;
};

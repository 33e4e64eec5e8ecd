#pragma once
// What the maker's tests share: pictures with something in them, files, and runs of the real
// zephlogo-maker.

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace maker_test {

// A picture with something in it: a gradient, a disc and a bar.
inline QImage photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(20, 40, 160));
    g.setColorAt(1, QColor(250, 180, 60));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(240, 240, 255));
    p.drawEllipse(QPoint(size.width() / 3, size.height() / 2), size.height() / 5, size.height() / 5);
    p.fillRect(QRect(size.width() / 2, size.height() / 4, size.width() / 4, size.height() / 10), Qt::red);
    return image;
}

inline QString maker()
{
    return QStringLiteral(ZEPHLOGO_MAKER);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QString err; // trimmed
};

// Runs zephlogo-maker in `dir`; a run that does not end in time is killed.
inline Run runMaker(const QString& dir, const QStringList& arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(maker(), arguments);
    Run run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
}

} // namespace maker_test

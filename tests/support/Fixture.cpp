#include "support/Fixture.h"

#include "core/SharedState.h"
#include "platform/Toolkit.h"

#include <QApplication>
#include <QBuffer>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

Fixture::Fixture() : oldCwd_(QDir::currentPath())
{
    QDir(root()).mkpath(QStringLiteral("prog"));
    QDir(root()).mkpath(QStringLiteral("prefix/dosdevices"));
    QDir::setCurrent(programDir());
    files_ = std::make_unique<HostFileSystem>(DriveMap(dosdevices()), programDir());
    setHost(files_.get());
    resetShared();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyLookAndFeel();
}

Fixture::~Fixture()
{
    setFaultInjector(nullptr);
    QDir::setCurrent(oldCwd_);
    setHost(nullptr);
}

QString Fixture::driveDir(QChar letter) const
{
    return root() + QStringLiteral("/prefix/drive_") + letter.toLower();
}

void Fixture::mapDrive(QChar letter)
{
    QDir().mkpath(driveDir(letter));
    mapDriveTo(letter, driveDir(letter));
}

void Fixture::mapDriveTo(QChar letter, const QString& target)
{
    const QString link = dosdevices() + u'/' + letter.toLower() + u':';
    QFile::remove(link);
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
}

void Fixture::makeWindows95()
{
    mapDrive(u'C');
    QDir().mkpath(driveDir(u'C') + QStringLiteral("/WINDOWS"));
    write(QStringLiteral("prefix/drive_c/MSDOS.SYS"), "[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\n");
}

void Fixture::write(const QString& relative, const QByteArray& bytes)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray Fixture::read(const QString& relative) const
{
    QFile f(path(relative));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool Fixture::exists(const QString& relative) const
{
    return QFileInfo::exists(path(relative));
}

void closeAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray bmp(const QColor& colour, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QColor centreColour(const QImage& image)
{
    if (image.isNull())
        return {};
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

ScriptedBoxes::ScriptedBoxes()
{
    setMessageBoxes(this);
}

ScriptedBoxes::~ScriptedBoxes()
{
    setMessageBoxes(nullptr);
}

Answer ScriptedBoxes::show(QWidget*, const QString& title, const QString& text, Buttons buttons)
{
    shown.append({title, text, buttons});
    return answers.isEmpty() ? Answer::Ok : answers.takeFirst();
}

RecordingEnd::RecordingEnd()
{
    setProgramEnd(this);
}

RecordingEnd::~RecordingEnd()
{
    setProgramEnd(nullptr);
}

void RecordingEnd::endNow(int exitCode)
{
    ++calls;
    code = exitCode;
}

RecordingHelp::RecordingHelp()
{
    setHelpViewer(this);
}

RecordingHelp::~RecordingHelp()
{
    setHelpViewer(nullptr);
}

void RecordingHelp::showContents(QWidget*, const QString& helpFile)
{
    requests.append(QStringLiteral("contents:") + helpFile);
}

void RecordingHelp::showTopic(QWidget*, const QString& helpFile, int topic)
{
    requests.append(QStringLiteral("topic:%1:%2").arg(helpFile).arg(topic));
}

void DialogTest::setUpWorld()
{
    world = std::make_unique<Fixture>();
    boxes = std::make_unique<ScriptedBoxes>();
    main = std::make_unique<QWidget>();
    main->show();
    logos = RecordingLogoView();
}

void DialogTest::tearDownWorld()
{
    main.reset();
    closeAllWindows();
    boxes.reset();
    world.reset();
}

#include "support/WindowTest.h"

#include "ui/Toolkit.h"

#include <QApplication>
#include <QPointer>

namespace {
// Every window test sees the program's fonts, style and palette, as the program does.
void applyProgramLook()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyLookAndFeel();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(applyProgramLook)

void closeAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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

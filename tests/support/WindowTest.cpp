// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/WindowTest.h"

#include "core/Records.h"
#include "core/SharedState.h"
#include "ui/Toolkit.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>

namespace {
// Every window test sees the program's fonts, style and palette, as the program does.
void applyProgramLook()
{
    // The start-up hook also runs for an application object without widgets; the cast is then null
    // and the look is left alone.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyLookAndFeel();
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(applyProgramLook)

void closeAllWindows()
{
    // Deleting a window also deletes the windows it is parent of. The guarded pointers turn null
    // then, so a later delete in the loop does nothing instead of freeing twice.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.append(w);
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
    // Objects given to deleteLater() would otherwise wait for an event loop that may not run again
    // before the next test.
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
    // Answers are used up from the front, one per box, after the box has been recorded.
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
    // This returns to its caller, so the code after a request to end still runs in a test.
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
    // The test object outlives a single test, so the paths recorded by the previous one are
    // cleared here.
    logos = RecordingLogoView();
}

void DialogTest::tearDownWorld()
{
    // The main widget goes first, with the dialogs it owns: closeAllWindows() would delete it as a
    // top-level window and leave this pointer to free it again.
    main.reset();
    closeAllWindows();
    boxes.reset();
    world.reset();
}

const QList<QColor> EntryColours = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};

void MainWindowTest::setUpWorld()
{
    world = std::make_unique<Fixture>();
    boxes = std::make_unique<ScriptedBoxes>();
    end = std::make_unique<RecordingEnd>();
    helpViewer = std::make_unique<RecordingHelp>();
    world->makeWindows95();
    // Set after the fixture is made, because its constructor resets the shared state.
    shared().MachineType = 1;
    shared().setBootDrive(QStringLiteral("C"));
    shared().WindowsDir = QStringLiteral("C:\\WINDOWS");
    world->write(QStringLiteral("prog/default.dat"), bmp(Qt::darkBlue));
    world->write(QStringLiteral("prog/nf.dat"), bmp(Qt::gray));
}

void MainWindowTest::tearDownWorld()
{
    // Windows go while the boxes, the recorders and the file system are still installed, since
    // closing one may call on them.
    closeAllWindows();
    helpViewer.reset();
    end.reset();
    boxes.reset();
    world.reset();
}

void MainWindowTest::catalogue(int entries)
{
    QString doc;
    for (int i = 0; i < entries; ++i) {
        // The number is padded to two digits: i = 0 gives cntlv01.dat. Colours start over after
        // six entries, so entry 7 is red again.
        const QString name = QStringLiteral("cntlv%1.dat").arg(i + 1, 2, 10, QLatin1Char('0'));
        world->write(QStringLiteral("prog/") + name, bmp(EntryColours[i % EntryColours.size()]));
        doc += QStringLiteral("\"%1\",\"題%2\"\r\n").arg(name).arg(i + 1);
    }
    world->write(QStringLiteral("prog/doc.ini"), encodeShiftJis(doc).value());
}

QList<int> letterRows(QLabel* label)
{
    const QImage image = label->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect inside = label->contentsRect();
    const QRgb background = label->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    QList<int> rows;
    // The label's rectangle is in logical pixels and the grabbed image in device pixels. QRect's
    // bottom is inclusive, hence the + 1: with top 1, bottom 20 and a ratio of 1.5, rows 2 to 31
    // are read.
    for (int y = qRound(inside.top() * ratio); y < qRound((inside.bottom() + 1) * ratio); ++y) {
        int letters = 0;
        // Alpha is masked off on both sides, so only colour counts; a smoothed edge pixel counts
        // as a letter too.
        for (int x = qRound(inside.left() * ratio); x < qRound((inside.right() + 1) * ratio); ++x)
            letters += (image.pixel(x, y) & 0xFFFFFF) != background;
        rows.append(letters);
    }
    return rows;
}

int uncutLetterRows(QLabel* label)
{
    QLabel alone(label->text());
    alone.setFont(label->font());
    alone.setPalette(label->palette());
    // letterRows() compares with the palette's window colour, so the label has to paint that
    // colour behind its text itself.
    alone.setAutoFillBackground(true);
    alone.setAlignment(Qt::AlignCenter);
    // The width stays the same and only the height grows, which leaves room above and below the
    // centred text.
    alone.resize(label->width(), label->height() * 3);
    alone.setAttribute(Qt::WA_DontShowOnScreen);
    alone.show();
    const QList<int> rows = letterRows(&alone);
    // Rows without any letter pixel are left out, also those between strokes: counts of 0, 3, 0, 5
    // give 2.
    return int(std::count_if(rows.begin(), rows.end(), [](int n) { return n > 0; }));
}

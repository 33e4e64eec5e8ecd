// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Services.h"

#include "ui/HelpWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Supplies the message boxes, the help viewer and the program end behind three replaceable
// pointers. Callers go through the accessors, so a replacement takes effect at the next call; the
// helpers showMessage() and confirm() use the same route. The real objects are statics of this
// file and serve whenever no replacement is set.
class SystemMessageBoxes : public MessageBoxes {
public:
    Answer show(QWidget* parent, const QString& title, const QString& text, Buttons buttons) override
    {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::NoButton, parent);
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if (buttons == Buttons::OkCancel)
            box.addButton(QStringLiteral("ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
        box.setDefaultButton(ok);
        // With OK alone, Escape or closing the box counts as OK, so show() then returns
        // Answer::Ok.
        box.setEscapeButton(buttons == Buttons::OkCancel ? box.buttons().last() : ok);
        box.exec();
        return box.clickedButton() == ok ? Answer::Ok : Answer::Cancel;
    }
};

class SystemProgramEnd : public ProgramEnd {
public:
    void endNow(int exitCode) override
    {
        ended = true;
        code = exitCode;
        // Closing handlers must not run: hide everything and leave the event loop.
        const QWidgetList windows = QApplication::topLevelWidgets();
        // hide() sends no close event, which close() would.
        for (QWidget* w : windows)
            w->hide();
        // This only asks the event loop to return: endNow() comes back to its caller, whose
        // remaining code still runs.
        QCoreApplication::exit(exitCode);
    }
    bool ended = false;
    int code = 0;
};

SystemMessageBoxes systemBoxes;
SystemHelpViewer systemHelp;
SystemProgramEnd systemEnd;

MessageBoxes* boxes = &systemBoxes;
HelpViewer* help = &systemHelp;
ProgramEnd* end = &systemEnd;
} // namespace

MessageBoxes& messageBoxes()
{
    return *boxes;
}

HelpViewer& helpViewer()
{
    return *help;
}

ProgramEnd& programEnd()
{
    return *end;
}

void setMessageBoxes(MessageBoxes* b)
{
    // The pointer is not owned: the caller keeps its object alive until another is set.
    boxes = b ? b : &systemBoxes;
}

void setHelpViewer(HelpViewer* viewer)
{
    help = viewer ? viewer : &systemHelp;
}

void setProgramEnd(ProgramEnd* e)
{
    end = e ? e : &systemEnd;
}

void showMessage(QWidget* parent, const QString& title, const QString& text)
{
    messageBoxes().show(parent, title, text, Buttons::Ok);
}

bool confirm(QWidget* parent, const QString& title, const QString& text)
{
    return messageBoxes().show(parent, title, text, Buttons::OkCancel) == Answer::Ok;
}

QString asSentence(const QString& text)
{
    if (text.isEmpty() || text.endsWith(u'。') || text.endsWith(u'？') || text.endsWith(u'！'))
        return text;
    return text + u'。';
}

bool programEnded()
{
    // Reads the real object, not the current pointer, so a replacement's endNow() leaves this
    // false.
    return systemEnd.ended;
}

int programExitCode()
{
    return systemEnd.code;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Fixture.h"
#include "ui/Services.h"

#include <QLabel>
#include <QObject>
#include <QWidget>

#include <memory>

// Deletes every top-level window a test left behind.
void closeAllWindows();

// How many pixels of each row of a bordered label's inside, in device pixels, are not its
// background: where its letters are drawn.
QList<int> letterRows(QLabel* label);
// How many device pixel rows the label's text covers when nothing cuts it: drawn alone by a
// label of the same font and colours, three times as high.
int uncutLetterRows(QLabel* label);

struct ShownBox {
    QString title;
    QString text;
    Buttons buttons;
};

// Message boxes that answer from a script (OK when it runs out) and record what they showed.
class ScriptedBoxes : public MessageBoxes {
public:
    ScriptedBoxes();
    ~ScriptedBoxes() override;
    Answer show(QWidget* parent, const QString& title, const QString& text, Buttons buttons) override;

    QList<ShownBox> shown;
    QList<Answer> answers;
};

class RecordingEnd : public ProgramEnd {
public:
    RecordingEnd();
    ~RecordingEnd() override;
    void endNow(int exitCode) override;

    int calls = 0;
    int code = -1;
};

class RecordingHelp : public HelpViewer {
public:
    RecordingHelp();
    ~RecordingHelp() override;
    void showContents(QWidget* owner, const QString& helpFile) override;
    void showTopic(QWidget* owner, const QString& helpFile, int topic) override;

    QStringList requests; // "contents:file" or "topic:file:n"
};

// The world of a dialog's test: files, scripted boxes, and a stand-in main window with its
// current-logo pictures.
class DialogTest : public QObject {
    Q_OBJECT
protected:
    void setUpWorld();
    void tearDownWorld();
    template <typename Dialog> Dialog* open()
    {
        auto* dialog = new Dialog(main.get(), logos);
        dialog->show();
        return dialog;
    }

    std::unique_ptr<Fixture> world;
    std::unique_ptr<ScriptedBoxes> boxes;
    std::unique_ptr<QWidget> main;
    RecordingLogoView logos;
};

// The colours of the catalogue entries MainWindowTest writes, entry 1 first, over again.
extern const QList<QColor> EntryColours;

// The world of a main window's test: Windows 95 on C: of a DOS/V PC, the fall-back pictures,
// scripted boxes, and the end of the program and the help viewer recorded.
class MainWindowTest : public QObject {
    Q_OBJECT
protected:
    void setUpWorld();
    void tearDownWorld();
    // A catalogue of that many entries, one colour each, titled 題1, 題2, …
    void catalogue(int entries);

    std::unique_ptr<Fixture> world;
    std::unique_ptr<ScriptedBoxes> boxes;
    std::unique_ptr<RecordingEnd> end;
    std::unique_ptr<RecordingHelp> helpViewer;
};

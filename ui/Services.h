// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

inline const QString ApplicationTitle = QStringLiteral("ZEPHLOGO-ゆめいろ");
inline const QString ErrorTitle = QStringLiteral("ｴﾗｰﾒｯｾｰｼﾞ");
inline const QString NotReadyMessage = QStringLiteral("デバイスが準備されていません。");
// The second box when a shut-down logo has nowhere to go: no Windows directory is known.
inline const QString NoWindowsDirectoryMessage =
    QStringLiteral("Windowsディレクトリが分からないので、回復する場所がありません。"
                   "「ﾃﾞｨﾚｸﾄﾘの変更」（Ctrl+R）で設定して下さい。");

enum class Buttons { Ok, OkCancel };
enum class Answer { Ok, Cancel };

// Modal message boxes: no icon, OK the default.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual Answer show(QWidget* parent, const QString& title, const QString& text, Buttons buttons) = 0;
};

// The help viewer for a help file named as on Windows ("zephlogo.hlp").
class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    virtual void showContents(QWidget* owner, const QString& helpFile) = 0;
    virtual void showTopic(QWidget* owner, const QString& helpFile, int topic) = 0;
};

// Ends the program at once, without any window's closing handler.
class ProgramEnd {
public:
    virtual ~ProgramEnd() = default;
    virtual void endNow(int exitCode) = 0;
};

MessageBoxes& messageBoxes();
HelpViewer& helpViewer();
ProgramEnd& programEnd();

// Tests put their own in place; nullptr restores the real one.
void setMessageBoxes(MessageBoxes* boxes);
void setHelpViewer(HelpViewer* viewer);
void setProgramEnd(ProgramEnd* end);

// Shortcuts for the two kinds of box the windows show.
void showMessage(QWidget* parent, const QString& title, const QString& text);
bool confirm(QWidget* parent, const QString& title, const QString& text);
// A reason from the file layer as a box says it: ending with a full stop like all of ours.
QString asSentence(const QString& text);

// Whether the real ProgramEnd has been asked to end; main() returns at once then.
bool programEnded();
int programExitCode();

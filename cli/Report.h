// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// What one run of zephlogo-cli tells: lines for people on standard output, errors and notes
// on standard error, and with --json one object on standard output instead of the lines.
// Japanese when the locale is, English otherwise.
class Report {
public:
    Report();

    // The message in the user's language.
    QString say(const QString& english, const QString& japanese) const;
    bool japanese() const { return japanese_; }

    void setJson(bool on) { json_ = on; }
    void setQuiet(bool on) { quiet_ = on; }
    // Streams that are terminals get control characters shown escaped (a title's ESC would
    // otherwise be obeyed); one that was closed when the run began fails every write to it.
    void setTerminals(bool output, bool errors);
    void setOutputClosed(bool closed) { outputClosed_ = closed; }
    bool json() const { return json_; }

    // A line of the result, for people.
    void line(const QString& text);
    // Something not done that was not asked for by name; --quiet leaves it out.
    void note(const QString& text);
    // What went wrong: always on standard error, and in the object's "errors".
    void error(const QString& text);

    QJsonObject& object() { return object_; }

    // Writes the object (with "exit" and "errors") when asked for JSON, flushes, and gives back
    // the exit status: 1 in place of 0 when standard output could not be written.
    int finish(int exitStatus);
    // Text for standard output as it is, checked like every other write.
    void raw(const QByteArray& bytes);

private:
    void put(bool toOutput, const QString& text);
    void written(bool toOutput, bool ok);

    bool japanese_ = false;
    bool json_ = false;
    bool quiet_ = false;
    bool outputTerminal_ = false;
    bool errorsTerminal_ = false;
    bool outputClosed_ = false;
    int outputError_ = 0; // errno of the first failed write to standard output
    QJsonObject object_;
    QJsonArray errors_;
};

// Control characters shown as escapes (\e, \t, \x07, \u009b), for a terminal.
QString terminalSafe(const QString& text);

// LC_ALL, else LC_MESSAGES, else LANG, as the C library chooses the messages' language.
bool japaneseLocale();

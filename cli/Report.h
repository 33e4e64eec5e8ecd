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
    bool json() const { return json_; }

    // A line of the result, for people.
    void line(const QString& text);
    // Something not done that was not asked for by name; --quiet leaves it out.
    void note(const QString& text);
    // What went wrong: always on standard error, and in the object's "errors".
    void error(const QString& text);

    QJsonObject& object() { return object_; }

    // Writes the object (with "exit" and "errors") when asked for JSON, and gives back the exit
    // status.
    int finish(int exitStatus);

private:
    bool japanese_ = false;
    bool json_ = false;
    bool quiet_ = false;
    QJsonObject object_;
    QJsonArray errors_;
};

// LC_ALL, else LC_MESSAGES, else LANG, as the C library chooses the messages' language.
bool japaneseLocale();

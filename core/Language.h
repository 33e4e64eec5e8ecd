// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <utility>

// The language of what the program tells its user. The windows speak Japanese; zephlogo-cli
// speaks English unless the locale is Japanese, and the reasons the file layer gives follow.
enum class Language { Japanese, English };

void setMessageLanguage(Language language);
Language messageLanguage();
// The text in the current language.
QString localized(const QString& english, const QString& japanese);

// A message in both languages whose arguments are given once: each arg() goes to both texts just
// as QString::arg would go to each, so either text may place its markers in its own order. An
// argument that is itself a Message gives each text the words of its own language.
class Message {
public:
    Message(QString english, QString japanese) : english(std::move(english)), japanese(std::move(japanese)) {}

    template <typename... Args> [[nodiscard]] Message arg(const Args&... args) const
    {
        return Message(english.arg(in(Language::English, args)...),
                       japanese.arg(in(Language::Japanese, args)...));
    }
    // The text in the current language.
    [[nodiscard]] QString toString() const;
    operator QString() const { return toString(); }

private:
    template <typename T> static const T& in(Language, const T& value) { return value; }
    static const QString& in(Language language, const Message& message)
    {
        return language == Language::English ? message.english : message.japanese;
    }

    QString english;
    QString japanese;
};

// What the system said for an errno value, in the current language: the common reasons in
// words of our own, any other as the C library puts it.
QString systemWords(int error);
// Whether the file layer gives the system's reasons (read-only, permission denied...) for its
// failures. zephlogo-cli tells them; the windows keep to the messages they always showed.
void setSystemReasonsTold(bool told);
bool systemReasonsTold();
// systemWords where they are told, else nothing.
QString systemReason(int error);

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The language of what the program tells its user. The windows speak Japanese; zephlogo-cli
// speaks English unless the locale is Japanese, and the reasons the file layer gives follow.
enum class Language { Japanese, English };

void setMessageLanguage(Language language);
Language messageLanguage();
// The text in the current language.
QString localized(const QString& english, const QString& japanese);
// What the system said for an errno value, in the current language: the common reasons in
// words of our own, any other as the C library puts it.
QString systemWords(int error);
// Whether the file layer gives the system's reasons (read-only, permission denied...) for its
// failures. zephlogo-cli tells them; the windows keep to the messages they always showed.
void setSystemReasonsTold(bool told);
bool systemReasonsTold();
// systemWords where they are told, else nothing.
QString systemReason(int error);

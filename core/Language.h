#pragma once

#include <QString>

// The language of what the program tells its user. The windows speak Japanese; zephlogo-cli
// speaks English unless the locale is Japanese, and the reasons the file layer gives follow.
enum class Language { Japanese, English };

void setMessageLanguage(Language language);
Language messageLanguage();
// The text in the current language.
QString localized(const QString& english, const QString& japanese);

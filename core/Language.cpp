#include "core/Language.h"

#include <atomic>

namespace {
std::atomic<Language> current{Language::Japanese};
}

void setMessageLanguage(Language language)
{
    current = language;
}

Language messageLanguage()
{
    return current;
}

QString localized(const QString& english, const QString& japanese)
{
    return current == Language::English ? english : japanese;
}

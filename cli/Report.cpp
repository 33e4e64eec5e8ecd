#include "cli/Report.h"

#include <QJsonDocument>

#include <cstdio>

namespace {
void put(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}
} // namespace

bool japaneseLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value.startsWith(QStringLiteral("ja"));
    }
    return false;
}

Report::Report() : japanese_(japaneseLocale()) {}

QString Report::say(const QString& english, const QString& japanese) const
{
    return japanese_ ? japanese : english;
}

void Report::line(const QString& text)
{
    if (!json_ && !quiet_)
        put(stdout, text);
}

void Report::note(const QString& text)
{
    if (!quiet_)
        put(stderr, QStringLiteral("zephlogo-cli: ") + text);
}

void Report::error(const QString& text)
{
    put(stderr, QStringLiteral("zephlogo-cli: ") + text);
    errors_.append(text);
}

int Report::finish(int exitStatus)
{
    if (json_) {
        object_.insert(QStringLiteral("exit"), exitStatus);
        object_.insert(QStringLiteral("errors"), errors_);
        std::fputs(QJsonDocument(object_).toJson(QJsonDocument::Indented).constData(), stdout);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return exitStatus;
}

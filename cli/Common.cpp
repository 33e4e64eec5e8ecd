// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Common.h"

#include "core/SharedState.h"

namespace cli {
// Names the three logo kinds and turns paths, catalogue entries and results into the text and JSON
// that the commands share. Entries are 1-based here and the shared lists 0-based, so lookups shift
// by one.
const std::array<QString, 3> KindIds = {QStringLiteral("startup"), QStringLiteral("shutting-down"),
                                        QStringLiteral("shutdown")};

std::optional<int> kindOf(const QString& id)
{
    for (int kind : LogoKinds) {
        if (KindIds[kind] == id)
            return kind;
    }
    return std::nullopt;
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

QString shown(const QString& path)
{
    // A DOS path such as C:\LOGO.SYS goes out unchanged; a host path with mixed separators,
    // /home/a\B.BMP, comes out as /home/a/B.BMP.
    if (!path.startsWith(u'/'))
        return path;
    QString host = path;
    return host.replace(u'\\', u'/');
}

QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QRandomGenerator choosing()
{
    bool seeded = false;
    // An unset or non-numeric variable leaves seeded false and gives a secure seed; 7 gives the
    // same sequence in each run.
    const quint32 seed = qEnvironmentVariable("ZEPHLOGO_CLI_SEED").toUInt(&seeded);
    return seeded ? QRandomGenerator(seed) : QRandomGenerator::securelySeeded();
}

int entryOfFile(const QString& file)
{
    const SharedState& s = shared();
    for (int i = 0; i < s.LogoCount; ++i) {
        if (s.LogoFiles.at(i).compare(file, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

QJsonObject kindObject(int kind, const QString& result, const QString& path, const QString& reason)
{
    return {{QStringLiteral("kind"), KindIds[kind]},
            {QStringLiteral("result"), result},
            {QStringLiteral("path"), shown(path)},
            {QStringLiteral("reason"), reason}};
}

QJsonObject entryObject(int entry)
{
    // The entry must be 1 to LogoCount; the 0 of entryOfFile would index -1.
    const SharedState& s = shared();
    return {{QStringLiteral("number"), entry},
            {QStringLiteral("file"), s.LogoFiles.at(entry - 1)},
            {QStringLiteral("title"), s.LogoTitles.at(entry - 1)}};
}

QJsonValue entryValue(const QList<int>& entries)
{
    return entries.isEmpty() ? QJsonValue() : QJsonValue(entryObject(entries.first()));
}
} // namespace cli

#include "core/DosPath.h"

#include <QRegularExpression>

bool hasDriveLetter(const QString& path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter() && path.at(0).unicode() < 128;
}

QStringList dosPathParts(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    QStringList parts;
    for (const QString& part : path.split(separators, Qt::SkipEmptyParts)) {
        if (part == u'.')
            continue;
        if (part == QStringLiteral("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts;
}

QString volumePath(const QString& rest)
{
    return u'/' + dosPathParts(rest).join(u'/');
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/DosPath.h"

// Takes DOS paths apart by their text alone, without asking a file system. volumePath joins what
// dosPathParts returns, so an empty rest becomes "/".
bool hasDriveLetter(const QString& path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter() && path.at(0).unicode() < 128;
}

QStringList dosPathParts(const QString& path)
{
    QStringList parts;
    qsizetype start = 0;
    // Runs one step past the end so that the last component is closed like those before a
    // separator.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != u'\\' && path.at(i) != u'/')
            continue;
        const QStringView part = QStringView(path).mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part.toString());
    }
    return parts;
}

QString volumePath(const QString& rest)
{
    return u'/' + dosPathParts(rest).join(u'/');
}

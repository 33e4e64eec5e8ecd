// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MsDosSys.h"

#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/Records.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {
// The value of the first key of a section; nothing when there is none.
std::optional<QString> msDosSysValue(const QByteArray& bytes, const QString& section, const QString& key)
{
    const QStringList lines =
        decodeShiftJis(bytes.left(MsDosSysLimit)).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inSection = line.compare(u'[' + section + u']', Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (inSection && eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}
} // namespace

QString windowsDirFromMsDosSys(const QByteArray& bytes)
{
    return msDosSysValue(bytes, QStringLiteral("Paths"), QStringLiteral("WinDir")).value_or(QString());
}

bool msDosSysHidesLogo(const QByteArray& bytes)
{
    // Windows reads the number: "0", "00" and "0 ; none" all hide it.
    const QString value =
        msDosSysValue(bytes, QStringLiteral("Options"), QStringLiteral("Logo")).value_or(QString());
    const qsizetype digits =
        std::find_if_not(value.begin(), value.end(), [](QChar c) { return c.isDigit(); }) - value.begin();
    return digits > 0 && value.left(digits).toInt() == 0;
}

QString findWindowsDirectory(const FileSystem& fs)
{
    QList<QChar> order = fs.driveLetters();
    // The stable partition keeps letter order within both groups: A, C, D becomes C, D, A.
    std::stable_partition(order.begin(), order.end(), [](QChar c) { return c >= u'C'; });
    for (const QChar letter : order) {
        const std::optional<QByteArray> msdos =
            fs.readFile(QString(letter) + QStringLiteral(":\\MSDOS.SYS"), MsDosSysLimit);
        if (!msdos)
            continue;
        // A disk names its own drives: a host path or an unmapped drive is no Windows
        // directory of this machine.
        const QString dir = windowsDirFromMsDosSys(*msdos);
        if (hasDriveLetter(dir) && order.contains(dir.at(0).toUpper()))
            return dir;
    }
    return fs.openDirectory(QStringLiteral("C:\\WINDOWS")).value_or(QString());
}

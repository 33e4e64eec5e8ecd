/*
 * Finds the Windows directory by reading MSDOS.SYS from each mapped drive in turn and parsing its
 * text, until one names a directory on a mapped drive. A missing file or an unfit value just moves
 * the search on to the next drive.
 */
#include "core/MsDosSys.h"

#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/Records.h"

#include <QRegularExpression>

#include <algorithm>

QString windowsDirFromMsDosSys(const QByteArray& bytes)
{
    const QStringList lines =
        decodeShiftJis(bytes.left(MsDosSysLimit)).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    bool inPaths = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inPaths = line.compare(QStringLiteral("[Paths]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // The first WinDir line within [Paths] decides, even when its value is empty.
        if (inPaths && eq > 0 &&
            line.left(eq).trimmed().compare(QStringLiteral("WinDir"), Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return {};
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Rotation.h"

#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/Records.h"
#include "core/SharedState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {
// COMMAND.COM reads no more of a batch line.
constexpr qsizetype MaxBatchLine = 126;
// Indexed by kind, so the order must match LogoKinds. Five letters at most leave room for three
// digits in an 8.3 name: LOGOW and 7 give LOGOW007.SYS.
const std::array<QString, 3> KindNames = {QStringLiteral("LOGO"), QStringLiteral("LOGOW"),
                                          QStringLiteral("LOGOS")};
const QByteArray RecordMark = "zephlogo_rotation";
const QByteArray Ours = "ZEPHLOGO\\NEXT.BAT";

QString three(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

bool validDrive(QChar drive)
{
    return drive.unicode() >= u'A' && drive.unicode() <= u'Z';
}

// A DOS path as a batch line may hold it: a drive, then 8.3 names of Shift-JIS bytes with
// nothing COMMAND.COM would take as a separator, a wildcard, a redirection or a variable.
std::optional<QByteArray> batchPath(const QString& path)
{
    if (path.size() < 3 || path.at(1) != u':' || path.at(2) != u'\\' || !validDrive(path.at(0).toUpper()))
        return std::nullopt;
    const std::optional<QByteArray> bytes = encodeShiftJis(path.mid(3));
    if (!bytes)
        return std::nullopt;
    // The drive is written without its backslash, since each part brings its own. "C:\" gives "C:"
    // and "c:\windows\" gives "C:\WINDOWS", so a backslash and a name can be appended to either.
    QByteArray out = QByteArray(1, char(path.at(0).toUpper().unicode())) + ":";
    for (const QByteArray& part : bytes->split('\\')) {
        if (part.isEmpty())
            continue;
        static const QByteArray forbidden = " \"*+,/:;<=>?[]|%.";
        // Cut at the first dot. A second one lands in the extension, where the dot among the
        // forbidden characters refuses it: "A.B.C" has the extension "B.C".
        const qsizetype dot = part.indexOf('.');
        const QByteArray name = dot < 0 ? part : part.left(dot);
        const QByteArray ext = dot < 0 ? QByteArray() : part.mid(dot + 1);
        if (name.isEmpty() || name.size() > 8 || ext.size() > 3)
            return std::nullopt;
        for (const QByteArray& piece : {name, ext}) {
            for (const char c : piece) {
                if (uchar(c) < 0x20 || forbidden.contains(c))
                    return std::nullopt;
            }
        }
        out += '\\' + part.toUpper(); // ASCII letters only: Shift-JIS bytes stay as they are
    }
    return out;
}

// The text of each line up to the end-of-file mark, with where it starts and ends
// (its line end included).
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray text;
};

QList<Line> lines(const QByteArray& bytes)
{
    const qsizetype eof = bytes.indexOf('\x1a');
    const qsizetype size = eof < 0 ? bytes.size() : eof;
    QList<Line> found;
    qsizetype at = 0;
    while (at < size) {
        const qsizetype lf = bytes.indexOf('\n', at);
        // A line feed behind the end-of-file mark does not count, and the last line may have none.
        // "A\r\nB" gives 0 to 3 with "A", then 3 to 4 with "B".
        const qsizetype end = lf < 0 || lf >= size ? size : lf + 1;
        QByteArray text = bytes.mid(at, (lf < 0 || lf >= size ? size : lf) - at);
        if (text.endsWith('\r'))
            text.chop(1);
        found.append({at, end, text});
        at = end;
    }
    return found;
}

// A REM line or a :: label does nothing, whatever it names.
bool isComment(const QByteArray& line)
{
    QByteArray text = line.trimmed();
    if (text.startsWith("::"))
        return true;
    if (text.startsWith('@'))
        text = text.mid(1).trimmed();
    if (!text.toUpper().startsWith("REM"))
        return false;
    // REM must stand alone or before something other than a letter or digit: "REMOVE X" is a
    // command. The size is tested first because a bare REM has no fourth character.
    return text.size() == 3 || !QChar::isLetterOrNumber(uchar(text.at(3)));
}

// Finds the lines that rotationLine wrote, whose places go to `ours`, and altered ones that still
// name the batch file, of which the first sets the verdict. The bytes come back unchanged for
// addRotationLine and removeRotationLine to edit.
AutoexecEdit scan(const QByteArray& file, QChar drive, QList<Line>* ours)
{
    AutoexecEdit edit;
    edit.bytes = file;
    if (!isPlainText(file)) {
        edit.verdict = AutoexecEdit::NotText;
        return edit;
    }
    const QByteArray mine = rotationLine(drive);
    const QList<Line> all = lines(file);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Line& line = all.at(i);
        // Byte for byte: the same command in small letters, or with a word added, is an altered
        // line and goes to the branch below.
        if (line.text == mine) {
            edit.hadLine = true;
            ours->append(line);
        } else if (line.text.toUpper().contains(Ours) && !isComment(line.text) && edit.changedLine == 0) {
            edit.verdict = AutoexecEdit::ChangedLine;
            edit.changedLine = int(i + 1);
            edit.changedText = line.text;
        }
    }
    return edit;
}
} // namespace

QString rotationFolder(QChar drive)
{
    return QString(drive.toUpper()) + QStringLiteral(":\\") + RotationFolderName;
}

QString rotationFile(QChar drive, const QString& name)
{
    return rotationFolder(drive) + u'\\' + name;
}

QString rotationDataName(int position, int kind)
{
    return KindNames.at(kind) + three(position) + QStringLiteral(".SYS");
}

QString rotationMarkerName(int position)
{
    return QStringLiteral("NEXT.") + three(position);
}

bool isRotationFileName(const QString& name)
{
    static const QRegularExpression ours(
        QStringLiteral("^(LOGO[WS]?[0-9]{3}\\.SYS|NEXT\\.([0-9]{3}|BAT)|ROTATION\\.JSN)$"),
        QRegularExpression::CaseInsensitiveOption);
    return ours.match(name).hasMatch();
}

std::optional<int> rotationNext(const QStringList& names, int count)
{
    static const QRegularExpression marker(QStringLiteral("^NEXT\\.([0-9]{3})$"),
                                           QRegularExpression::CaseInsensitiveOption);
    std::optional<int> found;
    for (const QString& name : names) {
        const QRegularExpressionMatch m = marker.match(name);
        if (!m.hasMatch())
            continue;
        if (found)
            return std::nullopt;
        found = m.captured(1).toInt();
    }
    // 0 is a valid answer: NEXT.000 stands from the installation to the first start. A number past
    // the last position fits no section of the batch file.
    if (found && (*found < 0 || *found > count))
        return std::nullopt;
    return found;
}

QList<int> rotationPositions(const Rotation& rotation)
{
    if (!rotation.order.isEmpty())
        return rotation.order;
    QList<int> once;
    for (int e = 1; e <= int(rotation.entries.size()); ++e)
        once.append(e);
    return once;
}

// Builds an order of whole rounds, each holding every entry once. The first is 1 to count; the
// later ones are shuffles that differ from each other and do not begin with the entry shown just
// before.
QList<int> rotationOrder(int count, QRandomGenerator& generator)
{
    QList<int> order;
    for (int e = 1; e <= count; ++e)
        order.append(e);
    // Two entries have one order without a repeat at a seam; one has none.
    if (count < 3)
        return order;
    QSet<QList<int>> used = {order};
    // Whole division keeps to full rounds, so that no entry shows more often than another. The
    // count is at least 3 by now, so it cannot divide by zero.
    const int rounds = MaxRotationPositions / count;
    for (int round = 1; round < rounds; ++round) {
        QList<int> next;
        // Few entries have few orders: after enough tries the new ones are taken to be used up.
        for (int tries = 0; tries < 200 && next.isEmpty(); ++tries) {
            QList<int> shuffled = order.mid(0, count);
            // A Fisher-Yates shuffle: the partner is drawn from 0 to i. Including i itself lets an
            // entry stay in place, which keeps all orders equally likely.
            for (qsizetype i = shuffled.size() - 1; i > 0; --i)
                std::swap(shuffled[i], shuffled[qsizetype(generator.bounded(quint32(i + 1)))]);
            if (shuffled.first() != order.last() && !used.contains(shuffled))
                next = shuffled;
        }
        if (next.isEmpty())
            break;
        used.insert(next);
        order += next;
    }
    // The last start comes round to the first.
    while (order.size() > count && order.last() == order.first())
        order.resize(order.size() - count);
    // With 3 entries, 1 2 3, 2 1 3, 2 3 1 would end on its own first entry, so the last round
    // goes. The first round alone ends on the count, not on 1, so at least that one is left.
    return order;
}

QByteArray rotationRecord(const Rotation& rotation)
{
    QJsonArray entries;
    for (const RotationEntry& entry : rotation.entries) {
        QJsonArray kinds;
        for (int kind : LogoKinds) {
            if (entry.kinds[kind])
                kinds.append(logoFileName(kind).toUpper());
        }
        entries.append(QJsonObject{{QStringLiteral("file"), entry.file}, {QStringLiteral("logos"), kinds}});
    }
    QJsonObject object{{QString::fromLatin1(RecordMark), 1},
                       {QStringLiteral("drive"), QString(rotation.drive)},
                       {QStringLiteral("windows_dir"), rotation.windowsDir},
                       {QStringLiteral("autoexec_made"), rotation.autoexecMade},
                       {QStringLiteral("entries"), entries}};
    if (!rotation.order.isEmpty()) {
        QJsonArray order;
        for (int e : rotation.order)
            order.append(e);
        object.insert(QStringLiteral("order"), order);
    }
    // CR LF, so that TYPE shows it as it is.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).replace("\n", "\r\n");
}

// Refuses the whole record at the first thing out of range, so a caller does not get a rotation
// read in part.
std::optional<Rotation> readRotationRecord(const QByteArray& bytes)
{
    if (bytes.size() > MaxRotationRecordSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QString drive = object.value(QStringLiteral("drive")).toString();
    const QJsonValue windowsDir = object.value(QStringLiteral("windows_dir"));
    const QJsonValue made = object.value(QStringLiteral("autoexec_made"));
    const QJsonArray entries = object.value(QStringLiteral("entries")).toArray();
    // A missing key fails here: the mark reads as 0, the drive as an empty string, the entries as
    // an empty array. An empty windows_dir passes, since start-up logos alone may need no Windows
    // directory.
    if (object.value(QString::fromLatin1(RecordMark)).toInt() != 1 || drive.size() != 1 ||
        !validDrive(drive.at(0)) || !windowsDir.isString() ||
        windowsDir.toString().size() > MaxWindowsDirLength || !made.isBool() || entries.isEmpty() ||
        entries.size() > MaxLogos)
        return std::nullopt;
    Rotation rotation;
    rotation.drive = drive.at(0);
    rotation.windowsDir = windowsDir.toString();
    rotation.autoexecMade = made.toBool();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        RotationEntry read;
        read.file = entry.value(QStringLiteral("file")).toString();
        if (read.file.isEmpty() || read.file.size() > 255)
            return std::nullopt;
        for (const QJsonValue& logo : entry.value(QStringLiteral("logos")).toArray()) {
            const auto kind = std::find_if(LogoKinds.begin(), LogoKinds.end(), [&](int k) {
                return logoFileName(k).compare(logo.toString(), Qt::CaseInsensitive) == 0;
            });
            if (kind == LogoKinds.end())
                return std::nullopt;
            read.kinds[*kind] = true;
        }
        if (read.kinds == std::array<bool, 3>{})
            return std::nullopt;
        rotation.entries.append(read);
    }
    const QJsonValue order = object.value(QStringLiteral("order"));
    // No order at all is fine, and means once through the entries. One that is there but empty,
    // too long or no array is refused.
    if (!order.isUndefined()) {
        const QJsonArray positions = order.toArray();
        if (!order.isArray() || positions.isEmpty() || positions.size() > MaxRotationPositions)
            return std::nullopt;
        for (const QJsonValue& position : positions) {
            const int e = position.toInt();
            // The entries had to be read first to give the upper limit. Only whole numbers pass:
            // 2.5 is not taken for entry 2.
            if (!position.isDouble() || e < 1 || e > rotation.entries.size() || position.toDouble() != e)
                return std::nullopt;
            rotation.order.append(e);
        }
    }
    return rotation;
}

// Writes the batch file that AUTOEXEC.BAT calls. The marker NEXT.nnn that exists sends it to one
// of the sections from E0 on, which copies the logos that are due, renames the marker for the next
// start and leaves. `kept` holds, by kind, the attributes to set again after a copy.
std::optional<QByteArray> nextBatch(const Rotation& rotation, const std::array<DosAttributes, 3>& kept,
                                    QString* why)
{
    const auto refuse = [why](const QString& text) -> std::optional<QByteArray> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const QList<int> positions = rotationPositions(rotation);
    const int count = int(positions.size());
    const bool known = std::all_of(positions.begin(), positions.end(),
                                   [&](int e) { return e >= 1 && e <= rotation.entries.size(); });
    if (!validDrive(rotation.drive) || count < 1 || count > MaxRotationPositions || !known)
        return refuse(localized(QStringLiteral("no rotation of 1 to 999 entries on a drive A: to Z:"),
                                QStringLiteral("A: から Z: のドライブに 1 から 999 件のロゴが必要です")));
    bool needsWindows = false;
    bool needsAttrib = false;
    for (int kind : LogoKinds) {
        const bool used = std::any_of(rotation.entries.begin(), rotation.entries.end(),
                                      [kind](const RotationEntry& e) { return e.kinds[kind]; });
        needsWindows = needsWindows || (used && kind != StartUpLogo);
        // Lifting attributes takes ATTRIB.EXE, which is named by its path under the Windows
        // directory. So even a rotation of start-up logos alone needs that directory when logo.sys
        // is, say, read-only.
        needsAttrib = needsAttrib || (used && !(kept[kind] == DosAttributes{}));
    }
    std::optional<QByteArray> windows;
    if (!rotation.windowsDir.isEmpty())
        windows = batchPath(rotation.windowsDir);
    if ((needsWindows || needsAttrib) && !windows) {
        const QString dir = rotation.windowsDir.isEmpty() ? QStringLiteral("?") : rotation.windowsDir;
        return refuse(
            Message(QStringLiteral("the Windows directory %1 cannot be named in a DOS batch line (8.3 names "
                                   "without blanks or %, after a drive letter)"),
                    QStringLiteral("Windowsディレクトリ %1 は DOS のバッチファイルに書けません（ドライブ文字"
                                   "の後に、空白や % を含まない 8.3 形式の名前が必要です）"))
                .arg(dir));
    }
    const QByteArray folder = rotationFolder(rotation.drive).toLatin1();
    const QByteArray attrib = windows ? *windows + "\\COMMAND\\ATTRIB.EXE" : QByteArray();
    std::array<QByteArray, 3> target;
    // Without a Windows directory the two shut-down targets are incomplete, but they are not
    // written out: the test above has refused any rotation that supplies those kinds.
    for (int kind : LogoKinds)
        target[kind] = (kind == StartUpLogo ? QByteArray(1, char(rotation.drive.unicode())) + ":"
                                            : windows.value_or(QByteArray())) +
                       '\\' + logoFileName(kind).toUpper().toLatin1();
    const QByteArray name = "LWS";

    QList<QByteArray> out;
    out << "@REM Made by zephlogo-cli rotate install: puts the next logos in place at each start."
        << "@REM zephlogo-cli rotate remove takes it out again.";
    for (int p = 0; p <= count; ++p)
        out << "@IF EXIST " + folder + '\\' + rotationMarkerName(p).toLatin1() + " GOTO E" +
                   QByteArray::number(p);
    out << "@GOTO END";
    // A session's shut-down screens are its start-up logo's entry: each start puts the next
    // entry's start-up logo in place, and the shut-down screens of the entry it showed. The
    // first start after install (NEXT.000) showed a logo of before, whose shut-down screens
    // stay.
    for (int p = 0; p <= count; ++p) {
        out << ":E" + QByteArray::number(p);
        for (int kind : LogoKinds) {
            // With 3 positions, NEXT.000 takes start-up logo 1 and no shut-down screens, NEXT.001
            // takes 1 and those of 3, NEXT.002 takes 2 and those of 1, NEXT.003 takes 3 and those
            // of 2.
            const int from = kind == StartUpLogo ? std::max(p, 1) : p == 0 ? 0 : p == 1 ? count : p - 1;
            if (from == 0 || !rotation.entries.at(positions.at(from - 1) - 1).kinds[kind])
                continue;
            // The copies are the entries', whichever positions show them.
            const QByteArray data = folder + '\\' + rotationDataName(positions.at(from - 1), kind).toLatin1();
            // /B copies all bytes, also past one that looks like the end-of-file mark; /Y
            // overwrites without a question that would hold up the start.
            const QByteArray copy = "COPY /B /Y " + data + ' ' + target[kind] + " > NUL";
            const DosAttributes& a = kept[kind];
            if (a == DosAttributes{}) {
                out << "@IF EXIST " + data + ' ' + copy;
                continue;
            }
            // The question mark keeps the place of the sign: with read-only and hidden set this is
            // " ?R ?H", which becomes " -R -H" before the copy and " +R +H" after it.
            QByteArray flags;
            const std::array<std::pair<bool, char>, 3> bits = {
                {{a.readOnly, 'R'}, {a.hidden, 'H'}, {a.system, 'S'}}};
            for (const auto& [set, letter] : bits) {
                if (set)
                    flags += QByteArray(" ?") + letter;
            }
            const QByteArray skip = "K" + QByteArray::number(p) + name.at(kind);
            // ATTRIB.EXE says "File not found" where the logo has gone meanwhile.
            const QByteArray there = "@IF EXIST " + target[kind] + ' ';
            // Without ATTRIB.EXE the copy is skipped too: COPY does not overwrite a read-only
            // file, and attributes once lost could not be set again.
            out << "@IF NOT EXIST " + data + " GOTO " + skip << "@IF NOT EXIST " + attrib + " GOTO " + skip
                << there + attrib + QByteArray(flags).replace('?', '-') + ' ' + target[kind] + " > NUL"
                << '@' + copy
                << there + attrib + QByteArray(flags).replace('?', '+') + ' ' + target[kind] + " > NUL"
                << ':' + skip;
        }
        // REN prints "Duplicate file name or file not found" past > NUL, onto the start-up
        // logo: one entry keeps its marker, and no marker is renamed onto one that is there.
        const int after = p == count ? 1 : p == 0 && count > 1 ? 2 : p + 1;
        // With 3 positions the marker goes from 0 to 2, 1 to 2, 2 to 3 and 3 to 1. From 0 it
        // passes over 1, whose start-up logo has just been put in place. With a single position it
        // goes from 0 to 1 and stays.
        const QByteArray next = rotationMarkerName(after).toLatin1();
        if (after != p)
            out << "@IF NOT EXIST " + folder + '\\' + next + " REN " + folder + '\\' +
                       rotationMarkerName(p).toLatin1() + ' ' + next;
        out << "@GOTO END";
    }
    out << ":END";
    for (const QByteArray& line : out) {
        if (line.size() > MaxBatchLine)
            return refuse(Message(QStringLiteral("a line of NEXT.BAT would be longer than DOS reads (%1 "
                                                 "characters): %2"),
                                  QStringLiteral("NEXT.BAT の行が DOS の読める長さ（%1 文字）を超えます：%2"))
                              .arg(MaxBatchLine)
                              .arg(QString::fromLatin1(line.left(40)) + QStringLiteral("...")));
    }
    return out.join("\r\n") + "\r\n";
}

QByteArray rotationLine(QChar drive)
{
    const QByteArray batch = rotationFile(drive, NextBatchName).toLatin1();
    // CALL comes back to AUTOEXEC.BAT; without it the lines after this one would not run. scan
    // compares this text exactly, so any change to it makes lines already installed count as
    // altered.
    return "@IF EXIST " + batch + " CALL " + batch + " ZEPHLOGO";
}

bool isPlainText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (u == 0x1a)
            return true; // DOS reads no further
        if (u == 0)      // BEL, BS and the like are batch files' own (ECHO ^G); NUL is a binary's
            return false;
    }
    return true;
}

AutoexecEdit addRotationLine(const std::optional<QByteArray>& file, QChar drive)
{
    QList<Line> ours;
    AutoexecEdit edit = scan(file.value_or(QByteArray()), drive, &ours);
    // Goes in front of the first line, so that nothing in the file can end it or jump past this
    // line first. A line already there stays where it stands and is not added twice.
    if (edit.verdict == AutoexecEdit::Done && !edit.hadLine)
        edit.bytes = rotationLine(drive) + "\r\n" + file.value_or(QByteArray());
    return edit;
}

AutoexecEdit removeRotationLine(const QByteArray& file, QChar drive)
{
    QList<Line> ours;
    AutoexecEdit edit = scan(file, drive, &ours);
    if (edit.verdict != AutoexecEdit::Done)
        return edit;
    // From the last line to the first, because the places were taken in the whole file: cutting an
    // early line would shift the ones behind it.
    for (auto line = ours.crbegin(); line != ours.crend(); ++line)
        edit.bytes.remove(line->start, line->end - line->start);
    return edit;
}

// Plays through the starts of a rotation and returns the most room, in whole clusters, that the
// logos take beyond what they take now, or 0 when they do not grow. The list must hold at least
// one entry, because the first start reads it.
qint64 bootRoom(const QList<std::array<qint64, 3>>& entries, const std::array<qint64, 3>& installed,
                qint64 cluster)
{
    // A cluster size of 0 or less counts as 1, which keeps the division defined and makes the
    // result plain bytes.
    cluster = std::max<qint64>(cluster, 1);
    const auto whole = [cluster](qint64 bytes) {
        // Rounds up: with clusters of 4096, 1 byte takes 4096 and 4097 bytes take 8192. A size of
        // 0 or less takes no room.
        return bytes <= 0 ? 0 : (bytes + cluster - 1) / cluster * cluster;
    };
    std::array<qint64, 3> now{};
    qint64 before = 0;
    for (int kind : LogoKinds) {
        now[kind] = whole(installed[kind]);
        before += now[kind];
    }
    // As NEXT.BAT copies: the first start the first start-up logo alone, then each start its
    // position's start-up logo and the shut-down screens of the position before; twice round,
    // the first from the logos there now, the second as the order repeats.
    const qsizetype count = entries.size();
    qint64 peak = 0;
    for (qsizetype boot = 0; boot <= 2 * count; ++boot) {
        const qsizetype p = boot == 0 ? 0 : boot % count; // 0-based; boot 0 is NEXT.000
        qint64 taken = 0;
        for (int kind : LogoKinds) {
            const qsizetype from = kind == StartUpLogo ? p : boot == 0 ? -1 : (p + count - 1) % count;
            // A negative size means that the entry has no such logo: the one from an earlier start
            // stays and still counts.
            if (from >= 0 && entries.at(from)[kind] >= 0)
                now[kind] = whole(entries.at(from)[kind]);
            taken += now[kind];
        }
        peak = std::max(peak, taken - before);
    }
    return peak;
}

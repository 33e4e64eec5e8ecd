// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogoPaths.h"
#include "core/Rotation.h"
#include "core/RotationPlan.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

// The rotation's rules on bytes: the AUTOEXEC.BAT edit, NEXT.BAT, the record and the marker.
class TestRotation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void autoexecLine_data();
    void autoexecLine();
    void autoexecRefused_data();
    void autoexecRefused();
    void nextBatch_data();
    void nextBatch();
    void batchRefused_data();
    void batchRefused();
    void record();
    void hostileRecords_data();
    void hostileRecords();
    void marker_data();
    void marker();
    void bootRoom_data();
    void bootRoom();
    void order_data();
    void order();
    void orderedBatch();
    void plan_data();
    void plan();
};

namespace {
// The exact line expected for drive C, without its line end. The IF EXIST guard lets the boot go
// on quietly when NEXT.BAT is gone.
const QByteArray Line = "@IF EXIST C:\\ZEPHLOGO\\NEXT.BAT CALL C:\\ZEPHLOGO\\NEXT.BAT ZEPHLOGO";
// 起動の設定 in Shift-JIS.
const QByteArray Sjis = "REM \x8b\x4e\x93\xae\x82\xcc\x90\xdd\x92\xe8";

using KindList = QList<std::array<bool, 3>>;
using AttributeList = QList<DosAttributes>;

// Builds a rotation with one entry for each item of kinds, named cntlv01.dat, cntlv02.dat and so
// on. The three flags stand for LOGO.SYS, LOGOW.SYS and LOGOS.SYS in that order. The order stays
// empty, which means each entry once.
Rotation rotationOf(QChar drive, const QString& windowsDir, const KindList& kinds)
{
    Rotation r;
    r.drive = drive;
    r.windowsDir = windowsDir;
    for (qsizetype i = 0; i < kinds.size(); ++i)
        r.entries.append({QStringLiteral("cntlv%1.dat").arg(i + 1, 2, 10, QLatin1Char('0')), kinds.at(i)});
    return r;
}

constexpr std::array<bool, 3> All = {true, true, true};
} // namespace

void TestRotation::autoexecLine_data()
{
    // A missing file and an empty one are separate cases, though both have empty bytes in the next
    // column.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("hasLine"); // ours is there already
    QTest::newRow("none") << false << QByteArray() << false;
    QTest::newRow("empty") << true << QByteArray() << false;
    QTest::newRow("CR LF, Shift-JIS") << true << "@ECHO OFF\r\n" + Sjis + "\r\nPATH C:\\WINDOWS\r\n" << false;
    // Ours goes in front, so an unfinished last line is neither joined to it nor given a line end.
    QTest::newRow("no final line end") << true << "@ECHO OFF\r\n" + Sjis + "\r\nSET ZL=1" << false;
    QTest::newRow("LF only") << true << QByteArray("@ECHO OFF\nPROMPT $p$g\n") << false;
    QTest::newRow("escape in an ECHO, end-of-file mark")
        << true << QByteArray("ECHO \x1b[1mWin\x1b[0m\r\n\x1a") << false;
    QTest::newRow("BEL and BS: ECHO ^G, a prompt that backs up")
        << true << QByteArray("@ECHO OFF\r\nECHO \x07\r\nECHO Loading...\x08\x08\x08   \r\n") << false;
    QTest::newRow("other control bytes: ^A, ^B, a vertical tab, ^Z-less end")
        << true << QByteArray("REM \x01\x02\x0b\x1f\x7f\r\nSET ZL=1") << false;
    QTest::newRow("a REM line that looks like ours") << true << "REM " + Line + "\r\n:: " + Line + "\r\n"
                                                     << false;
    QTest::newRow("ours there already, first") << true << Line + "\r\nPATH C:\\WINDOWS\r\n" << true;
    // A line that someone moved to the end counts as present and is left where it is.
    QTest::newRow("ours there already, moved last without line end")
        << true << "PATH C:\\WINDOWS\r\n" + Line << true;
}

void TestRotation::autoexecLine()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, file);
    QFETCH(bool, hasLine);
    // nullopt stands for a file that is not there; an empty array would mean a file of no bytes.
    const std::optional<QByteArray> before = exists ? std::optional<QByteArray>(file) : std::nullopt;
    const AutoexecEdit added = addRotationLine(before, u'C');
    QCOMPARE(added.verdict, AutoexecEdit::Done);
    QCOMPARE(added.hadLine, hasLine);
    // A file that has the line comes back byte for byte; otherwise the line and CR LF go before
    // the old contents.
    QCOMPARE(added.bytes, hasLine ? file : Line + "\r\n" + file);
    // Twice: no second line.
    const AutoexecEdit again = addRotationLine(added.bytes, u'C');
    QVERIFY(again.hadLine);
    QCOMPARE(again.bytes, added.bytes);

    const AutoexecEdit removed = removeRotationLine(added.bytes, u'C');
    QCOMPARE(removed.verdict, AutoexecEdit::Done);
    QVERIFY(removed.hadLine);
    // Removing must undo adding exactly, including LF-only line ends and a missing final one.
    QByteArray expected = file;
    // The form with CR LF has to go first: replacing the bare line first would leave an empty line
    // behind. The second replacement catches a line at the end of the file that has no line end.
    if (hasLine)
        expected.replace(Line + "\r\n", "").replace(Line, "");
    QCOMPARE(removed.bytes, expected);
    // Removing what is no longer there changes nothing and reports hadLine as false.
    const AutoexecEdit twice = removeRotationLine(removed.bytes, u'C');
    QVERIFY(!twice.hadLine);
    QCOMPARE(twice.bytes, removed.bytes);
}

void TestRotation::autoexecRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("changedLine");
    // The length is given because the constructor would otherwise stop at the first NUL and drop
    // the bytes this row is about. changedLine counts from 1, and 0 means that no line is to
    // blame.
    QTest::newRow("NUL bytes") << QByteArray("MZ\x90\x00\x03\x00", 6) << int(AutoexecEdit::NotText) << 0;
    QTest::newRow("a NUL in a text line")
        << QByteArray("@ECHO OFF\r\nPATH C:\\\0\r\n", 22) << int(AutoexecEdit::NotText) << 0;
    QTest::newRow("ours changed by hand: no guard")
        << "@ECHO OFF\r\nCALL C:\\ZEPHLOGO\\NEXT.BAT\r\n" + Line + "\r\n"
        << int(AutoexecEdit::ChangedLine) << 2;
    // Case is ignored when looking for altered copies, yet a lower-case copy is not taken for the
    // exact line.
    QTest::newRow("ours changed by hand: lower case")
        << QByteArray("@if exist c:\\zephlogo\\next.bat call c:\\zephlogo\\next.bat zephlogo\r\n")
        << int(AutoexecEdit::ChangedLine) << 1;
    // A copy for D: is an altered line when the rotation runs on C:, so it is neither used nor
    // removed.
    QTest::newRow("ours for another drive")
        << QByteArray(Line).replace("C:", "D:") << int(AutoexecEdit::ChangedLine) << 1;
}

void TestRotation::autoexecRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(int, verdict);
    QFETCH(int, changedLine);
    const AutoexecEdit added = addRotationLine(file, u'C');
    const AutoexecEdit removed = removeRotationLine(file, u'C');
    // Adding and removing must refuse for the same reason and at the same line, so that neither
    // half edits a file the other would not touch.
    for (const AutoexecEdit& edit : {added, removed}) {
        QCOMPARE(int(edit.verdict), verdict);
        QCOMPARE(edit.changedLine, changedLine);
        QCOMPARE(edit.bytes, file); // nothing changed
    }
    // An altered line is still text: NUL bytes make isPlainText false here, a ChangedLine verdict
    // does not.
    QCOMPARE(isPlainText(file), verdict != AutoexecEdit::NotText);
}

void TestRotation::nextBatch_data()
{
    QTest::addColumn<QChar>("drive");
    QTest::addColumn<QString>("windowsDir");
    QTest::addColumn<KindList>("kinds");
    QTest::addColumn<AttributeList>("kept");
    // Wanted entries are compared with whole lines, unwanted ones are searched for anywhere in the
    // batch text.
    QTest::addColumn<QStringList>("wanted"); // lines that must be there
    QTest::addColumn<QStringList>("unwanted");
    const AttributeList plain = {{}, {}, {}};
    QTest::newRow("DOS/V, three entries")
        << QChar(u'C') << u"C:\\WINDOWS"_qs << KindList{All, All, All} << plain
        << QStringList{u"@IF EXIST C:\\ZEPHLOGO\\NEXT.003 GOTO E3"_qs,
                       u"@IF EXIST C:\\ZEPHLOGO\\LOGO002.SYS COPY /B /Y C:\\ZEPHLOGO\\LOGO002.SYS C:\\LOGO.SYS > NUL"_qs,
                       u"@IF EXIST C:\\ZEPHLOGO\\LOGOW003.SYS COPY /B /Y C:\\ZEPHLOGO\\LOGOW003.SYS "
                       "C:\\WINDOWS\\LOGOW.SYS > NUL"_qs,
                       u"@IF NOT EXIST C:\\ZEPHLOGO\\NEXT.003 REN C:\\ZEPHLOGO\\NEXT.002 NEXT.003"_qs,
                       u"@IF NOT EXIST C:\\ZEPHLOGO\\NEXT.001 REN C:\\ZEPHLOGO\\NEXT.003 NEXT.001"_qs}
        << QStringList{u"ATTRIB"_qs};
    // The directory is given in lower case and expected in upper case. "C:" must not appear, which
    // shows that the drive comes from the rotation and is not fixed.
    QTest::newRow("PC-98 on A:, lower-case Windows directory")
        << QChar(u'A') << u"a:\\windows"_qs << KindList{All, All} << plain
        << QStringList{u"@IF EXIST A:\\ZEPHLOGO\\LOGOS002.SYS COPY /B /Y A:\\ZEPHLOGO\\LOGOS002.SYS "
                       "A:\\WINDOWS\\LOGOS.SYS > NUL"_qs,
                       u"@IF EXIST A:\\ZEPHLOGO\\LOGO001.SYS COPY /B /Y A:\\ZEPHLOGO\\LOGO001.SYS A:\\LOGO.SYS > NUL"_qs}
        << QStringList{u"C:"_qs};
    // The flags of the second entry leave out LOGOS.SYS, so no line may name a copy LOGOS002.SYS
    // that was not made.
    QTest::newRow("an entry without a shutdown logo")
        << QChar(u'C') << u"C:\\WINDOWS"_qs << KindList{All, {true, true, false}} << plain
        << QStringList{u"@IF EXIST C:\\ZEPHLOGO\\LOGOS001.SYS COPY /B /Y C:\\ZEPHLOGO\\LOGOS001.SYS "
                       "C:\\WINDOWS\\LOGOS.SYS > NUL"_qs}
        << QStringList{u"LOGOS002"_qs};
    // Real DOS refuses a rename onto itself, onto the logo screen.
    QTest::newRow("one entry keeps its marker")
        << QChar(u'C') << u"C:\\WINDOWS"_qs << KindList{All} << plain
        << QStringList{u"@IF EXIST C:\\ZEPHLOGO\\NEXT.001 GOTO E1"_qs,
                       u"@IF NOT EXIST C:\\ZEPHLOGO\\NEXT.001 REN C:\\ZEPHLOGO\\NEXT.000 NEXT.001"_qs}
        << QStringList{u"NEXT.001 NEXT.001"_qs, u"NEXT.002"_qs};
    // A logo with attributes gets a block of its own: skip to the label when the copy or
    // ATTRIB.EXE is missing, take the attributes off, copy, put the same ones back. LOGOW.SYS has
    // none and keeps the one-line form, with no label after it.
    QTest::newRow("hidden and system start-up logo, read-only shutdown logo")
        << QChar(u'C') << u"C:\\WIN95"_qs << KindList{All, All}
        << AttributeList{{false, true, true}, {}, {true, false, false}}
        << QStringList{u"@IF NOT EXIST C:\\ZEPHLOGO\\LOGO002.SYS GOTO K2L"_qs,
                       u"@IF NOT EXIST C:\\WIN95\\COMMAND\\ATTRIB.EXE GOTO K2L"_qs,
                       u"@IF EXIST C:\\LOGO.SYS C:\\WIN95\\COMMAND\\ATTRIB.EXE -H -S C:\\LOGO.SYS > NUL"_qs,
                       u"@COPY /B /Y C:\\ZEPHLOGO\\LOGO002.SYS C:\\LOGO.SYS > NUL"_qs,
                       u"@IF EXIST C:\\LOGO.SYS C:\\WIN95\\COMMAND\\ATTRIB.EXE +H +S C:\\LOGO.SYS > NUL"_qs,
                       u":K2L"_qs,
                       u"@IF EXIST C:\\WIN95\\LOGOS.SYS C:\\WIN95\\COMMAND\\ATTRIB.EXE -R "
                       "C:\\WIN95\\LOGOS.SYS > NUL"_qs,
                       u"@IF EXIST C:\\WIN95\\LOGOS.SYS C:\\WIN95\\COMMAND\\ATTRIB.EXE +R "
                       "C:\\WIN95\\LOGOS.SYS > NUL"_qs,
                       u"@IF EXIST C:\\ZEPHLOGO\\LOGOW001.SYS COPY /B /Y C:\\ZEPHLOGO\\LOGOW001.SYS "
                       "C:\\WIN95\\LOGOW.SYS > NUL"_qs}
        << QStringList{u"ATTRIB.EXE -R -H"_qs, u"LOGOW.SYS > NUL\r\n:K"_qs};
    // An empty Windows directory is accepted here because no entry has a logo that goes there;
    // batchRefused() covers the opposite case.
    QTest::newRow("start-up logos only, no Windows directory")
        << QChar(u'C') << QString() << KindList{{true, false, false}, {true, false, false}} << plain
        << QStringList{u"@IF EXIST C:\\ZEPHLOGO\\LOGO002.SYS COPY /B /Y C:\\ZEPHLOGO\\LOGO002.SYS C:\\LOGO.SYS > NUL"_qs}
        << QStringList{u"LOGOW"_qs, u"LOGOS"_qs};
}

void TestRotation::nextBatch()
{
    QFETCH(QChar, drive);
    QFETCH(QString, windowsDir);
    QFETCH(KindList, kinds);
    QFETCH(AttributeList, kept);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, unwanted);
    QString why;
    // The leading :: is needed: inside this class, nextBatch alone means the test function.
    const std::optional<QByteArray> batch =
        ::nextBatch(rotationOf(drive, windowsDir, kinds), {kept[0], kept[1], kept[2]}, &why);
    QVERIFY2(batch, qPrintable(why));
    // The label END closes the file, so a GOTO END from a block ends the batch there.
    QVERIFY(batch->endsWith("\r\n:END\r\n"));
    const QString text = QString::fromLatin1(*batch);
    QStringList lines = text.split(u"\r\n"_qs);
    // Splitting leaves an empty string after the final CR LF, which would fail the check for @
    // below.
    lines.removeLast();
    // Equal counts mean that no LF stands without its CR.
    QCOMPARE(text.count(u'\n'), text.count(u"\r\n"_qs));
    for (const QString& line : wanted)
        QVERIFY2(lines.contains(line), qPrintable(line + u"\n---\n"_qs + text));
    for (const QString& part : unwanted)
        QVERIFY2(!text.contains(part), qPrintable(part));
    // Silent, as DOS reads it: every command behind @, every output to NUL, labels of at
    // most eight letters each once, lines short enough for COMMAND.COM.
    QSet<QString> labels;
    for (const QString& line : lines) {
        QVERIFY2(line.size() <= 126, qPrintable(line));
        if (line.startsWith(u':')) {
            // Nine characters are the colon and eight letters. DOS tells labels apart by their
            // first eight, so a longer one could send a GOTO to the wrong place.
            QVERIFY2(line.size() <= 9 && !labels.contains(line), qPrintable(line));
            labels.insert(line);
            continue;
        }
        QVERIFY2(line.startsWith(u'@'), qPrintable(line));
        // Lines with GOTO are let off: they test whether ATTRIB.EXE is there and do not run it, so
        // they print nothing.
        if (line.contains(u"COPY "_qs) || line.contains(u"ATTRIB.EXE "_qs))
            QVERIFY2(line.endsWith(u" > NUL"_qs) || line.contains(u" GOTO "_qs), qPrintable(line));
    }
    // Each position's block renames its marker to the next one's, the last back to the first,
    // never onto a name that is there: DOS would print its refusal over the start-up logo.
    // Before the first start, NEXT.000 goes to the second (the first, for one entry).
    const QString second = rotationMarkerName(kinds.size() > 1 ? 2 : 1);
    QVERIFY(text.contains(
        u"@IF NOT EXIST %1:\\ZEPHLOGO\\%2 REN %1:\\ZEPHLOGO\\NEXT.000 %2\r\n@GOTO END"_qs.arg(drive).arg(
            second)));
    // With three entries the pairs are 1 to 2, 2 to 3 and 3 to 1. One entry is left out, since its
    // marker would be renamed onto itself.
    for (qsizetype p = 1; p <= kinds.size() && kinds.size() > 1; ++p) {
        const QString next = rotationMarkerName(int(p == kinds.size() ? 1 : p + 1));
        QVERIFY(text.contains(
            u"@IF NOT EXIST %1:\\ZEPHLOGO\\%3 REN %1:\\ZEPHLOGO\\%2 %3\r\n@GOTO END"_qs.arg(drive).arg(
                rotationMarkerName(int(p)), next)));
    }
    // Each block puts in place the start-up logo of its own position and the shut-down screens
    // of the one before, whose start-up logo this start showed; the first start none.
    const qsizetype count = kinds.size();
    // -1 until the first block label, so a numbered logo among the jumps at the top fails the
    // check. The label END also starts with :E and reads as 0, but it is the last line.
    qsizetype block = -1;
    for (const QString& line : lines) {
        if (line.startsWith(u":E"_qs))
            block = line.mid(2).toInt();
        // Matches the numbered copies such as LOGO002.SYS or LOGOW002.SYS, not the plain names
        // they are copied to.
        const qsizetype at = line.indexOf(QRegularExpression(u"LOGO[WS]?[0-9]{3}\\.SYS"_qs));
        if (at < 0)
            continue;
        // A digit straight after LOGO marks a start-up logo; W or S stands there for the other
        // two.
        const bool startUp = line.at(at + 4).isDigit();
        // With three entries, block 2 takes LOGO002 and LOGOW001, and block 1 takes LOGO001 and
        // LOGOW003. Block 0, the first start, takes LOGO001.
        const qsizetype from = startUp ? std::max<qsizetype>(block, 1) : block == 1 ? count : block - 1;
        QVERIFY2(block >= 0 && (startUp || block > 0), qPrintable(line));
        // The three digits begin after LOGO, at 4, or one further on after LOGOW and LOGOS.
        QVERIFY2(line.mid(at + (startUp ? 4 : 5), 3).toInt() == from, qPrintable(line));
    }
    // Every ATTRIB.EXE only where its logo is: it says "File not found" otherwise.
    for (const QString& line : lines) {
        // Compares the file tested by IF EXIST, the third word, with the file given to ATTRIB.EXE,
        // the third word from the end before "> NUL". They must be the same path.
        if (line.contains(u"ATTRIB.EXE -"_qs) || line.contains(u"ATTRIB.EXE +"_qs))
            QVERIFY2(line.startsWith(u"@IF EXIST "_qs) &&
                         line.section(u' ', 2, 2) == line.section(u' ', -3, -3),
                     qPrintable(line));
    }
}

void TestRotation::batchRefused_data()
{
    QTest::addColumn<QString>("windowsDir");
    QTest::addColumn<QString>("says");
    QTest::newRow("a blank in the Windows directory") << u"C:\\MY WIN"_qs << u"8.3"_qs;
    QTest::newRow("a percent sign") << u"C:\\WIN%OS%"_qs << u"8.3"_qs;
    // Nine letters, one more than an 8.3 name may have.
    QTest::newRow("a long name") << u"C:\\Windows95"_qs << u"8.3"_qs;
    QTest::newRow("no drive letter") << u"\\WINDOWS"_qs << u"8.3"_qs;
    // Both entries carry all three logos, so here the directory is needed, unlike in the row
    // without one in nextBatch_data().
    QTest::newRow("no Windows directory for the shutdown logos") << QString() << u"8.3"_qs;
    // Each part is a valid 8.3 name, but the path has 56 characters and the line that copies
    // LOGOW.SYS would reach 143.
    QTest::newRow("lines longer than DOS reads")
        << u"C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF"_qs << u"126"_qs;
}

void TestRotation::batchRefused()
{
    QFETCH(QString, windowsDir);
    QFETCH(QString, says);
    QString why;
    QVERIFY(!::nextBatch(rotationOf(u'C', windowsDir, {All, All}), {}, &why));
    // The text searched for tells the two refusals apart, so a path refused for the wrong reason
    // fails.
    QVERIFY2(why.contains(says), qPrintable(why));
}

void TestRotation::record()
{
    // The values differ from what rotationOf() fills in or leaves unset, so a field that is not
    // written or not read back shows. The gap in the second entry's flags also shows a mix-up of
    // the logos.
    Rotation r = rotationOf(u'A', u"A:\\WINDOWS"_qs, {All, {true, false, true}});
    r.entries[1].file = u"cntln02.dat"_qs;
    r.autoexecMade = true;
    r.order = {1, 2, 2, 1};
    const QByteArray bytes = rotationRecord(r);
    QVERIFY(!bytes.contains("\n") || bytes.count("\n") == bytes.count("\r\n"));
    const std::optional<Rotation> back = readRotationRecord(bytes);
    QVERIFY(back);
    QCOMPARE(back->drive, QChar(u'A'));
    QCOMPARE(back->windowsDir, u"A:\\WINDOWS"_qs);
    QVERIFY(back->autoexecMade);
    QCOMPARE(back->entries.size(), 2);
    QCOMPARE(back->entries[1].file, u"cntln02.dat"_qs);
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    QCOMPARE(back->entries[1].kinds, (std::array<bool, 3>{true, false, true}));
    QCOMPARE(back->order, (QList<int>{1, 2, 2, 1}));
    // A record of before, without an order: each entry once.
    r.order.clear();
    // rotationPositions turns the missing order into 1, 2 for two entries.
    QCOMPARE(rotationPositions(*readRotationRecord(rotationRecord(r))), (QList<int>{1, 2}));
}

void TestRotation::hostileRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Most rows change one thing in this readable record. The searched text must match the written
    // JSON to the blank: if nothing were replaced, the record would stay readable and the row
    // would fail.
    const QByteArray good = rotationRecord(rotationOf(u'C', u"C:\\WINDOWS"_qs, {All}));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("random bytes") << QByteArray::fromHex("9a0b7cff00e3123456");
    QTest::newRow("a JSON array") << QByteArray("[1,2]");
    QTest::newRow("another version") << QByteArray(good).replace("\"zephlogo_rotation\": 1",
                                                                 "\"zephlogo_rotation\": 2");
    QTest::newRow("no drive") << QByteArray(good).replace("\"drive\": \"C\"", "\"drive\": \"\"");
    QTest::newRow("a drive that is no letter")
        << QByteArray(good).replace("\"drive\": \"C\"", "\"drive\": \"7\"");
    // The entry stays in the list but loses its file name, as the key is no longer "file".
    QTest::newRow("no entries") << QByteArray(good).replace("\"file\"", "\"f\"");
    QTest::newRow("an unknown logo") << QByteArray(good).replace("LOGOW.SYS", "LOGOX.SYS");
    // Written by hand in compact form, with one entry more than MaxLogos; apart from the count,
    // its fields follow the pattern of a record.
    QByteArray many = "{\"zephlogo_rotation\":1,\"drive\":\"C\",\"windows_dir\":\"\",\"autoexec_made\":false,"
                      "\"entries\":[";
    for (int i = 0; i < MaxLogos + 1; ++i)
        many += QByteArray(i ? "," : "") + "{\"file\":\"a\",\"logos\":[\"LOGO.SYS\"]}";
    QTest::newRow("more entries than a catalogue has") << many + "]}";
    // Two entries, so that position value 3 in the next row points past them.
    Rotation ordered = rotationOf(u'C', u"C:\\WINDOWS"_qs, {All, All});
    ordered.order = {1, 2};
    const QByteArray withOrder = rotationRecord(ordered);
    QTest::newRow("an order past the entries") << QByteArray(withOrder).replace("2\r\n    ]", "3\r\n    ]");
    // An order that is present but empty is refused, while record() shows that a record without
    // one is accepted.
    QTest::newRow("an order of nothing") << QByteArray(withOrder).replace("1,\r\n        2", "");
    QTest::newRow("an order of text") << QByteArray(withOrder).replace("1,", "\"1\",");
    // Blanks before a JSON text are allowed, so the size is the one thing wrong with this row.
    QTest::newRow("larger than a record is") << QByteArray(MaxRotationRecordSize + 1, ' ') + good;
}

void TestRotation::hostileRecords()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!readRotationRecord(bytes));
}

void TestRotation::marker_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("next"); // -1: none
    // Other files of the rotation may lie beside the marker; NEXT.BAT is not mistaken for one.
    QTest::newRow("one") << QStringList{u"NEXT.BAT"_qs, u"NEXT.002"_qs, u"LOGO001.SYS"_qs} << 2;
    QTest::newRow("lower case") << QStringList{u"next.003"_qs} << 3;
    QTest::newRow("none") << QStringList{u"NEXT.BAT"_qs} << -1;
    // With two markers the next position is not known, so the answer is none rather than the first
    // one found.
    QTest::newRow("two") << QStringList{u"NEXT.001"_qs, u"NEXT.002"_qs} << -1;
    QTest::newRow("past the count") << QStringList{u"NEXT.004"_qs} << -1;
    // 0 is a valid answer and differs from none: the rotation is installed but has not had a start
    // yet.
    QTest::newRow("before the first start") << QStringList{u"NEXT.000"_qs} << 0;
}

void TestRotation::marker()
{
    QFETCH(QStringList, names);
    QFETCH(int, next);
    // The count is 3 in every row, so NEXT.004 is out of range while NEXT.003 is not.
    QCOMPARE(rotationNext(names, 3).value_or(-1), next);
    // This holds whatever the case and number: NEXT.004 cannot be the next position here, but it
    // is still a file of the rotation.
    for (const QString& name : names)
        QVERIFY(isRotationFileName(name));
}

QTEST_GUILESS_MAIN(TestRotation)
void TestRotation::plan_data()
{
    // The start-up logos' sizes, the one in place on the disk (-1: none), and the logo whose
    // whole clusters the boots need beyond what is in place.
    QTest::addColumn<QList<qint64>>("entries");
    QTest::addColumn<qint64>("installed");
    QTest::addColumn<qint64>("beyond");
    QTest::newRow("one entry, a fresh Windows 95 without LOGO.SYS")
        << QList<qint64>{129 * 1024} << qint64(-1) << qint64(129 * 1024);
    QTest::newRow("one entry over a LOGO.SYS of its size")
        << QList<qint64>{129 * 1024} << qint64(129 * 1024) << qint64(0);
    // A smaller logo over a larger one needs nothing more; the result stops at 0 and does not go
    // negative.
    QTest::newRow("one entry over a larger LOGO.SYS")
        << QList<qint64>{1000} << qint64(129 * 1024) << qint64(0);
    // The largest logo counts, not the sum: the starts put one LOGO.SYS in place of another.
    QTest::newRow("three entries, the largest last, without LOGO.SYS")
        << QList<qint64>{1000, 2000, 129 * 1024} << qint64(-1) << qint64(129 * 1024);
}

// The plan of an install reads the logos in place from the disk: the first boot after it
// copies a LOGO.SYS where a fresh Windows 95 has none.
void TestRotation::plan()
{
    QFETCH(QList<qint64>, entries);
    QFETCH(qint64, installed);
    QFETCH(qint64, beyond);
    Fixture world;
    world.makeWindows95(false);
    // The plan draws on the program-wide state as well as its arguments, so drive, directory and
    // file names are set before planRotation runs.
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    RotationChoices choices;
    // Start-up logos alone are rotated, which leaves the other two kinds out of the room.
    choices.rotated = {true, false, false};
    // LogoFiles is filled from index 0, while the number given to a choice starts at 1: entry 0 is
    // cntlv01.dat and has number 1.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        shared().LogoFiles[i] = QStringLiteral("cntlv%1.dat").arg(i + 1, 2, 10, QLatin1Char('0'));
        RotationChoice c{int(i + 1), {}, {true, false, false}};
        c.data[StartUpLogo] = QByteArray(entries.at(i), 'L');
        choices.taken.append(c);
    }
    // A negative size leaves the disk without a LOGO.SYS; 0 would have made an empty file.
    if (installed >= 0)
        world.write(u"prefix/drive_c/LOGO.SYS"_qs, QByteArray(installed, 'I'));
    QRandomGenerator generator(1);
    const RotationPlan plan = planRotation(world.files(), u'C', shared().WindowsDir, choices, generator);
    QCOMPARE(plan.refusal, RotationPlan::Ready);
    QCOMPARE(plan.rotation.entries.size(), entries.size());
    const std::optional<FileSystem::Space> space = world.files().freeSpace(u'C');
    // The cluster size is read from the fixture's own disk, so the expected room follows it.
    QVERIFY(space);
    // At least 1, so that the division below cannot be by zero.
    const qint64 cluster = std::max<qint64>(space->clusterBytes, 1);
    // Rounds up to whole clusters: with 4096 bytes each, 132096 needs 33 of them, 135168 bytes; 0
    // stays 0.
    QCOMPARE(plan.bootsRoom, (beyond + cluster - 1) / cluster * cluster);
}

#include "tst_rotation.moc"

void TestRotation::bootRoom_data()
{
    using Sizes = std::array<qint64, 3>;
    QTest::addColumn<QList<Sizes>>("entries");
    QTest::addColumn<Sizes>("installed");
    QTest::addColumn<qint64>("needed");
    // 2 KB clusters throughout.
    QTest::newRow("a fresh Windows 95: no LOGO.SYS yet")
        << QList<Sizes>{{129 * 1024, 1000, 1000}} << Sizes{-1, 1000, 1000} << qint64(130 * 1024);
    // Sizes of 4000 and 3000 both take two clusters, so no swap needs more than is already in use.
    QTest::newRow("the same sizes as in place")
        << QList<Sizes>{{4000, 4000, 4000}, {3000, 3000, 3000}} << Sizes{4000, 4000, 4000} << qint64(0);
    // A start puts in place one entry's start-up logo and the shut-down screens of the entry
    // before: the largest of one entry are never in place together, those of two are.
    QTest::newRow("the largest of each kind in one entry")
        << QList<Sizes>{{2048, 2048, 2048}, {10240, 6144, 2049}} << Sizes{2048, 2048, 2048} << qint64(8192);
    // The start that shows entry 1 has its 10240 bytes beside entry 2's LOGOW.SYS of the same
    // size, each 8192 more than in place.
    QTest::newRow("the largest in different entries, side by side for a session")
        << QList<Sizes>{{10240, 2048, 2048}, {2048, 10240, 2048}} << Sizes{2048, 2048, 2048}
        << qint64(8192 + 8192);
    // Entry 2's large shutdown logo stays beside entry 1's large others.
    QTest::newRow("an entry without a logo keeps the one before in place")
        << QList<Sizes>{{10240, 10240, -1}, {2048, 2048, 10240}} << Sizes{2048, 2048, 2048}
        << qint64(8192 + 8192);
    // Nothing is in place for either screen, so their full two clusters count: 4096 each.
    QTest::newRow("none of the shutdown logos there yet")
        << QList<Sizes>{{2048, -1, -1}, {2048, 4000, 4000}} << Sizes{2048, -1, -1} << qint64(4096 + 4096);
}

void TestRotation::bootRoom()
{
    using Sizes = std::array<qint64, 3>;
    QFETCH(QList<Sizes>, entries);
    QFETCH(Sizes, installed);
    // Fetches the expected value from the column "needed" and compares. The 2048 is the cluster
    // size that the table's sums rest on.
    QTEST(::bootRoom(entries, installed, 2048), "needed");
}

void TestRotation::order_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rounds"); // at least
    QTest::newRow("one entry") << 1 << 1;
    // After 1, 2 the other order 2, 1 would put entry 2 twice in a row at the seam, so one round
    // is all there is.
    QTest::newRow("two: one order without a repeat at a seam") << 2 << 1;
    QTest::newRow("three: few orders") << 3 << 2;
    QTest::newRow("five: most of its 120 orders") << 5 << 100;
    // 142 rounds of 7 are 994 positions; one more would pass 999, the last number that three
    // digits can write.
    QTest::newRow("seven") << 7 << 142;
    QTest::newRow("a catalogue of 400") << 400 << 2;
    QTest::newRow("999") << 999 << 1;
}

void TestRotation::order()
{
    QFETCH(int, count);
    QFETCH(int, rounds);
    // Several seeds, because a repeat at a seam might not turn up in a single shuffle.
    for (const quint32 seed : {1u, 7u, 12345u}) {
        QRandomGenerator generator(seed);
        const QList<int> order = rotationOrder(count, generator);
        // Whole rounds only: an order cut off in the middle would show some entries more often
        // than others.
        QCOMPARE(order.size() % count, 0);
        QVERIFY2(order.size() / count >= rounds, qPrintable(QString::number(order.size())));
        QVERIFY(order.size() <= MaxRotationPositions);
        // The entries once in their order, then shuffles: each a new order.
        QSet<QList<int>> seen;
        for (qsizetype at = 0; at < order.size(); at += count) {
            QList<int> round = order.mid(at, count);
            // Looked up and stored before the sort below, which would make every round equal.
            QVERIFY(!seen.contains(round));
            seen.insert(round);
            if (at == 0) {
                for (int e = 1; e <= count; ++e)
                    QCOMPARE(round.at(e - 1), e);
            }
            // Once sorted, a round must read 1 to count, so no entry is missing or doubled within
            // it.
            std::sort(round.begin(), round.end());
            for (int e = 1; e <= count; ++e)
                QCOMPARE(round.at(e - 1), e);
        }
        // No entry twice in a row, at a seam or round from the last start to the first.
        for (qsizetype i = 0; i < order.size() && count > 1; ++i)
            QVERIFY2(order.at(i) != order.at((i + 1) % order.size()), qPrintable(QString::number(i)));
    }
}

void TestRotation::orderedBatch()
{
    // Positions show the entries' copies: a start at position 4 (entry 2) puts LOGO002.SYS in
    // place and the shut-down screens of position 3 (entry 3).
    Rotation r = rotationOf(u'C', u"C:\\WINDOWS"_qs, {All, All, All});
    // Six positions for three entries, so a number that counts positions can be told from one that
    // counts entries.
    r.order = {1, 2, 3, 2, 1, 3};
    QString why;
    const std::optional<QByteArray> batch = ::nextBatch(r, {}, &why);
    QVERIFY2(batch, qPrintable(why));
    // Cuts out the fourth block, from its label up to the next one, so the checks below cannot be
    // met by lines of other blocks.
    const QByteArray e4 =
        batch->mid(batch->indexOf(":E4\r\n"), batch->indexOf(":E5\r\n") - batch->indexOf(":E4\r\n"));
    QVERIFY2(e4.contains("COPY /B /Y C:\\ZEPHLOGO\\LOGO002.SYS C:\\LOGO.SYS > NUL"), e4.constData());
    QVERIFY2(e4.contains("COPY /B /Y C:\\ZEPHLOGO\\LOGOW003.SYS C:\\WINDOWS\\LOGOW.SYS > NUL"),
             e4.constData());
    // Markers count positions, not entries: 4 goes on to 5 although the logos are those of entries
    // 2 and 3.
    QVERIFY2(e4.contains("REN C:\\ZEPHLOGO\\NEXT.004 NEXT.005"), e4.constData());
    QVERIFY(batch->contains("REN C:\\ZEPHLOGO\\NEXT.006 NEXT.001"));
    // The copies end with entry 3 and the markers with position 6, so neither number may go
    // further.
    QVERIFY(!batch->contains("LOGO004") && !batch->contains("NEXT.007"));
    // No more positions than markers.
    r.order = QList<int>(MaxRotationPositions + 1, 1);
    QVERIFY(!::nextBatch(r, {}, &why));
}

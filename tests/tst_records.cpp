// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Records.h"

#include <QTest>

// Checks how Shift-JIS bytes become records and how text is written back. The tables hold raw
// bytes, which strings() and integers() decode first and then hand to a fresh RecordReader;
// strings() reads until no record is left, integers() reads one. The remaining tests cover the
// encoder and quotedRecord, including text that either must refuse.
class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strings_data();
    void strings();
    void integers_data();
    void integers();
    void shiftJisRoundTrip();
    void quotedRecordRefusesQuotes();
};

namespace {
// value() throws if the text has no Shift-JIS form, so a mistyped row cannot pass wrong bytes on
// silently.
QByteArray sjis(const QString& text)
{
    return encodeShiftJis(text).value();
}
} // namespace

void TestRecords::strings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("records");

    // CR LF counts as one line end, and the final one starts no further record: three lines, three
    // records.
    QTest::newRow("one per line") << QByteArray("2\r\n1\r\n99\r\n")
                                  << QStringList{u"2"_qs, u"1"_qs, u"99"_qs};
    QTest::newRow("quoted comma") << QByteArray("\"C:\\MY,DIR\"\r\n") << QStringList{u"C:\\MY,DIR"_qs};
    QTest::newRow("half-width katakana path")
        << sjis(u"\"C:\\ｳｨﾝﾄﾞｳｽﾞ\"\r\n"_qs) << QStringList{u"C:\\ｳｨﾝﾄﾞｳｽﾞ"_qs};
    // 表 is 0x95 0x5C in Shift-JIS: its second byte is a backslash.
    QTest::newRow("kanji with a backslash byte")
        << sjis(u"\"C:\\表示\",\"画面\"\r\n"_qs) << QStringList{u"C:\\表示"_qs, u"画面"_qs};
    QTest::newRow("blanks before a record")
        << QByteArray("   \"A\"\r\n\t 7\r\n") << QStringList{u"A"_qs, u"7"_qs};
    // The last record needs no line end.
    QTest::newRow("unquoted ends at comma")
        << QByteArray("a,b\r\nc") << QStringList{u"a"_qs, u"b"_qs, u"c"_qs};
    // Blanks before the comma are dropped: "a b  " becomes "a b".
    QTest::newRow("unquoted keeps inner blanks") << QByteArray("a b  ,c") << QStringList{u"a b"_qs, u"c"_qs};
    QTest::newRow("missing closing quote ends at line end")
        << QByteArray("\"abc\r\n2\r\n") << QStringList{u"abc"_qs, u"2"_qs};
    // What stands between the closing quote and the comma, here "cd", is skipped and does not
    // become a record.
    QTest::newRow("text after the closing quote")
        << QByteArray("\"ab\"cd,e") << QStringList{u"ab"_qs, u"e"_qs};
    QTest::newRow("empty line is an empty record")
        << QByteArray("a\r\n\r\nb") << QStringList{u"a"_qs, QString(), u"b"_qs};
    QTest::newRow("LF and CR line ends") << QByteArray("a\nb\rc") << QStringList{u"a"_qs, u"b"_qs, u"c"_qs};
    QTest::newRow("pair on a line") << sjis(u"\"cntlv01.dat\",\"夜明けの海\"\r\n"_qs)
                                    << QStringList{u"cntlv01.dat"_qs, u"夜明けの海"_qs};
    // No input gives no record, while the pair of quotes in the next row gives one empty record.
    QTest::newRow("nothing") << QByteArray() << QStringList();
    QTest::newRow("quoted empty") << QByteArray("\"\"\r\n") << QStringList{QString()};
}

void TestRecords::strings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, records);
    RecordReader reader(decodeShiftJis(bytes));
    QStringList read;
    // The loop tests whether there is a record, not whether it has text, so an empty record does
    // not end it.
    while (const auto record = reader.readString())
        read.append(*record);
    QCOMPARE(read, records);
}

void TestRecords::integers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("value");

    QTest::newRow("digits") << QByteArray("2\r\n") << true << 2;
    QTest::newRow("blank before") << QByteArray("  99\r\n") << true << 99;
    QTest::newRow("negative") << QByteArray("-5") << true << -5;
    QTest::newRow("plus sign") << QByteArray("+3") << true << 3;
    QTest::newRow("quoted digits") << QByteArray("\"7\"") << true << 7;
    // Above 2147483647, the largest int. The value column means nothing in rows that are not
    // readable.
    QTest::newRow("too large") << QByteArray("99999999999\r\n") << false << 0;
    QTest::newRow("text") << QByteArray("abc\r\n") << false << 0;
    // The whole record must be a number; the 2 in front is not taken alone.
    QTest::newRow("decimal point") << QByteArray("2.5") << false << 0;
    QTest::newRow("sign alone") << QByteArray("-") << false << 0;
    QTest::newRow("end of input") << QByteArray() << false << 0;
    QTest::newRow("empty line") << QByteArray("\r\n") << false << 0;
}

void TestRecords::integers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    QFETCH(int, value);
    RecordReader reader(decodeShiftJis(bytes));
    const std::optional<int> read = reader.readInteger();
    QCOMPARE(read.has_value(), readable);
    if (readable)
        QCOMPARE(*read, value);
}

void TestRecords::shiftJisRoundTrip()
{
    const QString text = u"ｴﾗｰﾒｯｾｰｼﾞ　表示～①"_qs;
    const std::optional<QByteArray> bytes = encodeShiftJis(text);
    QVERIFY(bytes);
    // The first two characters are half-width katakana of one byte each, 0xB4 and 0xD7; a
    // conversion to full width would change these bytes.
    QCOMPARE(bytes->left(2), QByteArray("\xb4\xd7"));
    QCOMPARE(decodeShiftJis(*bytes), text);
    // An emoji has no Shift-JIS code and must be refused rather than replaced by another
    // character.
    QVERIFY(!encodeShiftJis(u"😀"_qs));
}

void TestRecords::quotedRecordRefusesQuotes()
{
    QCOMPARE(quotedRecord(u"C:\\WINDOWS"_qs).value(), u"\"C:\\WINDOWS\""_qs);
    // A quote inside would end the record early when read back, as in the row "text after the
    // closing quote".
    QVERIFY(!quotedRecord(u"C:\\A\"B"_qs));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"

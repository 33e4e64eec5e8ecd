// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Language.h"

#include <QTest>

// Checks that a message held in two languages fills its numbered markers properly in both,
// whichever language is set when it is read. The data function makes each message first; texts()
// then switches the language and converts the same object twice, and the test compares the pair,
// English first. The language is one setting shared by all rows, so cleanup() puts it back to
// Japanese.
class TestLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void messageArguments_data();
    void messageArguments();
};

namespace {
// What a message says in English and in Japanese, asked only after it was made.
QStringList texts(const Message& message)
{
    // The text is chosen when the Message turns into a QString, so each conversion has to follow
    // its own switch of language.
    setMessageLanguage(Language::English);
    const QString english = message;
    setMessageLanguage(Language::Japanese);
    const QString japanese = message;
    return {english, japanese};
}
} // namespace

void TestLanguage::cleanup()
{
    setMessageLanguage(Language::Japanese);
}

void TestLanguage::messageArguments_data()
{
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("expected");
    const Message copy(QStringLiteral("copy %1 to %2"), QStringLiteral("%2 に %1 をコピー"));
    QTest::newRow("one list, each text its own order")
        << texts(copy.arg(QStringLiteral("A:"), QStringLiteral("B:")))
        << QStringList{QStringLiteral("copy A: to B:"), QStringLiteral("B: に A: をコピー")};
    // A single argument goes to the lowest marker left, not to the first one in the text: A: fills
    // %1, which stands second in the Japanese.
    QTest::newRow("one argument at a time")
        << texts(copy.arg(QStringLiteral("A:")).arg(QStringLiteral("B:")))
        << QStringList{QStringLiteral("copy A: to B:"), QStringLiteral("B: に A: をコピー")};
    // The first number does not fit in 32 bits. The last is written in base 16 and padded with
    // zeros to four places, so 255 becomes 00ff.
    QTest::newRow("numbers") << texts(Message(QStringLiteral("%1 KB are free of %2 KB (code %3)"),
                                              QStringLiteral("%2 KB 中 %1 KB 空き（コード %3）"))
                                          .arg(qint64(5'000'000'000))
                                          .arg(12)
                                          .arg(255, 4, 16, QChar(u'0')))
                             << QStringList{QStringLiteral("5000000000 KB are free of 12 KB (code 00ff)"),
                                            QStringLiteral("12 KB 中 5000000000 KB 空き（コード 00ff）")};
    // Both arguments go in together. Filled one after the other, the %2 inside A%2.TXT would
    // itself be taken for a marker.
    QTest::newRow("a marker in an argument stays as it is")
        << texts(Message(QStringLiteral("the file %1: %2"), QStringLiteral("%2（ファイル %1）"))
                     .arg(QStringLiteral("A%2.TXT"), QStringLiteral("100%1 full")))
        << QStringList{QStringLiteral("the file A%2.TXT: 100%1 full"),
                       QStringLiteral("100%1 full（ファイル A%2.TXT）")};
    QTest::newRow("a message as argument, in each language")
        << texts(Message(QStringLiteral("%1; %2"), QStringLiteral("%1%2"))
                     .arg(Message(QStringLiteral("it is refused"), QStringLiteral("使いません。")),
                          QStringLiteral("ls -l")))
        << QStringList{QStringLiteral("it is refused; ls -l"), QStringLiteral("使いません。ls -l")};
}

void TestLanguage::messageArguments()
{
    QFETCH(QStringList, said);
    QFETCH(QStringList, expected);
    QCOMPARE(said, expected);
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"

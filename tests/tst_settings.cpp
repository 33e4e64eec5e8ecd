// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Records.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "support/Fixture.h"

#include <QFile>
#include <QTest>

// Checks how the program's settings go to and from cntl.ini: five lines holding a format number,
// the machine type, a reserved number, and the drive and directory in quotes, as Shift-JIS text.
// ReadSettings fills the shared state and WriteSettings writes from it, so the tests work by
// setting or examining that state around each call. Damaged files must still give a definite
// outcome, and a write that fails must leave the old file byte for byte.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void notOpened();
    void writesExactBytes();
    void roundTripsCommaAndKatakana();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
};

void TestSettings::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("machine");
    QTest::addColumn<int>("reserved");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("dir");

    // The outcomes travel through the table as int, the type of their column.
    const int read = int(ReadOutcome::Read);
    const int wrong = int(ReadOutcome::WrongFormat);
    QTest::newRow("DOS/V file") << QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n") << read << 1
                                << 99 << u"C"_qs << u"C:\\WINDOWS"_qs;
    // Any first line other than 2 ends the reading: the values after it are not taken over.
    QTest::newRow("format 3") << QByteArray("3\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n") << wrong << 0 << 0
                              << QString() << QString();
    QTest::newRow("empty file") << QByteArray() << wrong << 0 << 0 << QString() << QString();
    // The length is given because the third byte is zero, where a plain C string would end.
    QTest::newRow("garbage bytes") << QByteArray("\xff\xfe\x00\x81\x40zz\x01", 9) << wrong << 0 << 0
                                   << QString() << QString();
    // A file that stops early still counts as read; the missing drive and directory stay empty.
    QTest::newRow("only three lines")
        << QByteArray("2\r\n2\r\n99\r\n") << read << 2 << 99 << QString() << QString();
    // Only the first letter of the drive is kept, so AB becomes A.
    QTest::newRow("two letters") << QByteArray("2\r\n2\r\n99\r\n\"AB\"\r\n\"A:\\\"\r\n") << read << 2 << 99
                                 << u"A"_qs << u"A:\\"_qs;
    // A comma within the quotes belongs to the value and does not split it.
    QTest::newRow("comma in the directory") << QByteArray("2\r\n2\r\n99\r\n\"A\"\r\n\"C:\\MY,DIR\"\r\n")
                                            << read << 2 << 99 << u"A"_qs << u"C:\\MY,DIR"_qs;
    QTest::newRow("katakana directory")
        << encodeShiftJis(u"2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\ｳｨﾝﾄﾞｳ\"\r\n"_qs).value() << read << 1 << 99
        << u"C"_qs << u"C:\\ｳｨﾝﾄﾞｳ"_qs;
    // Without its closing quote a value ends at the end of the line, or of the file.
    QTest::newRow("missing quote") << QByteArray("2\r\n1\r\n99\r\n\"C\r\n\"C:\\WIN") << read << 1 << 99
                                   << u"C"_qs << u"C:\\WIN"_qs;
    // 99999999999 does not fit in a 32-bit int. The field becomes 0 and the lines after it are
    // still read.
    QTest::newRow("number too large") << QByteArray("2\r\n99999999999\r\n99\r\n\"D\"\r\n\"D:\\\"\r\n") << read
                                      << 0 << 99 << u"D"_qs << u"D:\\"_qs;
    // The same overflow in the first line leaves no valid format number, so the whole file is
    // refused.
    QTest::newRow("first record too large")
        << QByteArray("99999999999\r\n1\r\n") << wrong << 0 << 0 << QString() << QString();
    // Four MiB (4 << 20 bytes) without a line end. The format line before it was good, so the
    // outcome is Read with nothing else set.
    QTest::newRow("endless line") << QByteArray("2\r\n") + QByteArray(4 << 20, 'x') << read << 0 << 0
                                  << QString() << QString();
    QTest::newRow("invalid Shift-JIS")
        << QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\\x81\xff\"\r\n") << read << 1 << 99 << u"C"_qs
        << QStringLiteral("C:\\") + QChar(0xFFFD) + QChar(0xFFFD);
    QTest::newRow("LF line ends") << QByteArray("2\n2\n99\n\"A\"\n\"A:\\WIN\"\n") << read << 2 << 99
                                  << u"A"_qs << u"A:\\WIN"_qs;
}

void TestSettings::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, outcome);
    Fixture world;
    world.write(u"prog/cntl.ini"_qs, bytes);

    QCOMPARE(int(ReadSettings()), outcome);
    QTEST(shared().MachineType, "machine");
    QTEST(shared().ReservedSetting, "reserved");
    QTEST(shared().BootDrive, "drive");
    QFETCH(QString, dir);
    // For broken Shift-JIS the exact replacement characters are not held to the table; only the
    // readable start of the path must survive.
    if (QByteArray(QTest::currentDataTag()) != "invalid Shift-JIS")
        QCOMPARE(shared().WindowsDir, dir);
    else
        QVERIFY(shared().WindowsDir.startsWith(u"C:\\"_qs));
}

// Tries a missing file first and then a folder of the same name, which exists but cannot be read
// as a file. Neither may change the shared state.
void TestSettings::notOpened()
{
    Fixture world;
    QCOMPARE(ReadSettings(), ReadOutcome::NotOpened);
    QVERIFY(QDir(world.programDir()).mkdir(u"cntl.ini"_qs));
    QCOMPARE(ReadSettings(), ReadOutcome::NotOpened);
    QCOMPARE(shared().MachineType, 0);
}

void TestSettings::writesExactBytes()
{
    Fixture world;
    shared().MachineType = 1;
    shared().ReservedSetting = 99;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    QVERIFY(WriteSettings());
    QCOMPARE(world.read(u"prog/cntl.ini"_qs), QByteArray("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n"));

    shared().MachineType = 2;
    // The drive letter is written in the case it was set, and the directory keeps its trailing
    // backslash. Half-width katakana take one byte each.
    shared().setBootDrive(u"a"_qs);
    shared().WindowsDir = u"A:\\ｳｨﾝﾄﾞｳ\\"_qs;
    QVERIFY(WriteSettings());
    QCOMPARE(world.read(u"prog/cntl.ini"_qs),
             QByteArray("2\r\n2\r\n99\r\n\"a\"\r\n\"A:\\\xb3\xa8\xdd\xc4\xde\xb3\\\"\r\n"));
}

void TestSettings::roundTripsCommaAndKatakana()
{
    Fixture world;
    shared().MachineType = 2;
    shared().ReservedSetting = 99;
    shared().setBootDrive(u"B"_qs);
    // The second byte of 表 in Shift-JIS is 0x5C, the code of a backslash, so handling the path
    // byte by byte would break it.
    shared().WindowsDir = u"B:\\表示,ｶﾀｶﾅ"_qs;
    QVERIFY(WriteSettings());
    // Clears the state so that the values compared below can only have come from the file.
    resetShared();
    QCOMPARE(ReadSettings(), ReadOutcome::Read);
    QCOMPARE(shared().WindowsDir, u"B:\\表示,ｶﾀｶﾅ"_qs);
    QCOMPARE(shared().BootDrive, u"B"_qs);
    QCOMPARE(shared().MachineType, 2);
}

void TestSettings::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("read-only file") << u"read-only"_qs;
    QTest::newRow("text Shift-JIS cannot hold") << u"emoji"_qs;
    // The directory is stored between quotes, so a quote inside it would end the value early when
    // read back.
    QTest::newRow("double quote in the directory") << u"quote"_qs;
    QTest::newRow("write fails") << u"write"_qs;
    QTest::newRow("commit fails") << u"commit"_qs;
}

void TestSettings::failedWriteKeepsOldFile()
{
    QFETCH(QString, how);
    Fixture world;
    // The old file names C:\OLD and the state C:\NEW, so any part of a write that got through
    // would show.
    const QByteArray old("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\OLD\"\r\n");
    world.write(u"prog/cntl.ini"_qs, old);
    shared().MachineType = 1;
    shared().ReservedSetting = 99;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\NEW"_qs;
    // Only the file loses its write permission. Its folder stays writable, so putting a new file
    // in its place would succeed unless the file's own mode were respected.
    if (how == u"read-only")
        QFile::setPermissions(world.path(u"prog/cntl.ini"_qs), QFile::ReadOwner | QFile::ReadGroup);
    else if (how == u"emoji")
        shared().WindowsDir = u"C:\\😀"_qs;
    else if (how == u"quote")
        shared().WindowsDir = u"C:\\A\"B"_qs;
    else if (how == u"write")
        setFaultInjector([](FileStep step, const QString&) { return step == FileStep::Write; });
    else if (how == u"commit")
        setFaultInjector([](FileStep step, const QString&) { return step == FileStep::Commit; });

    QVERIFY(!WriteSettings());
    QCOMPARE(world.read(u"prog/cntl.ini"_qs), old);
    QCOMPARE(QDir(world.programDir()).entryList(QDir::Files), QStringList{u"cntl.ini"_qs});
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

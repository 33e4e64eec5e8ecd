// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Backups.h"

#include <QTest>

// Which disk a record names: the rule that keeps one disk's backups off another.
class TestBackups : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The _data slots fill a table, and Qt Test runs the slot of the same name once for each row
    // in it.
    void matchDisk_data();
    void matchDisk();
    void recordRoundTrip();
    void foreignRecords_data();
    void foreignRecords();
};

// The table keeps its cells as meta-type values, so DiskMatch has to be declared for addColumn and
// QFETCH to carry it.
Q_DECLARE_METATYPE(DiskMatch)

namespace {
// The defaults give two calls with the same path equal identities, so a row spells out just the
// part that differs.
DiskIdentity image(const QString& path, const QString& serial = u"1234-ABCD"_qs,
                   const QString& label = u"WIN95"_qs, const QString& object = u"2049:77"_qs)
{
    return {true, path, serial, label, object};
}
// The false marks a folder. The label stays null, and there is no parameter to set it.
DiskIdentity folder(const QString& path, const QString& serial = u"B3049A44"_qs,
                    const QString& object = u"2049:12"_qs)
{
    return {false, path, serial, QString(), object};
}
} // namespace

void TestBackups::matchDisk_data()
{
    QTest::addColumn<DiskIdentity>("recorded");
    QTest::addColumn<DiskIdentity>("now");
    QTest::addColumn<bool>("recordedPathExists");
    QTest::addColumn<DiskMatch>("match");
    const QString a = u"/vms/a.img"_qs;
    QTest::newRow("the image at its path") << image(a) << image(a) << true << DiskMatch::Same;
    // The object goes from 2049:77 to 2049:99 while path, serial and label agree. At an unchanged
    // path a new object alone does not make another disk.
    QTest::newRow("the image rewritten in place (a new inode)")
        << image(a) << image(a, u"1234-ABCD"_qs, u"WIN95"_qs, u"2049:99"_qs) << true << DiskMatch::Same;
    QTest::newRow("another FAT volume at the path")
        << image(a) << image(a, u"9999-0000"_qs) << true << DiskMatch::Other;
    // The serial still agrees here, so the label by itself is enough to refuse the match.
    QTest::newRow("relabelled at the path")
        << image(a) << image(a, u"1234-ABCD"_qs, u"OTHER"_qs) << true << DiskMatch::Other;
    // Serial and label agree, but the recorded path still exists, so the original is still there
    // and this must be a second disk.
    QTest::newRow("a copy beside the original")
        << image(a) << image(u"/vms/b.img"_qs, u"1234-ABCD"_qs, u"WIN95"_qs, u"2049:80"_qs) << true
        << DiskMatch::Other;
    QTest::newRow("moved on its host volume")
        << image(a) << image(u"/old/a.img"_qs) << false << DiskMatch::Moved;
    // The object differs as in the copy above. What turns the answer to Moved is that the recorded
    // path is gone.
    QTest::newRow("moved to another host volume")
        << image(a) << image(u"/usb/a.img"_qs, u"1234-ABCD"_qs, u"WIN95"_qs, u"2065:5"_qs) << false
        << DiskMatch::Moved;
    QTest::newRow("another image where one went")
        << image(a) << image(u"/usb/a.img"_qs, u"5555-0000"_qs, u"WIN95"_qs, u"2065:5"_qs) << false
        << DiskMatch::Other;
    // Two empty serials must not count as agreement. With serial and label blank, the objects
    // 2049:77 and 2065:5 are left to compare, and they differ.
    QTest::newRow("no serial: only its own inode says it moved")
        << image(a, QString(), QString()) << image(u"/x.img"_qs, QString(), QString(), u"2065:5"_qs) << false
        << DiskMatch::Other;
    QTest::newRow("an image is no folder") << image(a) << folder(a) << true << DiskMatch::Other;
    QTest::newRow("the folder at its path")
        << folder(u"/c"_qs) << folder(u"/c"_qs) << true << DiskMatch::Same;
    // An empty serial means not known, which is no contradiction. The next row has a known,
    // different serial and gives Other.
    QTest::newRow("the folder, its host volume not told")
        << folder(u"/c"_qs) << folder(u"/c"_qs, QString()) << true << DiskMatch::Same;
    QTest::newRow("another volume mounted at the folder's path")
        << folder(u"/media/c"_qs) << folder(u"/media/c"_qs, u"77"_qs) << true << DiskMatch::Other;
    QTest::newRow("the folder moved") << folder(u"/c"_qs) << folder(u"/d"_qs) << false << DiskMatch::Moved;
    // For a folder the serial is not proof enough: it agrees here, but object 2049:12 became
    // 2049:13, so the answer is Other although the old path is gone.
    QTest::newRow("a copy of the folder")
        << folder(u"/c"_qs) << folder(u"/d"_qs, u"B3049A44"_qs, u"2049:13"_qs) << false << DiskMatch::Other;
}

void TestBackups::matchDisk()
{
    QFETCH(DiskIdentity, recorded);
    QFETCH(DiskIdentity, now);
    QFETCH(bool, recordedPathExists);
    QFETCH(DiskMatch, match);
    // The leading :: is needed, because inside the class the plain name means this test slot.
    QCOMPARE(::matchDisk(recorded, now, recordedPathExists), match);
}

void TestBackups::recordRoundTrip()
{
    // The pair covers a path outside ASCII and a folder with neither serial nor label, so empty
    // fields have to survive the trip too.
    for (const DiskIdentity& disk : {image(u"/home/ゆめ/win95.qcow2"_qs), folder(u"/mnt/c"_qs, QString())})
        QCOMPARE(readDiskRecord(diskRecord(disk)), std::optional<DiskIdentity>(disk));
}

void TestBackups::foreignRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << diskRecord(image(u"/a.img"_qs)).left(40);
    QTest::newRow("not ours") << QByteArray(R"({"record":"other","version":1,"type":"image","path":"/a"})");
    // This row and the next two spoil one field of an otherwise complete record, so a refusal can
    // be put down to that field.
    QTest::newRow("a later version") << QByteArray(
        R"({"record":"zephlogo-disk","version":2,"type":"image","path":"/a","serial":"","label":"","object":""})");
    QTest::newRow("a relative path") << QByteArray(
        R"({"record":"zephlogo-disk","version":1,"type":"image","path":"a.img","serial":"","label":"","object":""})");
    QTest::newRow("a number for a path") << QByteArray(
        R"({"record":"zephlogo-disk","version":1,"type":"folder","path":7,"serial":"","label":"","object":""})");
    // One byte past the limit, the smallest size that has to be refused for its length.
    QTest::newRow("larger than any record") << QByteArray(MaxDiskRecordSize + 1, ' ');
}

void TestBackups::foreignRecords()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!readDiskRecord(bytes));
}

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "core/StartUp.h"
#include "support/Fixture.h"

#include <QTest>

// Checks which way StartUp goes for a given cntl.ini: the first-run callback when there is no
// file, the main callback when the file can be used, and neither when its format is wrong. On the
// main way it also checks the drive and directory left in the shared state, which can differ from
// those in the file.
class TestStartUp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paths_data();
    void paths();
};

void TestStartUp::paths_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no file
    QTest::addColumn<int>("path");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("dir");

    const int first = int(StartUpPath::FirstRun);
    const int main = int(StartUpPath::Main);
    QTest::newRow("no settings file") << QByteArray() << first << QString() << QString();
    QTest::newRow("format 3") << QByteArray("3\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n")
                              << int(StartUpPath::WrongFormat) << QString() << QString();
    // Machine type 1 gets C whatever the file says, and the directory comes from the disk, not
    // from the stored D:\OTHER.
    QTest::newRow("DOS/V with D: and another directory")
        << QByteArray("2\r\n1\r\n99\r\n\"D\"\r\n\"D:\\OTHER\"\r\n") << main << u"C"_qs << u"C:\\WINDOWS"_qs;
    // Machine type 2 keeps its stored drive, but its directory is looked up afresh as well.
    QTest::newRow("PC-98 keeps its letter")
        << QByteArray("2\r\n2\r\n99\r\n\"A\"\r\n\"A:\\OTHER\"\r\n") << main << u"A"_qs << u"C:\\WINDOWS"_qs;
    QTest::newRow("three lines on DOS/V")
        << QByteArray("2\r\n1\r\n99\r\n") << main << u"C"_qs << u"C:\\WINDOWS"_qs;
    // No drive was stored and none is made up for this machine type.
    QTest::newRow("three lines on PC-98")
        << QByteArray("2\r\n2\r\n99\r\n") << main << QString() << u"C:\\WINDOWS"_qs;
}

void TestStartUp::paths()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, path);
    Fixture world;
    world.makeWindows95();
    if (!settings.isEmpty())
        world.write(u"prog/cntl.ini"_qs, settings);

    // Counting the calls, not just noting them, also catches a callback that runs twice.
    int environment = 0, main = 0;
    const StartUpPath taken = StartUp({[&] { ++environment; }, [&] { ++main; }});
    QCOMPARE(int(taken), path);
    QCOMPARE(environment, path == int(StartUpPath::FirstRun) ? 1 : 0);
    QCOMPARE(main, path == int(StartUpPath::Main) ? 1 : 0);
    if (path == int(StartUpPath::Main)) {
        QTEST(shared().BootDrive, "drive");
        QTEST(shared().WindowsDir, "dir");
    }
}

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_startup.moc"

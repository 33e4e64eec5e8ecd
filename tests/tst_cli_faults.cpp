// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliInProcess.h"
#include "support/CliWorld.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <memory>

// zephlogo-cli's rotate commands with each step of their file work failing in turn, run in
// this process so that the failure can be injected: a failed run says so and leaves the drive
// as it found it, and a run whose failed step did not matter did all of its work.
class TestCliFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rotateInstall_data();
    void rotateInstall();
    void rotateRemove();
    void cleanupTestCase();

private:
    int injected_ = 0;
};

namespace {
QString rotationFolderOf(const Fixture& w)
{
    return w.driveDir(u'C') + u"/ZEPHLOGO"_qs;
}

// The run without a fault on a world of its own: its exit and steps, and the world after it.
struct Clean {
    InProcessRun run;
    QMap<QString, QByteArray> after;
    bool folderLeft = false;
};

Clean cleanRun(const std::function<void(Fixture&)>& prepare, const QStringList& args)
{
    Fixture w;
    prepare(w);
    Clean clean;
    clean.run = runCliFailing(w, args, 0);
    clean.after = snapshot(w);
    clean.folderLeft = QFileInfo::exists(rotationFolderOf(w));
    return clean;
}

// The world but for the backups of the old logos, which a failed install may leave: they are
// what a backup is for, and the next install keeps them.
QMap<QString, QByteArray> withoutOldBackups(QMap<QString, QByteArray> files, const Fixture& w)
{
    for (int k = 0; k < 3; ++k) {
        const QString backup = QDir(w.root()).relativeFilePath(w.path(Backups[k]));
        if (w.exists(Backups[k]) && w.read(Backups[k]) == old(k))
            files.remove(backup);
    }
    return files;
}
} // namespace

void TestCliFaults::initTestCase()
{
    // The same order of entries in every run, so that runs compare byte for byte.
    qputenv("ZEPHLOGO_CLI_SEED", "7");
}

void TestCliFaults::rotateInstall_data()
{
    QTest::addColumn<QByteArray>("autoexec"); // empty: there is none
    QTest::addColumn<bool>("earlier");        // a rotation of two other entries was set up before
    QTest::newRow("no AUTOEXEC.BAT") << QByteArray() << false;
    QTest::newRow("AUTOEXEC.BAT of the user's") << QByteArray("@ECHO OFF\r\nPATH C:\\DOS\r\n") << false;
    QTest::newRow("over an earlier rotation") << QByteArray("PATH C:\\DOS\r\n") << true;
}

void TestCliFaults::rotateInstall()
{
    QFETCH(QByteArray, autoexec);
    QFETCH(bool, earlier);
    const QStringList install = {u"rotate"_qs, u"install"_qs, u"1"_qs, u"2"_qs, u"3"_qs};
    const auto prepare = [&](Fixture& w) {
        makeWorld(w);
        if (!autoexec.isEmpty())
            w.write(u"prefix/drive_c/AUTOEXEC.BAT"_qs, autoexec);
        if (earlier)
            QCOMPARE(runCliFailing(w, {u"rotate"_qs, u"install"_qs, u"4"_qs, u"2"_qs}, 0).exit, 0);
    };
    const Clean clean = cleanRun(prepare, install);
    QCOMPARE(clean.run.exit, 0);
    const int steps = clean.run.steps;
    const QMap<QString, QByteArray>& done = clean.after;
    QVERIFY(steps > 20);
    for (int n = 1; n <= steps; ++n) {
        Fixture w;
        prepare(w);
        const QMap<QString, QByteArray> before = withoutOldBackups(snapshot(w), w);
        const bool folderBefore = QFileInfo(rotationFolderOf(w)).isDir();
        const InProcessRun run = runCliFailing(w, install, n);
        ++injected_;
        const QString where = QStringLiteral("step %1 of %2").arg(n).arg(steps);
        if (run.exit == 0) {
            // A step whose failure is looked after (a backup found to be there already).
            QVERIFY2(snapshot(w) == done, qPrintable(where));
            continue;
        }
        QVERIFY2(run.exit == 1, qPrintable(where + QStringLiteral(": exit %1").arg(run.exit)));
        if (!earlier) {
            // Nothing of the rotation is left, and AUTOEXEC.BAT is as it was.
            QVERIFY2(withoutOldBackups(snapshot(w), w) == before, qPrintable(where));
            QVERIFY2(QFileInfo(rotationFolderOf(w)).isDir() == folderBefore, qPrintable(where));
            continue;
        }
        // Over an earlier rotation the folder stays as the run left it, every file in it whole,
        // and AUTOEXEC.BAT untouched; the next install makes the rotation whole.
        QCOMPARE(w.read(u"prefix/drive_c/AUTOEXEC.BAT"_qs),
                 QByteArray("@IF EXIST C:\\ZEPHLOGO\\NEXT.BAT CALL C:\\ZEPHLOGO\\NEXT.BAT ZEPHLOGO\r\n") +
                     autoexec);
        const InProcessRun again = runCliFailing(w, install, 0);
        QVERIFY2(again.exit == 0, qPrintable(where + u": the next install failed"_qs));
        QVERIFY2(snapshot(w) == done, qPrintable(where + u": the next install left it otherwise"_qs));
    }
}

void TestCliFaults::rotateRemove()
{
    const auto prepare = [](Fixture& w) {
        makeWorld(w);
        w.write(u"prefix/drive_c/AUTOEXEC.BAT"_qs, "PATH C:\\DOS\r\n");
        QCOMPARE(runCliFailing(w, {u"rotate"_qs, u"install"_qs, u"1"_qs, u"2"_qs}, 0).exit, 0);
    };
    const QStringList remove = {u"rotate"_qs, u"remove"_qs};
    const Clean clean = cleanRun(prepare, remove);
    QCOMPARE(clean.run.exit, 0);
    QVERIFY(!clean.folderLeft);
    const int steps = clean.run.steps;
    const QMap<QString, QByteArray>& removed = clean.after;
    QVERIFY(steps > 5);
    for (int n = 1; n <= steps; ++n) {
        Fixture w;
        prepare(w);
        const QMap<QString, QByteArray> before = snapshot(w);
        const InProcessRun run = runCliFailing(w, remove, n);
        ++injected_;
        const QString where = QStringLiteral("step %1 of %2").arg(n).arg(steps);
        QVERIFY2(run.exit == 0 || run.exit == 1, qPrintable(where));
        // AUTOEXEC.BAT goes back first: a boot calls the rotation wholly or not at all.
        const QByteArray autoexec = w.read(u"prefix/drive_c/AUTOEXEC.BAT"_qs);
        QVERIFY2(autoexec == "PATH C:\\DOS\r\n" || snapshot(w) == before, qPrintable(where));
        if (run.exit == 0) {
            QVERIFY2(snapshot(w) == removed, qPrintable(where));
            continue;
        }
        // Whatever is left, the next remove takes it out.
        const InProcessRun again = runCliFailing(w, remove, 0);
        QVERIFY2(again.exit == 0, qPrintable(where + u": the next remove failed"_qs));
        QVERIFY2(snapshot(w) == removed, qPrintable(where + u": the next remove left it otherwise"_qs));
        QVERIFY2(!QFileInfo::exists(rotationFolderOf(w)), qPrintable(where));
    }
}

void TestCliFaults::cleanupTestCase()
{
    std::printf("faults injected: %d\n", injected_);
}

QTEST_MAIN(TestCliFaults)
#include "tst_cli_faults.moc"

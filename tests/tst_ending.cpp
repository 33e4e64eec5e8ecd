// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/fat/FatImageVolume.h"
#include "hostfs/process/ToolRunner.h"
#include "support/Fixture.h"
#include "support/ImageWorld.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <thread>

// When the program ends, what is still being read is not waited for: the tools that only read
// are stopped and none starts any more, while one that writes goes on to its end. Once asked,
// this holds for the rest of the process, so it is a test program of its own.
class TestEnding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsStopWritesFinish();
};

using namespace images;

void TestEnding::readsStopWritesFinish()
{
    Fixture world;
    const QString image = makeDisk(world.root());
    QVERIFY(!image.isEmpty());
    world.mapDriveTo(u'C', image);
    // A disk that answers no read (a stand-in mdir that never ends), and a time bound that
    // never runs out first.
    QVERIFY(QDir().mkpath(world.path(u"tools"_qs)));
    world.write(u"tools/mdir"_qs, "#!/bin/sh\necho started >> \"$0.log\"\nexec sleep 1000\n");
    QVERIFY(QFile::setPermissions(world.path(u"tools/mdir"_qs),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(world.path(u"tools"_qs)) + ':' + path);
    const auto back = qScopeGuard([&] { qputenv("PATH", path); });
    ToolRunner::setTimeoutMs(3600 * 1000);
    FatImageVolume::setOperationMs(3600 * 1000);

    // A write that waits until the end has been asked for, then writes.
    const QString go = world.path(u"go"_qs);
    ToolRunner::Result written;
    std::thread writer([&] {
        const ToolRunner::Writing writing;
        written = ToolRunner::run(
            u"sh"_qs,
            {u"-c"_qs, u"while [ ! -e \"$1\" ]; do sleep 0.01; done; echo wrote"_qs, u"writer"_qs, go},
            QProcessEnvironment::systemEnvironment());
    });
    bool listed = true;
    std::thread reader([&] { listed = world.files().listFiles(u"C:\\*.*"_qs).contains(u"LOGO.SYS"_qs); });
    // Once the stand-in runs, the read is under way; the end may also come before it starts.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.path(u"tools/mdir.log"_qs)), 60000);

    ToolRunner::stopReading();
    reader.join();
    QVERIFY(!listed);
    QFile::remove(world.path(u"tools/mdir.log"_qs));
    // No read starts any more; a write does.
    const ToolRunner::Result late =
        ToolRunner::run(u"sh"_qs, {u"-c"_qs, u"echo read"_qs}, QProcessEnvironment::systemEnvironment());
    QVERIFY(!late.ok() && late.out.isEmpty());
    QFile(go).open(QIODevice::WriteOnly);
    writer.join();
    QVERIFY2(written.ok() && written.out == "wrote\n", qPrintable(written.failure()));
    // A write of a logo, whose own reads of the disk belong to it, still reaches the disk.
    qputenv("PATH", path);
    QString why;
    QVERIFY2(world.files().writeFile(u"C:\\LOGO.SYS"_qs, bmp(Qt::red), &why), qPrintable(why));
    QCOMPARE(get(image, u"/LOGO.SYS"_qs), bmp(Qt::red));
}

QTEST_GUILESS_MAIN(TestEnding)
#include "tst_ending.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Thread.h"

#include <QTest>

#include <pthread.h>
#include <sched.h>

// Checks that startOffThisCore keeps a new thread off the core its caller runs on, and still gives
// it a core when there is only one. The caller is itself a thread limited to the first cores, so
// the result does not depend on how many the machine has.
class TestThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsOffTheCallersCore_data();
    void startsOffTheCallersCore();
};

namespace {
// Runs `work` on a thread of its own that may use the machine's first `cores` cores only.
template <typename F> bool onCores(int cores, F work)
{
    bool pinned = false;
    std::thread caller([cores, work, &pinned] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cores; ++c)
            CPU_SET(c, &set);
        // A pid of 0 means the calling thread, so the test's main thread keeps its own cores.
        pinned = sched_setaffinity(0, sizeof set, &set) == 0;
        if (pinned)
            work();
    });
    caller.join();
    return pinned;
}
} // namespace

void TestThread::startsOffTheCallersCore_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("workerCores");
    QTest::newRow("two cores: the other one") << 2 << 1;
    QTest::newRow("one core: that one") << 1 << 1;
}

void TestThread::startsOffTheCallersCore()
{
    QFETCH(int, cores);
    QFETCH(int, workerCores);
    cpu_set_t machine;
    QCOMPARE(sched_getaffinity(0, sizeof machine, &machine), 0);
    // Cores 0 to cores - 1 must all be open to this process, or the counts below would not hold.
    for (int c = 0; c < cores; ++c) {
        if (!CPU_ISSET(c, &machine))
            QSKIP("this machine does not let the test use its first cores");
    }

    int ran = 0, ranOn = -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Both threads write to these locals by reference. Each is joined before onCores returns, so
    // the checks need no lock.
    const bool pinned = onCores(cores, [&] {
        std::thread worker = startOffThisCore([&] {
            ran += 1;
            ranOn = sched_getcpu();
            sched_getaffinity(0, sizeof allowed, &allowed);
        });
        worker.join();
    });
    QVERIFY(pinned);
    QCOMPARE(ran, 1);
    // Two cores less the caller's leave one; with a single core, taking it away would leave none,
    // so it stays.
    QCOMPARE(CPU_COUNT(&allowed), workerCores);
    QVERIFY(ranOn >= 0 && ranOn < cores);
    QVERIFY(CPU_ISSET(ranOn, &allowed));
}

QTEST_GUILESS_MAIN(TestThread)
#include "tst_thread.moc"

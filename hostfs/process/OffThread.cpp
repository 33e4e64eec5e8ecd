// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/process/OffThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>

namespace {
OffThread::BusyHook busyHook;
int depth = 0; // waits in progress, nested through the local event loops
} // namespace

void OffThread::setBusyHook(BusyHook hook)
{
    busyHook = std::move(hook);
}

void OffThread::run(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !busyHook || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    }));
    if (depth++ == 0 && busyHook)
        busyHook(true);
    worker->start();
    // The work ends within its tools' time bounds, so the wait is bounded too.
    while (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    if (--depth == 0 && busyHook)
        busyHook(false);
}

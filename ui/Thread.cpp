// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

std::thread startOffThisCore(std::function<void()> work)
{
    cpu_set_t others;
    const int here = sched_getcpu();
    const bool moves = here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0 &&
                       CPU_ISSET(here, &others) && CPU_COUNT(&others) > 1;
    if (moves)
        CPU_CLR(here, &others);
    // The thread keeps off the core from its first step, however soon it runs.
    std::thread thread([moves, others, work = std::move(work)] {
        if (moves)
            pthread_setaffinity_np(pthread_self(), sizeof others, &others);
        work();
    });
    // Usually before it first runs, so that it never waits on this core for its turn. A refusal
    // only leaves the thread where the scheduler put it.
    if (moves)
        pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
    return thread;
}

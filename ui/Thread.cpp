#include "ui/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <utility>

std::thread startOffThisCore(std::function<void()> work)
{
    std::thread thread(std::move(work));
    cpu_set_t others;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0 && CPU_ISSET(here, &others) &&
        CPU_COUNT(&others) > 1) {
        CPU_CLR(here, &others);
        // A refusal only leaves the thread where the scheduler put it.
        pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
    }
    return thread;
}

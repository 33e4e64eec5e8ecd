// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <thread>

// Starts a thread that keeps off the calling thread's core. A new thread is often queued on
// its maker's core and waits there for the maker's time slice to end, on a busy start-up some
// milliseconds; kept off, it starts at once on an idle core. Meant for short work: the thread
// stays off that core until it ends.
std::thread startOffThisCore(std::function<void()> work);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Interruption.h"

#include <atomic>

namespace {
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
} // namespace

void requestStop(int signal) noexcept
{
    // Relaxed order is enough, as the number is all that is passed; a later signal replaces an
    // earlier one.
    requested.store(signal, std::memory_order_relaxed);
}

int stopRequested() noexcept
{
    return requested.load(std::memory_order_relaxed);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// Runs slow file work (a disk image's tools) in a worker thread where the program has windows
// to keep painting (it has set a busy hook). Called on the application's thread, it waits in
// a local event loop that takes no user input, so windows keep painting while nothing else
// happens in between; elsewhere, and in a program without windows, it runs the work in place.
class OffThread {
public:
    static void run(const std::function<void()>& work);

    // Told true when such a wait begins and false when it ends, on the application's thread;
    // the program shows a busy cursor meanwhile.
    using BusyHook = std::function<void(bool busy)>;
    static void setBusyHook(BusyHook hook);
};

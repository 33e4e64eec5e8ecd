// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Navigation.h"

#include "core/SharedState.h"

#include <array>

namespace {
// Indexed by window number; null where no window is registered.
std::array<NavigableWindow*, 7> windows{};
}

void registerWindow(int number, NavigableWindow* window)
{
    if (number >= 0 && number < int(windows.size()))
        windows[number] = window;
}

void unregisterWindow(int number, NavigableWindow* window)
{
    // Only the window that holds the place may clear it: one that goes away after its successor
    // has registered leaves the successor reachable.
    if (number >= 0 && number < int(windows.size()) && windows[number] == window)
        windows[number] = nullptr;
}

void SwitchForm(int number)
{
    const int current = shared().CurrentForm;
    if (number == current || current < 1 || current > 6)
        return;
    NavigableWindow* window = windows[current];
    if (window && window->isOpen())
        window->bringForward();
}

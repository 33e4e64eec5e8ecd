// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A request, from a signal, to stop between two steps of the work: the file in hand is
// finished, the next is not begun.
void requestStop(int signal) noexcept; // safe in a signal handler
// The signal that asked to stop, or 0.
int stopRequested() noexcept;

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Test seam: asked before each step of a write (open, read, write, flush, commit — the rename
// into place, or a new folder — and remove, of a file or a folder); true makes that step fail.
// Never set in the program.
enum class FileStep { Open, Read, Write, Flush, Commit, Remove };
using FaultInjector = std::function<bool(FileStep step, const QString& hostPath)>;
void setFaultInjector(FaultInjector injector);
bool injectedFault(FileStep step, const QString& hostPath);

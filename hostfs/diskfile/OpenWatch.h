// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <vector>

#include <sys/types.h>

// Who opens some files from now on: fanotify, which tells one opener's opens from another's
// even where it does not name the opener to us (an ordinary user's), so that a look at every
// process's open files is needed only once somebody did. Its cost follows those opens alone.
class OpenWatch {
public:
    // The files open as `fds`, each the very file open there.
    explicit OpenWatch(const std::vector<int>& fds);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The system lets this process watch them.
    bool watching() const { return notify_ >= 0; }

    // The opens of each file since the last look, by processes other than this one.
    struct Opens {
        int unnamed = 0;    // by a process the system does not name to us
        bool other = false; // by a process named, and not `ours`
    };
    // False when they cannot all be known (nothing watches, more opens than the queue holds,
    // a record not understood).
    bool since(pid_t ours, std::vector<Opens>& opens) const;

private:
    int notify_ = -1;
    std::vector<QByteArray> handles_; // each file's, as fanotify names it
};

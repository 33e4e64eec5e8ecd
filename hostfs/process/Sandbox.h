// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// A Landlock ruleset for a tool that looks at a disk file someone else made: it may run the
// system's programs and libraries and read the files it is given, and open nothing else (no
// other file, no device, no FIFO), nor reach anything over TCP where the kernel can say so.
class Sandbox {
public:
    // The kernel enforces Landlock.
    static bool available();

    // `readable`: files that may be read, or folders whose whole tree may be. The folder of
    // `program`'s executable is allowed to run, wherever it is installed.
    Sandbox(const QStringList& readable, const QString& program);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool valid() const { return ruleset_ >= 0; }
    // In the child between fork and exec (async-signal-safe): from then on the rules hold.
    // False when the kernel refused, and the child must not go on.
    static bool enter(int ruleset);
    int ruleset() const { return ruleset_; }

private:
    int ruleset_ = -1;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class Sandbox;

// Runs a helper program (mtools, qemu-img) to its end within a bounded time: one that hangs
// is killed and counts as a failure, never as an answer.
class ToolRunner {
public:
    struct Result {
        QString program;
        bool started = false;
        bool finished = false; // started, ended by itself within the time, not by a signal
        bool timedOut = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        bool ok() const { return finished && exitCode == 0; }
        // Why it did not succeed, in the tool's own words where it left some, for messages.
        QString failure() const;
    };

    struct Options {
        QByteArray input;
        // The whole operation's bound, which a tool's own bound never outlasts.
        QDeadlineTimer deadline{QDeadlineTimer::Forever};
        // Descriptors of ours, close-on-exec, that the tool gets under the same numbers
        // (mtools reaches its configuration and the disk as /dev/fd/N).
        QList<int> passFds;
        const Sandbox* sandbox = nullptr;
        // No file the tool writes grows beyond this many bytes (a read into memory).
        qint64 fileSizeLimit = -1;
    };

    static Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const Options& options);
    static Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = QByteArray());

    // While one lives on a thread, the tools that the thread runs write: nothing stops them
    // before their end.
    class Writing {
    public:
        Writing();
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
    };
    // The program is ending: every tool that only reads is stopped now, and none starts from
    // now on, so that the end waits for no reading; tools that write are left to finish.
    static void stopReading();

    // How long one run may take; a test seam, for tools that hang.
    static int timeoutMs();
    static void setTimeoutMs(int ms);
};

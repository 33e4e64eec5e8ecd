// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/types.h>

class Sandbox;

// Starts every child of the program: a helper program (mtools, qemu-img) run to its end within
// a bounded time, where one that hangs is killed and counts as a failure, never as an answer;
// and a helper that outlives the call (zephlogo-guard), started within a bound and killed once
// it outstays its stop.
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
        // An export's lease file (our descriptor of it, O_PATH), which the tool holds from its
        // fork to its end: see takeLease.
        int lease = -1;
    };

    static Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const Options& options);
    static Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = QByteArray());

    // A fresh open of the lease file `leaseFile` (O_PATH), share-locked and close-on-exec; -1
    // when it cannot be had, as while the export is stopped. A child forked while it is open
    // holds the lease with it, before its exec, and the guard waits for every holder.
    static int takeLease(int leaseFile);

    // A helper that outlives the call: its standard input is a socket whose end of file asks
    // it to stop, its standard output a pipe it reports on.
    struct Child {
        pid_t pid = 0;
        int control = -1;
        int status = -1;
        Result result; // started, or why not; after stop, whether it had to be killed
    };
    struct ChildOptions {
        // Descriptors of ours, close-on-exec, that it gets under the same numbers; every other
        // descriptor is closed, whoever left it open.
        std::vector<int> handOver;
        int deathSignal = 0;      // sent to it once the thread that started it is gone
        std::vector<int> blocked; // signals it starts with blocked, to take them in turn
    };
    // Starts `arguments` (the program by its full path first) from whatever thread asks, in a
    // process group of its own.
    static Child start(const QStringList& arguments, const ChildOptions& options);
    // What it wrote on its standard output: up to its end of file, or as soon as `enough`
    // holds for what came; `result.timedOut` when the deadline came first. Closes that end.
    static QByteArray listen(Child& child, QDeadlineTimer deadline,
                             const std::function<bool(const QByteArray&)>& enough);
    // Closes its control end and waits, at most `ms`, for it to end; else kills it, and its
    // result says it was stopped.
    static void stop(Child& child, int ms);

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

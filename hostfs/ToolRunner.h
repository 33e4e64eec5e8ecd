#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a helper program (mtools, qemu-img) to its end within a bounded time: one that hangs
// is killed and counts as a failure, never as an answer.
class ToolRunner {
public:
    struct Result {
        bool started = false;
        bool finished = false; // started, ended by itself within the time, not by a signal
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        bool ok() const { return finished && exitCode == 0; }
    };

    static Result run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      const QByteArray& input = QByteArray());

    // How long one run may take; a test seam, for tools that hang.
    static int timeoutMs();
    static void setTimeoutMs(int ms);
};

#include "hostfs/ToolRunner.h"

#include <QProcess>

#include <atomic>

namespace {
std::atomic<int> timeout{20000};
}

int ToolRunner::timeoutMs()
{
    return timeout;
}

void ToolRunner::setTimeoutMs(int ms)
{
    timeout = ms;
}

ToolRunner::Result ToolRunner::run(const QString& program, const QStringList& args,
                                   const QProcessEnvironment& env, const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Result r;
    if (!process.waitForStarted(timeoutMs()))
        return r;
    r.started = true;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs()) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(-1);
        r.err = process.readAllStandardError();
        return r;
    }
    r.finished = true;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

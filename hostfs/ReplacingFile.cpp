/*
 * Puts new contents in place of a file through a temporary of the same name in a work folder
 * beside it. Call open, then write, then commit, whose rename replaces the target in one step.
 * Until then the target is untouched, and destruction discards the data.
 */
#include "hostfs/ReplacingFile.h"

#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

ReplacingFile::ReplacingFile(const QString& target)
    : target_(target), work_(QFileInfo(target).absolutePath() + QStringLiteral("/.zephlogo~")),
      temporary_(work_.filePath(QFileInfo(target).fileName()))
{
}

ReplacingFile::~ReplacingFile()
{
    cancelWriting();
}

bool ReplacingFile::open()
{
    if (work_.exists()) {
        const QStringList stale = work_.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : stale)
            work_.remove(name);
    } else if (!QDir().mkdir(work_.path())) {
        return false;
    }
    file_.setFileName(temporary_);
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

qint64 ReplacingFile::write(const QByteArray& data)
{
    return file_.write(data);
}

bool ReplacingFile::flush()
{
    return file_.flush() && ::fsync(file_.handle()) == 0;
}

void ReplacingFile::cancelWriting()
{
    // After a successful commit the file is closed, so the destructor's call stops here.
    if (!file_.isOpen())
        return;
    file_.close();
    QFile::remove(temporary_);
    QDir().rmdir(work_.path());
}

bool ReplacingFile::commit()
{
    // On failure the file stays open, so cancelWriting still removes the temporary.
    if (!flush())
        return false;
    file_.close();
    const bool placed =
        ::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(target_).constData()) == 0;
    if (!placed)
        QFile::remove(temporary_);
    QDir().rmdir(work_.path());
    return placed;
}

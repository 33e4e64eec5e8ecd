#pragma once

#include "hostfs/DiskImage.h"
#include "hostfs/ImageSource.h"
#include "hostfs/ToolRunner.h"
#include "hostfs/Volume.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A FAT volume inside a disk image file, reached through mtools, so that a virtual machine's
// disk needs no mounting. mtools gets its drive from a configuration of our own, never from a
// path spliced into an argument. FAT spells names as it likes: a path is spelled as given.
// Every operation runs off the application's thread (OffThread), the first one finding the
// volume (ImageSource), which may start a QEMU export; a volume that cannot be found is not
// ready.
class FatImageVolume : public Volume {
public:
    FatImageVolume(QString imageFile, std::shared_ptr<ImageSource> source);

    bool ready() const override;
    Stat stat(const QString& path) const override;
    std::optional<QString> spelled(const QString& path) const override;
    std::optional<QList<Entry>> list(const QString& dir) const override;
    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> read(const QString& path, bool copying = false,
                                   qint64 limit = -1) const override;
    // FAT has no rename over a file: the data go under a temporary 8.3 name in the same
    // directory, the old file is renamed aside, the new one into place, and the old one is
    // deleted; a failure puts the old one back, and so does the next write after a kill. A
    // hidden or system file keeps its attributes.
    bool replace(const QString& path, const QByteArray& data, QString* error = nullptr,
                 const WriteOptions& options = {}) override;
    bool remove(const QString& path, QString* error = nullptr) override;
    QString heldBy() const override;

private:
    struct Listing {
        bool answered = false; // the tool ran to its end
        std::optional<QList<Entry>> entries;
    };
    ToolRunner::Result run(const QString& tool, const QStringList& args) const;
    Listing listNow(const QString& dir) const;
    // Nothing when a tool failed to answer.
    std::optional<Type> typeNow(const QString& path) const;
    std::optional<QString> attributesNow(const QString& path) const;
    std::optional<QByteArray> readNow(const QString& path) const;
    bool putNow(const QByteArray& data, const QString& path) const;
    bool replaceNow(const QString& path, const QByteArray& data, QString* error);
    bool removeNow(const QString& path, QString* error);
    bool tidyNow(const QString& folder, const QList<Entry>& entries, QString* error);
    QString failed(const QString& step) const;
    // Finds the volume once; false when there is none.
    bool found() const;
    bool flushNow(QString* error) const;

    QString imageFile_;
    std::shared_ptr<ImageSource> source_;
    mutable bool looked_ = false;
    mutable std::optional<ImageSource::Resolved> resolved_;
    mutable QString whyNot_;
    mutable std::unique_ptr<QTemporaryDir> private_; // mtools' configuration and the data it copies
    mutable QProcessEnvironment env_;
};

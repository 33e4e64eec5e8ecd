#pragma once

#include "hostfs/DiskImage.h"
#include "hostfs/Volume.h"

#include <QStringList>

// A FAT volume inside a disk image file, reached through mtools, so that a virtual machine's
// disk needs no mounting. FAT spells names as it likes: a path is spelled as given.
class FatImageVolume : public Volume {
public:
    explicit FatImageVolume(ImageLocation location);

    const ImageLocation& location() const { return location_; }

    bool ready() const override;
    Stat stat(const QString& path) const override;
    std::optional<QString> spelled(const QString& path) const override;
    std::optional<QList<Entry>> list(const QString& dir) const override;
    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> read(const QString& path, bool copying = false,
                                   qint64 limit = -1) const override;
    // The data go under a temporary 8.3 name in the same directory first. A hidden or system
    // file keeps its attributes.
    bool replace(const QString& path, const QByteArray& data, QString* error = nullptr,
                 const WriteOptions& options = {}) override;
    bool remove(const QString& path, QString* error = nullptr) override;

private:
    struct Run {
        int exitCode = -1;
        QByteArray out;
    };
    Run run(const QString& tool, QStringList args) const;
    QString target(const QString& path) const;
    std::optional<QString> attributes(const QString& path) const;
    Type typeOf(const QString& path) const;
    bool writable(QString* error) const;

    ImageLocation location_;
};

#pragma once

#include "hostfs/Volume.h"

// A drive that is a host folder (a mounted partition, a copy of a Windows tree, a Wine
// drive). DOS's read-only attribute is the lack of write permission, which holds for root too.
class FolderVolume : public Volume {
public:
    explicit FolderVolume(QString root);

    // The host path a volume path stands for; names matched as on FAT, a missing last part
    // kept as given (a file about to be created).
    QString hostPath(const QString& path) const;
    static QString hostPathUnder(const QString& root, const QString& path);

    bool ready() const override;
    Stat stat(const QString& path) const override;
    std::optional<QString> spelled(const QString& path) const override;
    std::optional<QList<Entry>> list(const QString& dir) const override;
    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> read(const QString& path, bool copying = false) const override;
    bool replace(const QString& path, const QByteArray& data, QString* error = nullptr) override;
    bool remove(const QString& path, QString* error = nullptr) override;

private:
    QString root_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListWidget>

// The directory list: the open directory's parents, the directory itself and its
// subdirectories. A double click or Enter opens the highlighted entry; only an opened
// directory counts as the list's directory.
class DirectoryList : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryList(QWidget* parent = nullptr);

    QString path() const { return path_; }
    // Opens a DOS directory ("C:\WINDOWS", or "D:" for the drive's current directory);
    // false, with nothing changed, when it cannot be listed.
    bool setPath(const QString& path);

Q_SIGNALS:
    void pathChanged(const QString& path);

private:
    void openItem(QListWidgetItem* item);

    QString path_;
};

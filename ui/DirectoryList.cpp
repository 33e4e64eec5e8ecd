// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DirectoryList.h"

#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/LogoPaths.h"

#include <QApplication>
#include <QStyle>

namespace {
// Shows a directory as an indented chain of its parents followed by its subdirectories, and moves
// when an entry is activated. Each row keeps its full DOS path under this role, so the indented
// label never has to be parsed. Activation and outside callers both go through setPath, which
// rebuilds the rows and announces a new directory.
constexpr int PathRole = Qt::UserRole;

// "C:\A\B" → {"C:\", "C:\A", "C:\A\B"}
QStringList ancestry(const QString& dir)
{
    QStringList chain;
    const QStringList parts = dir.split(u'\\', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return chain;
    QString path = parts.first() + u'\\';
    chain.append(path);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // The root already ends in a backslash, so only deeper levels add one: "C:\" + "A", then
        // "C:\A" + "\" + "B".
        path = i == 1 ? path + parts.at(i) : path + u'\\' + parts.at(i);
        chain.append(path);
    }
    return chain;
}
} // namespace

DirectoryList::DirectoryList(QWidget* parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, &DirectoryList::openItem);
}

bool DirectoryList::setPath(const QString& path)
{
    QString wanted = path;
    if (wanted.size() == 2 && hasDriveLetter(wanted))
        wanted += u'\\'; // we keep no current directory per drive: the root stands for it
    // Opening comes before any change to the rows, so a failure leaves the list as it was.
    const std::optional<QString> opened = fileSystem().openDirectory(wanted);
    if (!opened)
        return false;

    const QStringList chain = ancestry(*opened);
    const QStringList children = fileSystem().subdirectories(*opened);
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    setUpdatesEnabled(false);
    clear();
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QString& dir = chain.at(i);
        const QString name = i == 0 ? dir : dir.mid(dir.lastIndexOf(u'\\') + 1);
        auto* item = new QListWidgetItem(openIcon, QString(int(i) * 2, u' ') + name, this);
        item->setData(PathRole, dir);
    }
    // Two spaces per level: below C:\A\B, children get six and the directory itself four.
    const QString indent(int(chain.size()) * 2, u' ');
    for (const QString& child : children) {
        auto* item = new QListWidgetItem(closedIcon, indent + child, this);
        item->setData(PathRole, joinDir(*opened, child));
    }
    setCurrentRow(int(chain.size()) - 1);
    setUpdatesEnabled(true);

    const bool changed = path_ != *opened;
    // Stored before the signal, so slots that call path() see the new directory.
    path_ = *opened;
    if (changed)
        Q_EMIT pathChanged(path_);
    return true;
}

void DirectoryList::openItem(QListWidgetItem* item)
{
    // setPath clears the list and deletes this item, so it must not be used afterwards.
    if (item)
        setPath(item->data(PathRole).toString());
}

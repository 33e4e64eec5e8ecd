// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/FORM1/CatalogueLoader.h"

#include "ui/Thread.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <utility>

namespace {
// Once the window is drawn the rest is read by a few threads.
constexpr int MostReaders = 4;
} // namespace

CatalogueLoader::~CatalogueLoader()
{
    stopReading();
}

void CatalogueLoader::stopReading()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (lead_.joinable())
        lead_.join();
}

void CatalogueLoader::start(int machineType, QSize previewSize, const std::array<QSize, FirstPictures>& boxes,
                            std::function<void()> complete)
{
    // A reading started before may be waiting to be let go on with the rest.
    stopReading();
    machineType_ = machineType;
    size_ = previewSize;
    boxes_ = boxes;
    complete_ = std::move(complete);
    read_ = {};
    next_ = 0;
    firstRead_ = false;
    goOn_ = false;
    stop_ = false;
    lead_ = startOffThisCore([this] { lead(); });
}

void CatalogueLoader::lead()
{
    // The listing, the titles and the first pictures on this thread alone, handed over at
    // once: more threads only take time from the GUI thread while it builds and draws the
    // window.
    Catalogue first;
    first.files = listCatalogue(machineType_);
    if (!first.files.isEmpty())
        first.titles = readTitleFile(first.files);
    const qsizetype count = first.files.size();
    const qsizetype shown = std::min<qsizetype>(FirstPictures, count);
    first.pictures.resize(count);
    for (qsizetype i = 0; i < shown; ++i) {
        first.pictures[i] = loadPicture(first.files.at(i), size_);
        const QImage& picture = first.pictures[i];
        if (!picture.isNull() && boxes_[i].isValid() && boxes_[i] != picture.size())
            first.stretched[i] =
                PictureBox::stretch(picture.convertToFormat(QImage::Format_RGB32), boxes_[i]);
    }
    {
        const std::lock_guard lock(mutex_);
        read_ = std::move(first);
        firstRead_ = true;
    }
    changed_.notify_all();
    if (shown == count)
        return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return goOn_ || stop_; });
        if (stop_)
            return;
    }

    next_ = shown;
    // One core stays with the GUI thread.
    const int cores = int(std::thread::hardware_concurrency());
    const qsizetype readers = std::min<qsizetype>(std::clamp(cores - 1, 1, MostReaders), count - shown);
    std::vector<std::thread> helpers;
    for (qsizetype i = 1; i < readers; ++i)
        helpers.push_back(startOffThisCore([this] { readPictures(); }));
    readPictures();
    for (std::thread& helper : helpers)
        helper.join();
    bool stopped;
    {
        const std::lock_guard lock(mutex_);
        stopped = stop_;
    }
    if (!stopped && complete_)
        complete_();
}

void CatalogueLoader::readPictures()
{
    // Each slot is written by the one reader that took its index; nobody else looks at these
    // pictures before the readers are joined.
    for (qsizetype i = next_++; i < read_.files.size(); i = next_++) {
        {
            const std::lock_guard lock(mutex_);
            if (stop_)
                return;
        }
        read_.pictures[i] = loadPicture(read_.files.at(i), size_);
    }
}

CatalogueLoader::Catalogue CatalogueLoader::takeFirst()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return firstRead_; });
    Catalogue first{read_.files, {}, read_.titles, std::exchange(read_.stretched, {})};
    first.pictures.resize(read_.files.size());
    for (qsizetype i = 0; i < std::min<qsizetype>(FirstPictures, first.pictures.size()); ++i)
        first.pictures[i] = std::exchange(read_.pictures[i], {});
    return first;
}

void CatalogueLoader::readRest()
{
    {
        const std::lock_guard lock(mutex_);
        goOn_ = true;
    }
    changed_.notify_all();
}

std::vector<QImage> CatalogueLoader::takeRest()
{
    readRest();
    if (lead_.joinable())
        lead_.join();
    return std::exchange(read_.pictures, {});
}

#include "windows/FORM1/CatalogueLoader.h"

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
    listed_ = false;
    firstRead_ = 0;
    goOn_ = false;
    stop_ = false;
    lead_ = std::thread([this] { lead(); });
}

void CatalogueLoader::lead()
{
    QStringList files = listCatalogue(machineType_);
    TitleFile titles = files.isEmpty() ? TitleFile{} : readTitleFile(files);
    {
        const std::lock_guard lock(mutex_);
        read_.files = std::move(files);
        read_.titles = std::move(titles);
        read_.pictures.resize(read_.files.size());
        listed_ = true;
    }
    changed_.notify_all();

    // The first pictures on this thread alone: more threads only take time from the GUI
    // thread while it builds and draws the window.
    const qsizetype count = read_.files.size();
    const qsizetype first = std::min<qsizetype>(FirstPictures, count);
    for (qsizetype i = 0; i < first; ++i) {
        QImage picture = loadPicture(read_.files.at(i), size_);
        QImage stretched;
        if (!picture.isNull() && boxes_[i].isValid() && boxes_[i] != picture.size())
            stretched = PictureBox::stretch(picture.convertToFormat(QImage::Format_RGB32), boxes_[i]);
        {
            const std::lock_guard lock(mutex_);
            read_.pictures[i] = std::move(picture);
            read_.stretched[i] = std::move(stretched);
            ++firstRead_;
        }
        changed_.notify_all();
    }
    if (first == count)
        return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return goOn_ || stop_; });
        if (stop_)
            return;
    }

    next_ = first;
    // One core stays with the GUI thread.
    const int cores = int(std::thread::hardware_concurrency());
    const qsizetype readers = std::min<qsizetype>(std::clamp(cores - 1, 1, MostReaders), count - first);
    std::vector<std::thread> helpers;
    for (qsizetype i = 1; i < readers; ++i)
        helpers.emplace_back([this] { readPictures(); });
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

bool CatalogueLoader::firstReady() const
{
    return listed_ && firstRead_ == std::min<qsizetype>(FirstPictures, read_.files.size());
}

CatalogueLoader::Catalogue CatalogueLoader::takeFirst()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return firstReady(); });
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

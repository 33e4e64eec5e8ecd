#include "windows/FORM1/PreviewLoader.h"

#include "ui/Toolkit.h"

#include <algorithm>
#include <utility>

namespace {
// Beyond a few threads the files are read faster than the window lays out anyway.
constexpr int MostWorkers = 4;
} // namespace

PreviewLoader::~PreviewLoader()
{
    join();
}

void PreviewLoader::start(const QStringList& files, QSize size)
{
    join();
    files_ = files;
    size_ = size;
    pictures_ = std::vector<QImage>(files.size());
    next_ = 0;
    started_ = true;
    // One core stays with the GUI thread; with a single core, one worker still lets the
    // window's own start-up go on between reads.
    const int cores = int(std::thread::hardware_concurrency());
    const int workers = int(std::min<qsizetype>(std::clamp(cores - 1, 1, MostWorkers), files.size()));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

void PreviewLoader::work()
{
    // Each slot is written by the one worker that took its index, and read after the join.
    for (qsizetype i = next_++; i < files_.size(); i = next_++)
        pictures_[i] = loadPicture(files_.at(i), size_);
}

void PreviewLoader::join()
{
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
}

std::vector<QImage> PreviewLoader::take()
{
    join();
    started_ = false;
    return std::exchange(pictures_, {});
}

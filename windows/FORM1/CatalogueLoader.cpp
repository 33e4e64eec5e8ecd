#include "windows/FORM1/CatalogueLoader.h"

#include "ui/Toolkit.h"

#include <algorithm>
#include <utility>

namespace {
// Beyond a few threads the files are read sooner than the window has laid out anyway.
constexpr int MostReaders = 4;
} // namespace

CatalogueLoader::~CatalogueLoader()
{
    if (lead_.joinable())
        lead_.join();
}

void CatalogueLoader::start(int machineType, QSize previewSize)
{
    if (lead_.joinable())
        lead_.join();
    machineType_ = machineType;
    size_ = previewSize;
    read_ = {};
    next_ = 0;
    lead_ = std::thread([this] { lead(); });
}

void CatalogueLoader::lead()
{
    read_.files = listCatalogue(machineType_);
    if (read_.files.isEmpty())
        return;
    read_.pictures.resize(read_.files.size());
    // One core stays with the GUI thread.
    const int cores = int(std::thread::hardware_concurrency());
    const qsizetype readers = std::min<qsizetype>(std::clamp(cores - 1, 1, MostReaders), read_.files.size());
    std::vector<std::thread> helpers;
    for (qsizetype i = 1; i < readers; ++i)
        helpers.emplace_back([this] { readPictures(); });
    readPictures();
    for (std::thread& helper : helpers)
        helper.join();
    read_.titles = readTitleFile(read_.files);
}

void CatalogueLoader::readPictures()
{
    // Each slot is written by the one reader that took its index; nobody else looks at the
    // pictures before the readers are joined.
    for (qsizetype i = next_++; i < read_.files.size(); i = next_++)
        read_.pictures[i] = loadPicture(read_.files.at(i), size_);
}

CatalogueLoader::Catalogue CatalogueLoader::take()
{
    if (lead_.joinable())
        lead_.join();
    return std::exchange(read_, {});
}

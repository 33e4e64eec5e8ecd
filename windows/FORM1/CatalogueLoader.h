#pragma once

#include "core/Catalogue.h"

#include <QImage>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

// Reads the catalogue on worker threads while the main window lays itself out: the listing,
// each entry's picture shrunk to the preview size (in the catalogue's order) and doc.ini's
// titles. Only QImage is made off the GUI thread, files are only read, through FileSystem,
// and the shared state is left to the caller.
class CatalogueLoader {
public:
    struct Catalogue {
        QStringList files;
        std::vector<QImage> pictures; // one for each file, null where it is not a picture
        TitleFile titles;
    };

    CatalogueLoader() = default;
    CatalogueLoader(const CatalogueLoader&) = delete;
    CatalogueLoader& operator=(const CatalogueLoader&) = delete;
    ~CatalogueLoader();

    void start(int machineType, QSize previewSize);
    bool started() const { return lead_.joinable(); }
    // Waits until all of it is read.
    Catalogue take();

private:
    void lead();
    void readPictures();

    int machineType_ = 0;
    QSize size_;
    Catalogue read_;
    std::atomic<qsizetype> next_{0};
    std::thread lead_;
};

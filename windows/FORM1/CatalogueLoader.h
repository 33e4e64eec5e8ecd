// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Catalogue.h"

#include <QImage>
#include <QSize>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Reads the catalogue on worker threads while the main window lays itself out: the listing,
// doc.ini's titles and each entry's picture shrunk to the preview size, in the catalogue's
// order. The pictures the window shows first are read at once; the rest wait until the
// window has been drawn, so that the readers do not slow its first paint. Only QImage is made
// off the GUI thread, files are only read, through FileSystem, and the shared state is left
// to the caller.
class CatalogueLoader {
public:
    // The pictures the window shows before it is scrolled.
    static constexpr int FirstPictures = 3;

    struct Catalogue {
        QStringList files;
        std::vector<QImage> pictures; // one for each file, null where it is not a picture
        TitleFile titles;
        // The first pictures as the first preview boxes draw them, where their size differs.
        std::array<QImage, FirstPictures> stretched;
    };

    CatalogueLoader() = default;
    CatalogueLoader(const CatalogueLoader&) = delete;
    CatalogueLoader& operator=(const CatalogueLoader&) = delete;
    ~CatalogueLoader();

    // `complete` is called on a worker thread once every picture is read. `boxes` are the
    // sizes of the boxes the first pictures are shown in, in device pixels.
    void start(int machineType, QSize previewSize, const std::array<QSize, FirstPictures>& boxes,
               std::function<void()> complete);
    bool started() const { return lead_.joinable(); }
    // Waits for the listing, the titles and the first pictures; the other pictures are null.
    Catalogue takeFirst();
    // Lets the readers go on with the other pictures.
    void readRest();
    // Waits for every picture and hands them over, the first ones null.
    std::vector<QImage> takeRest();

private:
    void lead();
    void readPictures();
    void stopReading();

    int machineType_ = 0;
    QSize size_;
    std::array<QSize, FirstPictures> boxes_;
    std::function<void()> complete_;
    Catalogue read_;
    std::atomic<qsizetype> next_{0};
    std::thread lead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool firstRead_ = false; // the listing, the titles and the first pictures
    bool goOn_ = false;
    bool stop_ = false;
};

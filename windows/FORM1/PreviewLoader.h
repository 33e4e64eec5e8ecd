#pragma once

#include <QImage>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

// Reads and shrinks the catalogue's pictures on worker threads, in the catalogue's order,
// while the main window lays itself out. Only QImage is made off the GUI thread; the files
// are read through the program's FileSystem, whose reads do not change it.
class PreviewLoader {
public:
    PreviewLoader() = default;
    PreviewLoader(const PreviewLoader&) = delete;
    PreviewLoader& operator=(const PreviewLoader&) = delete;
    ~PreviewLoader();

    // Starts on the files; pictures are shrunk to `size` as loadPicture does.
    void start(const QStringList& files, QSize size);
    bool started() const { return started_; }
    // Waits until every file is read; a picture for each file, null where it is not one.
    std::vector<QImage> take();

private:
    void work();
    void join();

    QStringList files_;
    QSize size_;
    std::vector<QImage> pictures_; // one slot a file: no detaching while the workers write
    std::atomic<qsizetype> next_{0};
    std::vector<std::thread> workers_;
    bool started_ = false;
};

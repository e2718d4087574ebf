#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "widgets/thumbnail_decoder.h"

namespace widgets {

// Makes the thumbnails of one Photo Search scan, in the order the pictures were carved, on a
// thread of its own: neither the carving thread nor the GUI thread waits for a decode.
//
// Use: create one per scan on the GUI thread and connect its signals; call add() from the
// carving thread (CarveObserver::fileFinished) for each finished picture; call stop() when the
// user stops the scan. Destroying it stops it and waits for the decode under way.
//
// - add(name, savedPath, bytes): never blocks. `name` is the picture's file name; its
//   extension picks the decoder ("GNDR00001.JPG" -> JPEG), never the bytes. `bytes` are the
//   picture's bytes, or empty to decode from `savedPath` (a picture above the engine's
//   pictureBytesCap). While the queue already holds kQueueBytes of pictures, further bytes are
//   dropped and the picture is read back from `savedPath`, so memory stays flat however fast
//   the carving runs. Beyond kMemoryEntries pictures waiting, the further ones wait in a
//   temporary file (in batches, in their order) rather than in memory: a disk of millions of
//   pictures carved faster than they are decoded keeps the memory flat too. Likewise the
//   decoding waits while kDecodedAhead thumbnails are on their way to a list that is slow to
//   show them.
// - stop(): from then on nothing is added or shown: no signal is emitted after it returns.
// - thumbnailReady(index, thumbnail, name, path, decoded), on the GUI thread: index is the
//   thumbnail's place in the list as it now stands (0 after a clearing); `decoded` is false
//   when the fallback picture stands in (it still counts as a thumbnail).
// - clearing(), on the GUI thread: the list holds kClearAfter thumbnails and another is coming:
//   show the clearing notice (kClearingTitle, kClearingText) and the wait cursor. cleared()
//   follows after the pause (1000 ms; the carving goes on meanwhile): empty the list and close
//   the notice. The next thumbnail then comes with index 0.
class ThumbnailPipeline : public QObject {
    Q_OBJECT
public:
    static constexpr int kClearAfter = 2000;
    static constexpr qsizetype kQueueBytes = 64 * 1024 * 1024;
    static constexpr int kMemoryEntries = 4096;
    static constexpr int kDecodedAhead = 32;
    static constexpr const char* kClearingTitle = "Clearing current preview window...";
    static constexpr const char* kClearingText =
        "To maintain the speed of recovery, thumbnails preview window is cleared after every "
        "2000 thumbnails.";

    explicit ThumbnailPipeline(QObject* parent = nullptr,
                               std::chrono::milliseconds clearingPause = kClearingPause,
                               ThumbnailLimits limits = {}, int memoryEntries = kMemoryEntries);
    ~ThumbnailPipeline() override;

    void add(const QString& name, const QString& savedPath, const QByteArray& bytes);
    void stop();
    bool stopped() const { return m_stopped.load(); }
    // Pictures added and not yet shown; for tests and the benchmark.
    int pending() const;
    // Of those, the ones waiting in the temporary file.
    int spilled() const;

    static constexpr std::chrono::milliseconds kClearingPause{1000};

signals:
    void thumbnailReady(int index, const QImage& thumbnail, const QString& name,
                        const QString& path, bool decoded);
    void clearing();
    void cleared();

private:
    struct Entry {
        QString name;
        QString path;
        QByteArray bytes;
    };
    void run(std::stop_token stop);
    // With m_mutex held: the next picture to decode, if any waits.
    std::optional<Entry> takeLocked();
    void spillTailLocked();
    void refillFromSpillLocked();
    void dropSpillLocked();
    // On the GUI thread: shown unless stop() came first.
    void deliver(int index, const QImage& thumbnail, const QString& name, const QString& path,
                 bool decoded);

    const std::chrono::milliseconds m_clearingPause;
    const ThumbnailLimits m_limits;
    std::atomic<bool> m_stopped{false};
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    // Waiting pictures, in order: m_queue, then m_spillCount in the spill file, then m_tail.
    const int m_memoryEntries;
    std::deque<Entry> m_queue;
    std::deque<Entry> m_tail;
    std::unique_ptr<QTemporaryFile> m_spill;
    qint64 m_spillReadAt = 0;
    int m_spillCount = 0;
    qsizetype m_queuedBytes = 0;
    int m_inFlight = 0;  // taken from the queue, not yet delivered
    int m_listed = 0;    // thumbnails in the list, as the worker counts them
    std::jthread m_worker;
};

}  // namespace widgets

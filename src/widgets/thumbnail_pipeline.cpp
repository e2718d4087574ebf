/*
 * Decodes added pictures on a worker jthread and posts each result back to the object's thread
 * through queued invokeMethod calls, where deliver emits it. Waiting entries keep their order
 * across m_queue, the spill file and m_tail, all guarded by m_mutex. m_wake wakes the worker on
 * add, stop and each delivery. m_inFlight caps thumbnails decoded but not yet shown. m_listed
 * counts shown thumbnails and triggers the clearing/cleared pair. After stop() every posted lambda
 * checks m_stopped before it emits.
 */
#include "widgets/thumbnail_pipeline.h"

#include <QDataStream>
#include <algorithm>

namespace widgets {

ThumbnailPipeline::ThumbnailPipeline(QObject* parent, std::chrono::milliseconds clearingPause,
                                     ThumbnailLimits limits, int memoryEntries)
    : QObject(parent),
      m_clearingPause(clearingPause),
      m_limits(limits),
      m_memoryEntries(std::max(1, memoryEntries)),
      m_worker([this](std::stop_token stop) { run(stop); }) {}

ThumbnailPipeline::~ThumbnailPipeline() {
    // stop() empties the queues and wakes the worker. request_stop also ends a clearing pause, and
    // join waits for the decode under way.
    stop();
    m_worker.request_stop();
    m_worker.join();
}

void ThumbnailPipeline::add(const QString& name, const QString& savedPath,
                            const QByteArray& bytes) {
    if (m_stopped.load()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        Entry entry{name, savedPath, {}};
        // Example: with 63.9 MiB queued, a 1 MiB picture keeps empty bytes and is read back from
        // savedPath. Spilled entries are not counted here.
        if (m_queuedBytes + bytes.size() <= kQueueBytes) {
            entry.bytes = bytes;
            m_queuedBytes += bytes.size();
        }
        // A picture may go straight to m_queue only when nothing waits behind it; otherwise it
        // would jump ahead of the spilled or tail pictures.
        if (m_spillCount == 0 && m_tail.empty() &&
            m_queue.size() < static_cast<std::size_t>(m_memoryEntries)) {
            m_queue.push_back(std::move(entry));
        } else {
            m_tail.push_back(std::move(entry));
            // A failed spill leaves m_tail growing, and each later add retries the write.
            if (m_tail.size() >= static_cast<std::size_t>(m_memoryEntries)) {
                spillTailLocked();
            }
        }
    }
    m_wake.notify_one();
}

void ThumbnailPipeline::stop() {
    m_stopped.store(true);
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_tail.clear();
        dropSpillLocked();
        m_queuedBytes = 0;
    }
    m_wake.notify_one();
}

void ThumbnailPipeline::spillTailLocked() {
    if (!m_spill) {
        m_spill = std::make_unique<QTemporaryFile>();
        if (!m_spill->open()) {
            m_spill.reset();  // no room on disk: the pictures keep waiting in memory
            return;
        }
    }
    // Appended behind the pictures already there; the reading position is kept apart.
    QByteArray batch;
    QDataStream out(&batch, QIODevice::WriteOnly);
    for (const Entry& entry : m_tail) {
        out << entry.name << entry.path << entry.bytes;
    }
    // Reads move the file position, so every batch is written at the end.
    if (!m_spill->seek(m_spill->size()) || m_spill->write(batch) != batch.size() ||
        !m_spill->flush()) {
        return;  // the batch stays in memory, in its place behind the file's pictures
    }
    // Only after a complete write are the entries counted as spilled and their bytes released from
    // the budget.
    m_spillCount += static_cast<int>(m_tail.size());
    for (const Entry& entry : m_tail) {
        m_queuedBytes -= entry.bytes.size();
    }
    m_tail.clear();
}

void ThumbnailPipeline::refillFromSpillLocked() {
    if (!m_spill || !m_spill->seek(m_spillReadAt)) {
        return;
    }
    QDataStream in(m_spill.get());
    while (m_spillCount > 0 && m_queue.size() < static_cast<std::size_t>(m_memoryEntries)) {
        Entry entry;
        in >> entry.name >> entry.path >> entry.bytes;
        if (in.status() != QDataStream::Ok) {
            // The file could not be read back: those pictures are saved all the same, only
            // their thumbnails are missed; the list goes on with the ones behind them.
            m_spillCount = 0;
            break;
        }
        // Bytes read back are counted again, so the subtraction in takeLocked balances.
        m_queuedBytes += entry.bytes.size();
        m_queue.push_back(std::move(entry));
        --m_spillCount;
    }
    m_spillReadAt = m_spill->pos();
    if (m_spillCount == 0) {
        dropSpillLocked();
    }
}

void ThumbnailPipeline::dropSpillLocked() {
    if (m_spill) {
        // The file stays open and empty; the next spill writes from its start.
        m_spill->resize(0);
    }
    m_spillReadAt = 0;
    m_spillCount = 0;
}

std::optional<ThumbnailPipeline::Entry> ThumbnailPipeline::takeLocked() {
    if (m_queue.empty()) {
        if (m_spillCount > 0) {
            refillFromSpillLocked();
        }
        // m_tail may move forward only once the file is empty, which keeps the order. The swap
        // moves the whole tail at once.
        if (m_queue.empty() && m_spillCount == 0) {
            m_queue.swap(m_tail);
        }
    }
    if (m_queue.empty()) {
        return std::nullopt;
    }
    Entry entry = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= entry.bytes.size();
    return entry;
}

int ThumbnailPipeline::pending() const {
    std::lock_guard lock(m_mutex);
    // Includes pictures taken for decoding but not yet delivered.
    return static_cast<int>(m_queue.size() + m_tail.size()) + m_spillCount + m_inFlight;
}

int ThumbnailPipeline::spilled() const {
    std::lock_guard lock(m_mutex);
    return m_spillCount;
}

void ThumbnailPipeline::run(std::stop_token stop) {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            std::optional<Entry> next;
            // takeLocked runs only while fewer than kDecodedAhead are in flight, so nothing is
            // taken that cannot be decoded. With 32 in flight, the worker sleeps until deliver
            // decrements the count and notifies. A stop request makes wait return false.
            if (!m_wake.wait(lock, stop,
                             [this, &next] {
                                 // No further ahead of the list than kDecodedAhead pictures:
                                 // a list that is slow to show keeps no pile of thumbnails.
                                 return m_stopped || (m_inFlight < kDecodedAhead &&
                                                      (next = takeLocked()).has_value());
                             }) ||
                m_stopped) {
                return;
            }
            entry = std::move(*next);
            ++m_inFlight;
        }
        // Decoding runs outside the lock, so add never waits on a decode.
        const Thumbnail thumbnail =
            DecodeThumbnail(entry.bytes, entry.path, FormatOfName(entry.name), m_limits);
        entry.bytes.clear();
        // When the 2001st thumbnail is ready: post clearing, pause, post cleared, then list this
        // thumbnail at index 0.
        if (m_listed == kClearAfter) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_stopped)
                        emit clearing();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(m_mutex);
            // Returns early when stop() sets m_stopped and notifies, or when the jthread's stop is
            // requested.
            m_wake.wait_for(lock, stop, m_clearingPause, [this] { return m_stopped.load(); });
            if (m_stopped || stop.stop_requested()) {
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_stopped)
                        emit cleared();
                },
                Qt::QueuedConnection);
            // cleared is posted before the next thumbnail, and queued calls to this object run in
            // posting order. The list is therefore emptied before index 0 arrives.
            m_listed = 0;
        }
        const int index = m_listed++;
        QMetaObject::invokeMethod(
            this,
            [this, index, image = thumbnail.image, name = entry.name, path = entry.path,
             decoded = thumbnail.decoded] { deliver(index, image, name, path, decoded); },
            Qt::QueuedConnection);
    }
}

void ThumbnailPipeline::deliver(int index, const QImage& thumbnail, const QString& name,
                                const QString& path, bool decoded) {
    {
        std::lock_guard lock(m_mutex);
        // The count drops even after stop(), so the worker can still wake and see m_stopped.
        --m_inFlight;
    }
    m_wake.notify_one();
    if (!m_stopped) {
        emit thumbnailReady(index, thumbnail, name, path, decoded);
    }
}

}  // namespace widgets

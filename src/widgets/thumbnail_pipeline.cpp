#include "widgets/thumbnail_pipeline.h"

namespace widgets {

ThumbnailPipeline::ThumbnailPipeline(QObject* parent, std::chrono::milliseconds clearingPause,
                                     ThumbnailLimits limits)
    : QObject(parent),
      m_clearingPause(clearingPause),
      m_limits(limits),
      m_worker([this](std::stop_token stop) { run(stop); }) {}

ThumbnailPipeline::~ThumbnailPipeline() {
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
        if (m_queuedBytes + bytes.size() <= kQueueBytes) {
            entry.bytes = bytes;
            m_queuedBytes += bytes.size();
        }
        m_queue.push_back(std::move(entry));
    }
    m_wake.notify_one();
}

void ThumbnailPipeline::stop() {
    m_stopped.store(true);
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_wake.notify_one();
}

int ThumbnailPipeline::pending() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size()) + m_inFlight;
}

void ThumbnailPipeline::run(std::stop_token stop) {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return !m_queue.empty() || m_stopped; }) ||
                m_stopped) {
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= entry.bytes.size();
            ++m_inFlight;
        }
        const Thumbnail thumbnail =
            DecodeThumbnail(entry.bytes, entry.path, FormatOfName(entry.name), m_limits);
        entry.bytes.clear();
        if (m_listed == kClearAfter) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_stopped)
                        emit clearing();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(m_mutex);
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
        --m_inFlight;
    }
    if (!m_stopped) {
        emit thumbnailReady(index, thumbnail, name, path, decoded);
    }
}

}  // namespace widgets

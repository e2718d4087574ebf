/*
 * Runs named background jobs on QThreads, one job per name, and empties the name's slot when the
 * job ends. Each slot keeps the thread, a stop source whose token the job receives, and a serial
 * number. The thread's finished() reaches onThreadFinished() queued, and that method finds the
 * slot by its serial. stopAndWait() and stopAll() instead wait for the thread and empty the slot
 * directly through reap().
 */
#include "app/worker_slots.h"

#include <QThread>

namespace app {

WorkerSlots::WorkerSlots(QObject* parent) : QObject(parent) {}

WorkerSlots::~WorkerSlots() {
    stopAll();
}

bool WorkerSlots::start(const QString& name, Work work) {
    if (m_slots.count(name) != 0) {
        return false;
    }
    Slot slot;
    const std::stop_token token = slot.stop.get_token();
    // The thread is created unstarted. finished() is connected before start(), so no end of the
    // work goes unseen.
    slot.thread = QThread::create([work = std::move(work), token] { work(token); });
    slot.serial = m_nextSerial++;
    QThread* thread = slot.thread;
    // Queued: the slot is emptied on this object's thread, never on the worker's.
    connect(
        thread, &QThread::finished, this,
        [this, serial = slot.serial] { onThreadFinished(serial); }, Qt::QueuedConnection);
    m_slots.emplace(name, std::move(slot));
    thread->start();
    return true;
}

bool WorkerSlots::isRunning(const QString& name) const {
    return m_slots.count(name) != 0;
}

void WorkerSlots::requestStop(const QString& name) {
    if (auto it = m_slots.find(name); it != m_slots.end()) {
        it->second.stop.request_stop();
    }
}

void WorkerSlots::stopAndWait(const QString& name) {
    auto it = m_slots.find(name);
    if (it == m_slots.end()) {
        return;
    }
    it->second.stop.request_stop();
    reap(it);
}

void WorkerSlots::stopAll() {
    // Every worker is asked to stop first and only then waited for, so they wind down together
    // rather than one after another.
    for (auto& [name, slot] : m_slots) {
        slot.stop.request_stop();
    }
    while (!m_slots.empty()) {
        reap(m_slots.begin());
    }
}

void WorkerSlots::reap(std::map<QString, Slot>::iterator it) {
    QThread* thread = it->second.thread;
    thread->wait();
    // Copied before erase(), which invalidates `it` and the key it holds.
    const QString name = it->first;
    m_slots.erase(it);
    // A queued finished() of this thread may still arrive; it finds no slot by its serial.
    delete thread;
    emit finished(name);
}

void WorkerSlots::onThreadFinished(quint64 serial) {
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
        if (it->second.serial == serial) {
            QThread* thread = it->second.thread;
            const QString name = it->first;
            m_slots.erase(it);
            thread->deleteLater();
            emit finished(name);
            return;
        }
    }
}

}  // namespace app

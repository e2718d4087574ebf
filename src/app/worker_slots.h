#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <stop_token>

class QThread;

namespace app {

// The worker threads of the program, one slot per kind of work. A slot holds its thread from
// start until the work returns; a second start in a filled slot is refused. Work receives a
// stop token and reports to windows only through queued signals.
class WorkerSlots : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(std::stop_token)>;

    explicit WorkerSlots(QObject* parent = nullptr);
    ~WorkerSlots() override;

    // Runs `work` on a thread of its own in slot `name`; false when that slot is filled.
    bool start(const QString& name, Work work);
    bool isRunning(const QString& name) const;
    bool anyRunning() const { return !m_slots.empty(); }
    // Asks the worker in `name` to stop; it ends at its next check.
    void requestStop(const QString& name);
    // Asks the worker in `name` to stop and waits until it has ended; its slot is then empty
    // and finished() has been emitted. A worker that must wait for the GUI thread would never
    // end here: such work does not belong in a slot that is stopped this way.
    void stopAndWait(const QString& name);
    // Asks every running worker to stop and waits until each has ended, so that nothing is
    // cut off mid-write and no thread is destroyed while it runs.
    void stopAll();

signals:
    // A worker ended and its slot is empty again (delivered on the thread that owns this).
    void finished(const QString& name);

private:
    struct Slot {
        QThread* thread = nullptr;
        std::stop_source stop;
        quint64 serial = 0;
    };
    void onThreadFinished(quint64 serial);
    // Waits for the thread of the slot at `it`, empties the slot and reports it.
    void reap(std::map<QString, Slot>::iterator it);

    std::map<QString, Slot> m_slots;
    // Identifies a run, so that a late finished() of a thread that stopAll() already reaped
    // can never empty a newer slot.
    quint64 m_nextSerial = 1;
};

}  // namespace app

/*
 * Carries prompts from a worker thread to the GUI thread and blocks the worker until they are
 * answered. relay() copies the text and buttons into a lambda queued on the thread of `context`,
 * where the inner prompter shows them. A shared Pending record carries the answer back under its
 * mutex and condition variable. A stop request wakes the worker, which marks the record abandoned
 * and returns the last button index.
 */
#include "app/worker_prompter.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>

namespace app {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;  // the worker stopped waiting: the box is not to be shown
    std::size_t answer = 0;
};

}  // namespace

WorkerPrompter::WorkerPrompter(engine::Prompter& inner, QObject* context, std::stop_token stop)
    : m_inner(inner), m_context(context), m_stop(std::move(stop)) {}

void WorkerPrompter::inform(std::string_view text) {
    relay(text, {}, false);
}

std::size_t WorkerPrompter::ask(std::string_view text, std::span<const std::string> buttons) {
    return relay(text, buttons, true);
}

std::size_t WorkerPrompter::relay(std::string_view text, std::span<const std::string> buttons,
                                  bool question) {
    // Index of the last button, for example 1 for {"Yes", "No"}. It is 0 when there are no
    // buttons, as for inform().
    const std::size_t nothing = buttons.empty() ? 0 : buttons.size() - 1;
    if (m_stop.stop_requested()) {
        return nothing;
    }
    // Shared, so the record lives as long as whichever side finishes last: the worker may have
    // returned while the GUI lambda still runs.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        m_context,
        [pending, &inner = m_inner, copy = std::string(text),
         choices = std::vector<std::string>(buttons.begin(), buttons.end()), question] {
            {
                std::lock_guard lock(pending->mutex);
                if (pending->abandoned) {
                    return;
                }
            }
            std::size_t answer = 0;
            if (question) {
                answer = inner.ask(copy, choices);
            } else {
                inner.inform(copy);
            }
            {
                std::lock_guard lock(pending->mutex);
                pending->answer = answer;
                pending->done = true;
            }
            pending->answered.notify_all();
        },
        Qt::QueuedConnection);

    const std::stop_callback wake(m_stop, [pending] {
        { std::lock_guard lock(pending->mutex); }
        pending->answered.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->answered.wait(lock, [&] { return pending->done || m_stop.stop_requested(); });
    if (!pending->done) {
        pending->abandoned = true;
        return nothing;
    }
    return pending->answer;
}

}  // namespace app

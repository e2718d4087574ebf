#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/prompter.h"

namespace app {

// Runs `question` on the thread of `context` (the GUI thread) for a worker and waits for its
// answer, or for the worker's stop, whichever comes first. A window that stops a worker and
// waits for it on the GUI thread (closing the window, leaving the program) therefore never
// waits on a worker that waits on it; a blocking queued call would hang there for good.
// Empty when the worker was asked to stop first: `question` then never runs, or runs with
// nobody waiting for its answer, so it must own (copy) everything it uses.
template <typename R>
std::optional<R> AskGui(QObject* context, const std::stop_token& stop,
                        std::function<R()> question) {
    struct State {
        std::mutex mutex;
        std::condition_variable_any answered;
        std::optional<R> answer;
        bool abandoned = false;
    };
    auto state = std::make_shared<State>();
    // Dropped by Qt when `context` goes first.
    QMetaObject::invokeMethod(
        context,
        [state, question = std::move(question)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->abandoned) {
                    return;
                }
            }
            R answer = question();
            {
                std::lock_guard lock(state->mutex);
                state->answer = std::move(answer);
            }
            state->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    if (!state->answered.wait(lock, stop, [&] { return state->answer.has_value(); })) {
        state->abandoned = true;
        return std::nullopt;
    }
    return std::move(state->answer);
}

// The program's prompter for a worker: every message and question goes to `prompter` on the
// GUI thread through AskGui. Once the worker is asked to stop, messages are dropped and
// questions get their last answer (the one that changes nothing).
class WorkerPrompter final : public engine::Prompter {
public:
    WorkerPrompter(engine::Prompter& prompter, QObject* context, std::stop_token stop)
        : m_prompter(prompter), m_context(context), m_stop(std::move(stop)) {}
    void inform(std::string_view text) override;
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override;
    std::size_t askWithEscape(std::string_view text, std::span<const std::string> buttons,
                              std::size_t escapeAnswer) override;

private:
    engine::Prompter& m_prompter;
    QObject* m_context;
    std::stop_token m_stop;
};

}  // namespace app

#pragma once

#include <stop_token>

#include "disk/scan_observer.h"

class QObject;

namespace app {

// The prompter an engine gets on a worker thread. Each message or question is handed to the
// GUI thread, where `inner` shows it, and the worker waits for the answer. A stop request ends
// the wait at once with the last answer (the one that changes nothing) and the box is then
// never shown: leaving the program stops the worker and waits for it, and must not wait on a
// question that the GUI thread, busy waiting, could never show.
class WorkerPrompter final : public engine::Prompter {
public:
    // `context` (living on the GUI thread) must outlive the worker; boxes still queued when it
    // goes are dropped.
    WorkerPrompter(engine::Prompter& inner, QObject* context, std::stop_token stop);

    void inform(std::string_view text) override;
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override;

private:
    std::size_t relay(std::string_view text, std::span<const std::string> buttons, bool question);

    engine::Prompter& m_inner;
    QObject* m_context;
    std::stop_token m_stop;
};

}  // namespace app

/*
 * Implements the worker prompter by sending each call through AskGui to the wrapped prompter on
 * the GUI thread. The text and the button labels are copied into each lambda, because a stopped
 * worker can return before the GUI side runs.
 */
#include "app/gui_questions.h"

#include <string>
#include <vector>

namespace app {

void WorkerPrompter::inform(std::string_view text) {
    // The lambda returns true only because AskGui needs a result; the answer is dropped.
    AskGui<bool>(m_context, m_stop, [&prompter = m_prompter, copy = std::string(text)] {
        prompter.inform(copy);
        return true;
    });
}

std::size_t WorkerPrompter::ask(std::string_view text, std::span<const std::string> buttons) {
    // This is the answer when the stop comes first: the last button's index, so {"Yes", "No"}
    // gives 1, or 0 when there are no buttons.
    const std::size_t nothing = buttons.empty() ? 0 : buttons.size() - 1;
    const std::optional<std::size_t> answer =
        AskGui<std::size_t>(m_context, m_stop,
                            [&prompter = m_prompter, copy = std::string(text),
                             labels = std::vector<std::string>(buttons.begin(), buttons.end())] {
                                return prompter.ask(copy, labels);
                            });
    return answer.value_or(nothing);
}

std::size_t WorkerPrompter::askWithEscape(std::string_view text,
                                          std::span<const std::string> buttons,
                                          std::size_t escapeAnswer) {
    const std::size_t nothing = buttons.empty() ? 0 : buttons.size() - 1;
    const std::optional<std::size_t> answer = AskGui<std::size_t>(
        m_context, m_stop,
        [&prompter = m_prompter, copy = std::string(text),
         labels = std::vector<std::string>(buttons.begin(), buttons.end()),
         escapeAnswer] { return prompter.askWithEscape(copy, labels, escapeAnswer); });
    return answer.value_or(nothing);
}

}  // namespace app

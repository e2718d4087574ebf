#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Every question and message box of the program goes through one of these, so that tests and
// the command line answer without a human and without blocking.
class Prompter {
public:
    virtual ~Prompter() = default;

    // A message with one OK button ("Message" caption, information icon on screen).
    virtual void inform(std::string_view text) = 0;
    // A question with the given buttons; returns the index of the button chosen.
    virtual std::size_t ask(std::string_view text, std::span<const std::string> buttons) = 0;
    // The same question where Escape and the window's close box give `escapeAnswer` rather
    // than the last button. A prompter without a window to close asks as ask() does.
    virtual std::size_t askWithEscape(std::string_view text, std::span<const std::string> buttons,
                                      [[maybe_unused]] std::size_t escapeAnswer) {
        return ask(text, buttons);
    }
    // A message with OK and a button that offers `action` ("Save Report..."); true when the
    // user chose it. A prompter without a window shows the message and offers nothing.
    virtual bool offer(std::string_view text, [[maybe_unused]] std::string_view action) {
        inform(text);
        return false;
    }
};

// A prompter that answers every question with a fixed button and keeps the messages; for tests
// and unattended runs.
class FixedAnswerPrompter final : public Prompter {
public:
    explicit FixedAnswerPrompter(std::size_t answer = 0) : m_answer(answer) {}
    void inform(std::string_view text) override { m_messages.emplace_back(text); }
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override {
        m_messages.emplace_back(text);
        return buttons.empty() ? 0 : std::min(m_answer, buttons.size() - 1);
    }
    const std::vector<std::string>& messages() const { return m_messages; }

private:
    std::size_t m_answer;
    std::vector<std::string> m_messages;
};

}  // namespace engine

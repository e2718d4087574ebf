#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

namespace engine {

// How a scan ended: it ran to its end, or the user's stop request ended it early.
enum class ScanEnd { Completed, Stopped };

// How an engine tells its front end what it is doing. Engines call these from their own
// thread; a front end that shows them on screen queues them to its GUI thread. Progress is
// sent a few times a second at most, never per sector.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;

    // A new stage of the work ("Calculating Partition Params: ", "Scanning MFT records" ...).
    virtual void stage(std::string_view text) { (void)text; }
    // `done` of `total` units (sectors unless the engine says otherwise).
    virtual void progress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    // Something the user should read that needs no answer: a skipped bad sector, a summary.
    virtual void message(std::string_view text) { (void)text; }
};

// Every question and message box of the program goes through one of these, so that tests and
// the command line answer without a human and without blocking.
class Prompter {
public:
    virtual ~Prompter() = default;

    // A message with one OK button ("Message" caption, information icon on screen).
    virtual void inform(std::string_view text) = 0;
    // A question with the given buttons; returns the index of the button chosen.
    virtual std::size_t ask(std::string_view text, std::span<const std::string> buttons) = 0;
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

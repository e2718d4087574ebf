#pragma once

#include "base/prompter.h"

namespace app {

// The program's message boxes: "Message" caption, information icon, one OK button; questions
// whose buttons are exactly Yes and No get the question icon with No as the default, other
// questions one button per answer. Escape and the close box give the last answer unless the
// question names another. Callable from worker threads: the box then opens on the
// GUI thread and the worker waits for the answer.
class QtPrompter final : public engine::Prompter {
public:
    void inform(std::string_view text) override;
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override;
    std::size_t askWithEscape(std::string_view text, std::span<const std::string> buttons,
                              std::size_t escapeAnswer) override;
    bool offer(std::string_view text, std::string_view action) override;
};

}  // namespace app

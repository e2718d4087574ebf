#include <algorithm>
#include <string>
#include <string_view>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Nesting deeper than this is not a document a word processor wrote.
constexpr std::uint64_t kMaxDepth = 100000;
constexpr std::size_t kMaxWordLetters = 32;
constexpr std::size_t kMaxParamDigits = 10;

// RTF: "{\rtf" and groups in balance up to the brace that closes the outermost one. Escaped
// braces and backslashes (\{ \} \\) are text, and \binN is followed by N raw bytes that may
// hold any brace.
class RtfEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        for (std::size_t i = 0; i < bytes.size() && !m_done;) {
            if (m_skip > 0) {
                const std::uint64_t count = std::min<std::uint64_t>(m_skip, bytes.size() - i);
                m_skip -= count;
                m_seen += count;
                i += static_cast<std::size_t>(count);
                continue;
            }
            if (step(static_cast<char>(U8(bytes[i])))) {
                ++m_seen;
                ++i;
            }
        }
        if (m_done && !m_failed) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State { Opening, Text, Backslash, Word, Param };

    // Handles one character; false when it is to be looked at again in the new state.
    bool step(char c) {
        static constexpr std::string_view kOpening = "{\\rtf";
        switch (m_state) {
            case State::Opening:
                if (c != kOpening[m_seen]) {
                    return stop(true);
                }
                if (m_seen + 1 == kOpening.size()) {
                    m_depth = 1;
                    m_state = State::Word;
                    m_word = "rtf";
                }
                return true;
            case State::Text:
                if (c == '{') {
                    if (++m_depth > kMaxDepth) {
                        return stop(true);
                    }
                } else if (c == '}') {
                    if (--m_depth == 0) {
                        m_end = m_seen + 1;
                        return stop(false);
                    }
                } else if (c == '\\') {
                    m_state = State::Backslash;
                }
                return true;
            case State::Backslash:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    m_word.assign(1, c);
                    m_state = State::Word;
                } else {
                    m_state = State::Text;  // a control symbol, \{ \} \\ among them
                }
                return true;
            case State::Word:
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    if (m_word.size() >= kMaxWordLetters) {
                        return stop(true);
                    }
                    m_word += c;
                    return true;
                }
                m_param = 0;
                m_digits = 0;
                m_negative = false;
                if (c == '-' || (c >= '0' && c <= '9')) {
                    m_state = State::Param;
                    if (c == '-') {
                        m_negative = true;
                        return true;
                    }
                    return false;
                }
                return endWord(c);
            case State::Param:
                if (c >= '0' && c <= '9') {
                    if (++m_digits > kMaxParamDigits) {
                        return stop(true);
                    }
                    m_param = m_param * 10 + static_cast<std::uint64_t>(c - '0');
                    return true;
                }
                return endWord(c);
        }
        return true;
    }

    // The control word is over at `c`: a space is part of it, anything else is read again.
    bool endWord(char c) {
        m_state = State::Text;
        if (m_word == "bin" && !m_negative) {
            m_skip = m_param;
        }
        // Without the space, the raw bytes of \binN begin at `c`.
        return c == ' ';
    }

    bool stop(bool failed) {
        m_done = true;
        m_failed = failed;
        return true;
    }

    State m_state = State::Opening;
    std::uint64_t m_seen = 0;
    std::uint64_t m_depth = 0;
    std::uint64_t m_skip = 0;
    std::string m_word;
    std::uint64_t m_param = 0;
    std::size_t m_digits = 0;
    bool m_negative = false;
    bool m_done = false;
    bool m_failed = false;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeRtfEnd() {
    return std::make_unique<RtfEnd>();
}

}  // namespace engine::carving::formats

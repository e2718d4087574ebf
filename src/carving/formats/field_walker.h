#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "carving/format_end.h"

namespace engine::carving::formats {

// A format read as a series of fields at known positions, each further on than the last: each
// parsed field names the next one. Bytes between fields are skipped without being looked at, so
// large chunk payloads cost nothing. A field's size is chosen by the reader, never taken from
// the data, so what the walker holds stays small whatever the bytes claim.
class FieldWalker : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override;
    bool damaged() const override { return m_state == State::Failed; }

protected:
    // Handles the field of `field.size()` bytes found at file offset `at`; calls want(), end()
    // or fail().
    virtual void parse(std::uint64_t at, std::span<const std::byte> field) = 0;

    // The next field: `count` bytes at `at`, which must not lie before the field just parsed.
    void want(std::uint64_t at, std::size_t count);
    void end(std::uint64_t length);
    // Neither ended nor failed yet.
    bool reading() const { return m_state == State::Reading; }
    // Not the structure expected: the file keeps its untrimmed length.
    void fail() { m_state = State::Failed; }

private:
    enum class State { Reading, Ended, Failed };
    State m_state = State::Reading;
    std::uint64_t m_seen = 0;
    std::uint64_t m_at = 0;
    std::size_t m_need = 0;
    std::vector<std::byte> m_field;
    std::uint64_t m_end = 0;
};

}  // namespace engine::carving::formats

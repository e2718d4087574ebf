/*
 * FieldWalker's engine: feed tracks the file offset of each chunk, copies the bytes of the wanted
 * field as they pass, possibly across several chunks, and calls parse once it is whole; parse
 * picks the next field, which may be found within the same chunk.
 */
#include "carving/formats/field_walker.h"

#include <algorithm>

namespace engine::carving::formats {

std::optional<std::uint64_t> FieldWalker::feed(std::span<const std::byte> bytes) {
    const std::uint64_t base = m_seen;
    m_seen += bytes.size();
    while (m_state == State::Reading) {
        const std::uint64_t want = m_at + m_field.size();
        if (want >= m_seen) {
            break;
        }
        if (want < base) {
            // A field behind the bytes already passed cannot be read any more.
            fail();
            break;
        }
        // Example: field at 100 of 4 bytes, chunk covering 98–101: two bytes are copied here and
        // the rest waits for the next chunk.
        const auto from = static_cast<std::size_t>(want - base);
        const std::size_t take = std::min(m_need - m_field.size(), bytes.size() - from);
        m_field.insert(m_field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + take));
        if (m_field.size() == m_need) {
            const std::uint64_t at = m_at;
            // Swapped out first, because parse calls want(), which clears m_field.
            std::vector<std::byte> field;
            field.swap(m_field);
            parse(at, field);
        }
    }
    if (m_state == State::Ended) {
        return m_end;
    }
    return std::nullopt;
}

void FieldWalker::want(std::uint64_t at, std::size_t count) {
    // A zero-byte field counts as a failure, so parse never receives an empty span.
    if (count == 0) {
        fail();
        return;
    }
    m_at = at;
    m_need = count;
    m_field.clear();
}

void FieldWalker::end(std::uint64_t length) {
    m_end = length;
    m_state = State::Ended;
}

}  // namespace engine::carving::formats

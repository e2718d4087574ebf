#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace engine::base {

// Reads little-endian integers out of an on-disk record. Every read is bounds-checked; a read
// that does not fit returns 0 and marks the reader failed, so a parser reads all its fields and
// then asks `ok()` once instead of checking each one. Parsers that must tell "absent" from
// "zero" ask `has` first. Nothing here reads outside the span, whatever offsets a record claims.
class LeReader {
public:
    explicit LeReader(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    std::uint8_t u8(std::size_t offset) const { return static_cast<std::uint8_t>(get(offset, 1)); }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(get(offset, 2));
    }
    std::uint32_t u32(std::size_t offset) const {
        return static_cast<std::uint32_t>(get(offset, 4));
    }
    std::uint64_t u64(std::size_t offset) const { return get(offset, 8); }
    // An unsigned field of 1 to 8 bytes.
    std::uint64_t uint(std::size_t offset, std::size_t width) const { return get(offset, width); }

    // The `length` bytes at `offset`, or an empty span (the reader failed) when they are not
    // all there.
    std::span<const std::byte> sub(std::size_t offset, std::size_t length) const {
        if (!fits(offset, length)) {
            m_ok = false;
            return {};
        }
        return m_bytes.subspan(offset, length);
    }

    // True when `text` stands at `offset`; false (without failing the reader) when it does not,
    // and false with the reader failed when the bytes are not there at all.
    bool hasText(std::size_t offset, std::string_view text) const {
        if (!fits(offset, text.size())) {
            m_ok = false;
            return false;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (m_bytes[offset + i] != static_cast<std::byte>(text[i])) {
                return false;
            }
        }
        return true;
    }

    bool fits(std::size_t offset, std::size_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    bool has(std::size_t offset, std::size_t length) const { return fits(offset, length); }
    std::size_t size() const { return m_bytes.size(); }
    bool ok() const { return m_ok; }

private:
    std::uint64_t get(std::size_t offset, std::size_t width) const {
        if (!fits(offset, width)) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | std::to_integer<std::uint64_t>(m_bytes[offset + i]);
        }
        return value;
    }

    std::span<const std::byte> m_bytes;
    mutable bool m_ok = true;
};

}  // namespace engine::base

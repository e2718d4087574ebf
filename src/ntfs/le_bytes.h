#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace engine::ntfs {

// Little-endian reads from bytes that came off a disk. Every read is checked against the span:
// a field that does not fit reads as 0, and callers that must tell "absent" from "zero" ask
// `has` first. Nothing here can read outside the span, whatever offsets a record claims.
class LeBytes {
public:
    explicit LeBytes(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    std::size_t size() const { return m_bytes.size(); }
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    std::uint64_t uint(std::uint64_t offset, unsigned width) const {
        if (!has(offset, width)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = width; i-- > 0;) {
            value = (value << 8) | std::to_integer<std::uint64_t>(m_bytes[offset + i]);
        }
        return value;
    }
    std::uint8_t u8(std::uint64_t offset) const { return static_cast<std::uint8_t>(uint(offset, 1)); }
    std::uint16_t u16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(uint(offset, 2));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(uint(offset, 4));
    }
    std::uint64_t u64(std::uint64_t offset) const { return uint(offset, 8); }
    std::span<const std::byte> sub(std::uint64_t offset, std::uint64_t length) const {
        return has(offset, length) ? m_bytes.subspan(offset, length) : std::span<const std::byte>{};
    }

private:
    std::span<const std::byte> m_bytes;
};

}  // namespace engine::ntfs

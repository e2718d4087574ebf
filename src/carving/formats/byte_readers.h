/*
 * Bounds-checked integer reads at byte offsets in a span. BeReader builds big-endian values,
 * EndianReader sends each read to a little- or big-endian reader chosen once at construction, and
 * U8 gives one byte's integer value. A read that does not fit yields 0 and sets a failure flag
 * that callers check after a run of reads.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/le_reader.h"

namespace engine::carving::formats {

using base::LeReader;

// Big-endian twin of base::LeReader: every read is bounds-checked, a read that does not fit
// returns 0 and marks the reader failed.
class BeReader {
public:
    explicit BeReader(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    std::uint8_t u8(std::size_t offset) const { return static_cast<std::uint8_t>(get(offset, 1)); }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(get(offset, 2));
    }
    std::uint32_t u32(std::size_t offset) const {
        return static_cast<std::uint32_t>(get(offset, 4));
    }
    std::uint64_t u64(std::size_t offset) const { return get(offset, 8); }
    std::uint64_t uint(std::size_t offset, std::size_t width) const { return get(offset, width); }

    bool fits(std::size_t offset, std::size_t length) const {
        // Comparing against the remaining size instead of adding offset and length means a huge
        // length cannot wrap around and pass.
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    std::size_t size() const { return m_bytes.size(); }
    bool ok() const { return m_ok; }

private:
    std::uint64_t get(std::size_t offset, std::size_t width) const {
        // A width above 8 would shift bytes out of the 64-bit result, so it fails like an
        // out-of-range read.
        if (!fits(offset, width) || width > 8) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Each byte shifts in below the earlier ones: bytes 0x12, 0x34 at width 2 give 0x1234.
            value = (value << 8) | std::to_integer<std::uint64_t>(m_bytes[offset + i]);
        }
        return value;
    }

    std::span<const std::byte> m_bytes;
    // Mutable so const reads can record a failure; nothing clears it.
    mutable bool m_ok = true;
};

// Either byte order, chosen when the data says which (TIFF's "II" or "MM").
class EndianReader {
public:
    EndianReader(std::span<const std::byte> bytes, bool little)
        : m_le(bytes), m_be(bytes), m_little(little) {}
    std::uint16_t u16(std::size_t offset) const {
        return m_little ? m_le.u16(offset) : m_be.u16(offset);
    }
    std::uint32_t u32(std::size_t offset) const {
        return m_little ? m_le.u32(offset) : m_be.u32(offset);
    }
    std::uint64_t u64(std::size_t offset) const {
        return m_little ? m_le.u64(offset) : m_be.u64(offset);
    }
    bool ok() const { return m_le.ok() && m_be.ok(); }

private:
    LeReader m_le;
    BeReader m_be;
    bool m_little;
};

inline std::uint8_t U8(std::byte b) {
    return std::to_integer<std::uint8_t>(b);
}

}  // namespace engine::carving::formats

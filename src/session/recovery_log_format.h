#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::session {

// The field kinds of a recovery log: little-endian integers, length-prefixed texts and
// CR LF-terminated lines, both of UTF-16LE code units.
//
// Texts are UTF-8 in memory. Bytes that are not UTF-8 (a damaged name) travel as the code
// units U+DC80 to U+DCFF, one per byte, so that such a name comes back from a log unchanged.

std::u16string ToLogUnits(std::string_view utf8);
std::string FromLogUnits(std::u16string_view units);

// The last line of a log this program writes: this prefix and the SHA-256 of every byte before
// the line in lowercase hex. A log that was changed or damaged after it was written no longer
// matches it; logs of earlier versions have no such line.
inline constexpr std::string_view kLogChecksumPrefix = "VelantrixLogSHA256:";
inline constexpr std::size_t kLogChecksumHexDigits = 64;
// The bytes of the checksum line: its code units and CR LF, two bytes each.
inline constexpr std::size_t kLogChecksumLineBytes =
    2 * (kLogChecksumPrefix.size() + kLogChecksumHexDigits + 2);

// The text of the checksum line of a log whose other bytes are `bytes`.
std::string LogChecksumText(std::span<const std::byte> bytes);

class LogEncoder {
public:
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    // The marker FF FE FF, the length in code units in its shortest form, the code units.
    void text(std::string_view utf8);
    // The code units of `utf8`, then CR LF. The caller keeps line breaks out of it.
    void line(std::string_view utf8);

    const std::vector<std::byte>& bytes() const { return m_bytes; }

private:
    void put(std::uint64_t value, int size);
    void units(std::u16string_view units);

    std::vector<std::byte> m_bytes;
};

// Reads the fields of a log front to back. Nothing it reads is trusted: a length is checked
// against the bytes left before anything is allocated for it, and the first field that does
// not fit stops the decoder with a reason that names the field and its byte offset; every
// later read then fails too.
class LogDecoder {
public:
    explicit LogDecoder(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    bool u16(std::uint16_t& value, std::string_view what);
    bool u32(std::uint32_t& value, std::string_view what);
    bool u64(std::uint64_t& value, std::string_view what);
    // A text with or without the FF FE FF marker; one without counts single bytes (UTF-8).
    bool text(std::string& value, std::string_view what);
    // The code units up to the next CR LF, which is consumed.
    bool line(std::string& value, std::string_view what);

    // Fails the decoder with `reason` (a value that does not check out).
    bool fail(std::string reason);

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::size_t offset() const { return m_offset; }
    std::size_t left() const { return m_bytes.size() - m_offset; }
    bool atEnd() const { return m_offset == m_bytes.size(); }

private:
    bool get(std::uint64_t& value, std::size_t size, std::string_view what);
    bool length(std::uint64_t& value, bool& wide, std::size_t start, std::string_view what);

    std::span<const std::byte> m_bytes;
    std::size_t m_offset = 0;
    std::string m_error;
};

}  // namespace engine::session

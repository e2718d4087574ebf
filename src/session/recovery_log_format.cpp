/*
 * Converts text between UTF-8 and the log's UTF-16 units, and writes and reads the log's
 * little-endian integers, length-prefixed texts and CRLF-ended lines. Bytes that are not
 * well-formed UTF-8 are carried as the units U+DC80..U+DCFF, so those bytes come back unchanged
 * when the log is read. LogEncoder appends to its byte buffer. LogDecoder reads forward from an
 * offset and keeps only the first failure reason. LogChecksumText gives the SHA-256 checksum text
 * that a log's checksum line is compared with.
 */
#include "session/recovery_log_format.h"

#include <openssl/evp.h>

#include "base/utf16_text.h"

namespace engine::session {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF carry the bytes 0x80..0xFF

// The character that starts at `at`, and its length in bytes; length 0 when the bytes there
// are not a well-formed UTF-8 sequence (overlong forms and surrogates included).
char32_t DecodeUtf8(std::string_view s, std::size_t at, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // The lead byte gives the sequence length: 110xxxxx, 1110xxxx or 11110xxx. `min` rejects
    // overlong forms: C0 80 decodes to 0, which is below 0x80.
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, c = b0 & 0x1Fu, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, c = b0 & 0x0Fu, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, c = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // Needs need+1 bytes from `at`. A two-byte lead as the last byte leaves size-at = 1 <= 1, so
    // it is rejected.
    if (s.size() - at <= need) {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    length = need + 1;
    return c;
}

}  // namespace

std::u16string ToLogUnits(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        std::size_t length = 0;
        const char32_t c = DecodeUtf8(utf8, at, length);
        if (length == 0) {
            // Only bytes 0x80..0xFF can reach here, because ASCII always decodes. A lone 0xE9
            // becomes U+DCE9.
            out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        at += length;
        // Splits into a surrogate pair. For U+1F600, 0xF600 >> 10 = 0x3D and 0xF600 & 0x3FF =
        // 0x200, giving D83D DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string FromLogUnits(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        const char32_t unit = units[i];
        // An escape unit turns back into its single raw byte. Every other unit or pair is written
        // as UTF-8.
        if (unit >= kEscapeBase + 0x80u && unit <= kEscapeBase + 0xFFu) {
            out += static_cast<char>(unit - kEscapeBase);
            ++i;
        } else {
            i += base::AppendUtf16Character(out, units, i);
        }
    }
    return out;
}

// Writes the low byte first, `size` bytes of `value`.
void LogEncoder::put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        m_bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
}

void LogEncoder::units(std::u16string_view units) {
    for (const char16_t unit : units) {
        put(unit, 2);
    }
}

// Writes byte FF and then unit FFFE (bytes FE FF). This marker says the text is UTF-16 units. The
// unit count follows in the shortest form that holds it: one byte up to 254; FF then a u16 up to
// 0xFFFD; FFFF then a u32; or FFFFFFFF then a u64.
void LogEncoder::text(std::string_view utf8) {
    const std::u16string units16 = ToLogUnits(utf8);
    const std::uint64_t length = units16.size();
    m_bytes.push_back(std::byte{0xFF});
    u16(0xFFFE);
    // For 300 units the bytes are FF FE FF FF 2C 01, then 600 bytes of units.
    if (length <= 254) {
        put(length, 1);
    } else {
        m_bytes.push_back(std::byte{0xFF});
        if (length <= 0xFFFD) {
            u16(static_cast<std::uint16_t>(length));
        } else {
            u16(0xFFFF);
            if (length < 0xFFFFFFFFu) {
                u32(static_cast<std::uint32_t>(length));
            } else {
                u32(0xFFFFFFFFu);
                u64(length);
            }
        }
    }
    units(units16);
}

// A line has no length. The decoder finds its end at the CR LF pair, so a CR LF inside the text
// would cut the line short.
void LogEncoder::line(std::string_view utf8) {
    units(ToLogUnits(utf8));
    units(u"\r\n");
}

// Returns false so callers can write `return fail(...)`. Later reasons are dropped, so the message
// names the first problem.
bool LogDecoder::fail(std::string reason) {
    if (m_error.empty()) {
        m_error = std::move(reason);
    }
    return false;
}

// `value` is zeroed even on failure. A read past the end fails without moving the offset.
bool LogDecoder::get(std::uint64_t& value, std::size_t size, std::string_view what) {
    value = 0;
    if (!ok()) {
        return false;
    }
    if (left() < size) {
        return fail("the log ends at byte " + std::to_string(m_bytes.size()) + " inside " +
                    std::string(what));
    }
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::uint64_t{std::to_integer<unsigned char>(m_bytes[m_offset + i])} << (8 * i);
    }
    m_offset += size;
    return true;
}

bool LogDecoder::u16(std::uint16_t& value, std::string_view what) {
    std::uint64_t v = 0;
    const bool got = get(v, 2, what);
    value = static_cast<std::uint16_t>(v);
    return got;
}

bool LogDecoder::u32(std::uint32_t& value, std::string_view what) {
    std::uint64_t v = 0;
    const bool got = get(v, 4, what);
    value = static_cast<std::uint32_t>(v);
    return got;
}

bool LogDecoder::u64(std::uint64_t& value, std::string_view what) {
    return get(value, 8, what);
}

// Reads the same escalating form that LogEncoder::text writes. A 0xFFFE after FF is the wide
// marker, and the next round reads the real count. Without the marker the count is in bytes, as a
// narrow text. A second marker fails, so a loop of markers cannot run on.
bool LogDecoder::length(std::uint64_t& value, bool& wide, std::size_t start,
                        std::string_view what) {
    wide = false;
    for (int marker = 0; marker < 2; ++marker) {
        std::uint64_t b = 0;
        if (!get(b, 1, what)) {
            return false;
        }
        if (b < 0xFF) {
            value = b;
            return true;
        }
        std::uint64_t v = 0;
        if (!get(v, 2, what)) {
            return false;
        }
        if (v == 0xFFFE) {
            if (wide) {
                return fail("the text " + std::string(what) + " at byte " + std::to_string(start) +
                            " has its marker twice");
            }
            wide = true;
            continue;
        }
        if (v != 0xFFFF) {
            value = v;
            return true;
        }
        if (!get(v, 4, what)) {
            return false;
        }
        if (v != 0xFFFFFFFFu) {
            value = v;
            return true;
        }
        return get(value, 8, what);
    }
    return false;  // not reached: the second pass always returns
}

bool LogDecoder::text(std::string& value, std::string_view what) {
    value.clear();
    const std::size_t start = m_offset;
    std::uint64_t count = 0;
    bool wide = false;
    if (!length(count, wide, start, what)) {
        return false;
    }
    const std::uint64_t unitSize = wide ? 2 : 1;
    // Dividing `left()` avoids overflowing count * 2. A wide count of 2^63 is rejected here
    // instead of wrapping.
    if (count > left() / unitSize) {
        return fail("the text " + std::string(what) + " at byte " + std::to_string(start) +
                    " claims " + std::to_string(count) + (wide ? " characters" : " bytes") +
                    ", more than the " + std::to_string(left()) + " bytes left in the log");
    }
    const auto n = static_cast<std::size_t>(count);
    if (wide) {
        std::u16string units(n, u'\0');
        for (std::size_t i = 0; i < n; ++i) {
            const auto lo = std::to_integer<unsigned char>(m_bytes[m_offset + 2 * i]);
            const auto hi = std::to_integer<unsigned char>(m_bytes[m_offset + 2 * i + 1]);
            units[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        value = FromLogUnits(units);
        m_offset += 2 * n;
    } else {
        // A narrow text is taken as raw bytes, with no conversion.
        value.assign(reinterpret_cast<const char*>(m_bytes.data() + m_offset), n);
        m_offset += n;
    }
    return true;
}

bool LogDecoder::line(std::string& value, std::string_view what) {
    value.clear();
    if (!ok()) {
        return false;
    }
    std::u16string units;
    std::size_t at = m_offset;
    // Scans two-byte units up to the first LF that follows a CR. A lone LF or CR stays in the
    // text. The offset moves only once the end is found.
    while (left() - (at - m_offset) >= 2) {
        const auto lo = std::to_integer<unsigned char>(m_bytes[at]);
        const auto hi = std::to_integer<unsigned char>(m_bytes[at + 1]);
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        at += 2;
        if (unit == u'\n' && !units.empty() && units.back() == u'\r') {
            units.pop_back();
            value = FromLogUnits(units);
            m_offset = at;
            return true;
        }
        units += unit;
    }
    return fail("the log ends at byte " + std::to_string(m_bytes.size()) + " inside " +
                std::string(what) + " begun at byte " + std::to_string(m_offset));
}

// Hashes the given bytes with SHA-256 and appends the digest to kLogChecksumPrefix as lowercase
// hex.
std::string LogChecksumText(std::span<const std::byte> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text(kLogChecksumPrefix);
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return text;  // matches no log: loading then says the checksum does not match
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Each digest byte gives two hex digits, so a SHA-256 digest adds 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

}  // namespace engine::session

/*
 * Converts UTF-16 code units from disk into UTF-8 strings and cleans file names for display.
 * Utf16ToUtf8() encodes in one pass into a presized buffer. It does the same surrogate pairing and
 * one- to four-byte encoding that AppendUtf16Character() does through AppendUtf8().
 * CleanFileName() filters the units first and then converts them.
 */
#include "base/utf16_text.h"

namespace engine::base {

void AppendUtf8(std::string& out, char32_t cp) {
    // The byte count follows the code point's range: one byte below 0x80, two below 0x800, three
    // below 0x10000, else four. For U+00E9 the two bytes are 0xC0|(0xE9>>6) = 0xC3 and
    // 0x80|(0xE9&0x3F) = 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t AppendUtf16Character(std::string& out, std::u16string_view units, std::size_t at) {
    const char32_t unit = units[at];
    // A high surrogate combines only when a low surrogate follows inside the view; the check on at
    // + 1 keeps the read within bounds.
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
        units[at + 1] <= 0xDFFF) {
        // Takes ten bits from each unit and adds 0x10000: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[at + 1] - 0xDC00u));
        return 2;
    }
    // A lone surrogate has no character of its own.
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    return 1;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    // Sized for the worst case (three bytes a unit; a pair takes four for its two), written
    // through a pointer and cut to what was used: names are decoded by the hundred thousand.
    std::string out(units.size() * 3, '\0');
    char* to = out.data();
    const auto put = [&to](unsigned value) { *to++ = static_cast<char>(value); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp < 0x80) {
            put(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
                ++i;
            } else {
                cp = 0xFFFD;  // a lone surrogate has no character of its own
            }
        }
        if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    // Shrinks the buffer to the bytes written; a name of pure ASCII ends at its unit count.
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

bool IsRemovedFromNames(char16_t unit) {
    switch (unit) {
        case u'"':
        case u'\\':
        case u'/':
        case u'?':
        case u'*':
        case u'<':
        case u'>':
        case u'|':
        case u':':
            return true;
        default:
            return false;
    }
}

std::string CleanFileName(std::u16string_view units) {
    std::u16string cleaned;
    cleaned.reserve(units.size());
    for (const char16_t unit : units) {
        // Control units 0x00 to 0x1F, NUL included, become spaces rather than vanishing, so "a\tb"
        // shows as "a b", while "a:b" becomes "ab".
        if (unit <= 0x1F) {
            cleaned += u' ';
        } else if (!IsRemovedFromNames(unit)) {
            cleaned += unit;
        }
    }
    return Utf16ToUtf8(cleaned);
}

}  // namespace engine::base

#include "base/utf16_text.h"

namespace engine::base {

void AppendUtf8(std::string& out, char32_t cp) {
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
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
        units[at + 1] <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[at + 1] - 0xDC00u));
        return 2;
    }
    // A lone surrogate has no character of its own.
    AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    return 1;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        i += AppendUtf16Character(out, units, i);
    }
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
        if (unit <= 0x1F) {
            cleaned += u' ';
        } else if (!IsRemovedFromNames(unit)) {
            cleaned += unit;
        }
    }
    return Utf16ToUtf8(cleaned);
}

}  // namespace engine::base

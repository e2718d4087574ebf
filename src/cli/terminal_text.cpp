#include "cli/terminal_text.h"

#include <algorithm>
#include <iostream>

namespace cli {

std::string Printable(std::string_view text) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string PrintableLines(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out += Printable(text.substr(at, end - at));
        if (end < text.size()) {
            out += '\n';
        }
        at = end + 1;
    }
    return out;
}

int Fail(std::string_view text, int code) {
    std::cerr << "velantrix: " << Printable(text) << '\n';
    return code;
}

int FailLines(std::string_view text, int code) {
    std::cerr << "velantrix: " << PrintableLines(text) << '\n';
    return code;
}

}  // namespace cli

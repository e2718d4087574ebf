#pragma once

#include <string>

namespace cli {

// Text that came from a disk or a device (names, models, labels) made safe to print: control
// bytes and DEL become \xNN, so a crafted name cannot move the cursor or rewrite the screen.
inline std::string Printable(const std::string& text) {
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

}  // namespace cli

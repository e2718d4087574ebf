/*
 * Converts names and messages into text that is shown on a terminal without raw control bytes, and
 * converts listed paths back into names. Printable escapes control bytes as \xHH and doubles
 * backslashes, leaving bytes of 0x80 and above unchanged. PrintableLines applies this per line
 * while keeping the newlines. ListedName and AppendListedName also escape "/" and use \t, \n and
 * \r, so a listed path can be split at each unescaped "/". ListedPathNames reverses that encoding.
 * Fail and FailLines print a prefixed error on stderr and return the given code.
 */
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
        // Byte 0x1b, for example, comes out as "\x1b".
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
    // The "<=" lets the text after the last newline, including an empty remainder, be processed.
    // "a\nb" gives "a", then "\n", then "b", and at becomes 4, which ends the loop.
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

std::string ListedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    AppendListedName(out, name);
    return out;
}

void AppendListedName(std::string& out, std::string_view name) {
    static const char* kHex = "0123456789abcdef";
    for (std::size_t at = 0; at < name.size();) {
        // Runs of bytes that stand as they are go in at once.
        std::size_t plain = at;
        while (plain < name.size()) {
            const auto b = static_cast<unsigned char>(name[plain]);
            if (b < 0x20 || b == 0x7f || b == '\\' || b == '/') {
                break;
            }
            ++plain;
        }
        out.append(name.data() + at, plain - at);
        if (plain == name.size()) {
            break;
        }
        const char c = name[plain];
        const auto b = static_cast<unsigned char>(c);
        // Tab, newline and carriage return get letter escapes. Other control bytes and 0x7f become
        // \xHH.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 15];
        }
        at = plain + 1;
    }
}

// Empty segments are dropped, so a leading, trailing or doubled "/" yields no empty name. A
// backslash at the very end is kept as is.
std::vector<std::string> ListedPathNames(std::string_view path) {
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/') {
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
            name.clear();
            continue;
        }
        if (c != '\\' || i + 1 == path.size()) {
            name += c;
            continue;
        }
        // \x needs two hex digits of either case after it. Without them, the escape yields a plain
        // "x" and the following characters are read normally.
        const char e = path[++i];
        if (e == 't') {
            name += '\t';
        } else if (e == 'n') {
            name += '\n';
        } else if (e == 'r') {
            name += '\r';
        } else if (e == 'x' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 &&
                   hexDigit(path[i + 2]) >= 0) {
            name += static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
            i += 2;
        } else {
            name += e;  // \\ and \/ stand for themselves, as does anything else escaped
        }
    }
    if (!name.empty()) {
        names.push_back(std::move(name));
    }
    return names;
}

// Returns `code` so a caller can write "return Fail(text, 2);".
int Fail(std::string_view text, int code) {
    std::cerr << "velantrix: " << Printable(text) << '\n';
    return code;
}

int FailLines(std::string_view text, int code) {
    std::cerr << "velantrix: " << PrintableLines(text) << '\n';
    return code;
}

}  // namespace cli

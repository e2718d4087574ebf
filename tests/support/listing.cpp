/*
 * Turns the tool's own listings and The Sleuth Kit's fls output into one set form, whose entries
 * are a type letter, a deletion mark and a path, so that Difference can report what either side
 * lacks. Comparable reduces a saved path to the characters both tools render alike.
 */
#include "support/listing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>

namespace testing_support {

Listing ParseOurListing(const std::string& out, std::string& misc) {
    Listing entries;
    std::istringstream lines(out);
    std::string line;
    // Deep Search adds a sixth column (the volume's cluster-0 sector) and volume lines first;
    // names are escaped, so a tab is always a separator.
    const std::regex row(R"(^([DF])\t([01])\t(\d+)\t(\d+)\tRoot(/([^\t]*))?(\t\d+)?$)");
    while (std::getline(lines, line)) {
        if (line.rfind("V\t", 0) == 0) {
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        const std::string path = m[6];
        if (path.empty()) {
            continue;  // "Root" itself
        }
        if (path.rfind("QVK_Miscellaneous", 0) == 0) {
            misc += line + "\n";
            continue;
        }
        std::string name;
        for (std::size_t i = 0; i < path.size(); ++i) {
            // Escapes \t, \n and \r become the control characters; any other escaped character
            // stands for itself, so "\\\\" gives one backslash, and a lone trailing backslash is
            // kept.
            if (path[i] == '\\' && i + 1 < path.size()) {
                const char c = path[++i];
                name += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                name += path[i];
            }
        }
        entries.insert(m[1].str() + (m[2] == "1" ? "*" : " ") + " " + name);
    }
    return entries;
}

Listing ParseFlsListing(
    const std::string& out,
    const std::function<std::optional<std::string>(char type, const std::string& path)>& adjust) {
    Listing entries;
    std::istringstream lines(out);
    std::string line;
    // For "r/r * 64-128-2:\tdocs/a.txt" group 2 is r, group 3 is " *" and group 5 the path.
    const std::regex row(R"(^(\S)/(\S)( \*)? ([^:\t]+):\t(.*)$)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            ADD_FAILURE() << "unexpected oracle line: " << line;
            continue;
        }
        // adjust receives the first type letter, the one before the slash, such as '-' in "-/r".
        const auto path = adjust(m[1].str().front(), m[5]);
        if (!path) {
            continue;
        }
        // Only a second letter "d" gives D; every other type lists as F.
        entries.insert(std::string(m[2] == "d" ? "D" : "F") + (m[3].matched ? "*" : " ") + " " +
                       *path);
    }
    return entries;
}

std::string Difference(const Listing& a, const Listing& b) {
    std::string out;
    for (const auto& e : a) {
        if (!b.contains(e)) {
            out += e + "\n";
        }
    }
    return out;
}

std::string Comparable(const std::string& path) {
    std::string out;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        // For example "Ab ^c.TXT" becomes "abc.txt".
        if (b >= 0x80 || b <= 0x20 || c == '^') {
            continue;
        }
        out += static_cast<char>(std::tolower(b));
    }
    return out;
}

}  // namespace testing_support

/*
 * Turns a file name into the Type text of the file list. FileTypeText cuts out the extension after
 * the last dot and trims its spaces. KnownTypeText then refuses mixed-case extensions, folds the
 * rest to lower case, and binary-searches an index built from kTypes on first use. An unknown
 * extension is shown in upper case followed by " File", and a name with no extension gets "File".
 */
#include "results/file_type_text.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace engine::results {
namespace {

struct TypeRow {
    const char* text;
    // 17 slots fit the longest row, Image File; shorter rows leave the remaining slots nullptr.
    std::array<const char*, 17> extensions;  // lower case, ends at the first nullptr
};

constexpr TypeRow kTypes[] = {
    {"Microsoft Word File", {"doc", "docx"}},
    {"Microsoft Power Point File", {"ppt", "pptx", "ppsx", "pps"}},
    {"Microsoft Excel File", {"xls", "xlsx"}},
    {"Icon file", {"ico"}},
    {"PDF file", {"pdf"}},
    {"Executable file", {"exe", "bat", "com"}},
    {"Font file", {"ttf", "fon", "fnt", "otf"}},
    {"Image File",
     {"ps", "ai", "bmp", "gif", "png", "psd", "psp", "thm", "tif", "drw", "dxf", "eps", "svg",
      "jpg", "mng", "pct", "jpeg"}},
    {"Winzip File", {"zip", "rar", "7z", "deb", "gz", "pkg", "sea", "sit", "sitx"}},
    {"Web file", {"htm", "html", "asp", "aspx", "css", "js", "jsp", "php", "xhtml"}},
    {"Help File", {"chm"}},
    {"Registry file", {"reg"}},
    {"Sound file",
     {"wav", "au", "mp3", "m4a", "mid", "midi", "mpa", "wma", "amr", "ra", "ram", "m3u", "iff",
      "aif", "aac"}},
    {"Video File",
     {"avi", "mov", "mkv", "flv", "asx", "asf", "3gp", "3g2", "mp4", "mpg", "swf", "vob", "wmv",
      "qt", "rm"}},
    {"C++ file", {"cpp", "c"}},
    {"Backup File", {"bak", "bup", "gho", "old", "ori"}},
    {"Scripting File", {"vb", "ws"}},
    {"System File", {"lnk", "sys"}},
    {"Disk File", {"iso", "vcd"}},
    {"Database File", {"mdbx", "sql", "mdb", "db"}},
    {"Java Source Code File", {"java"}},
    {"Program Information File", {"pif"}},
    {"BitTorrent File", {"torrent"}},
    {"Perl Script File", {"pl"}},
    {"Temporary File", {"tmp"}},
    {"Header file", {"h"}},
    {"Windows Installer Package File", {"msi"}},
    {"Rich Text Format File", {"rtf"}},
    {"Mail Message File", {"msg"}},
    {"Comma Separated Values File", {"csv"}},
    {"Data File", {"dat"}},
    {"Dynamic Link Library File", {"dll"}},
    {"XML File", {"xml"}},
    {"Microsoft Works Spreadsheet File", {"wks"}},
    {"Text file", {"txt", "log"}},
    {"vCard File", {"vcf"}},
    {"Contact File", {"contact"}},
};

// The longest extension of the table; a longer one is none of them.
constexpr std::size_t kLongestKnown = 7;

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The table text of an extension written all in lower or all in upper case; nullptr for any
// other. Names are bytes of UTF-8: only ASCII letters have a case here.
const char* KnownTypeText(std::string_view extension) {
    // This check also keeps the writes below inside the fixed `lower` buffer.
    if (extension.size() > kLongestKnown) {
        return nullptr;
    }
    bool hasLower = false;
    bool hasUpper = false;
    std::array<char, kLongestKnown> lower{};
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        hasLower = hasLower || (c >= 'a' && c <= 'z');
        hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
        lower[i] = AsciiLower(c);
    }
    // Example: "Doc" has both cases and is refused here, so FileTypeText shows "DOC File"; "doc"
    // and "DOC" both give "Microsoft Word File".
    if (hasLower && hasUpper) {
        return nullptr;
    }
    // Every extension of the table with its text, sorted once; an extension listed twice keeps
    // the text of its first row.
    using Entry = std::pair<std::string_view, const char*>;
    // A function-local static: the index is built on the first call only, and C++ runs that
    // initialization once even across threads.
    static const std::vector<Entry> kIndex = [] {
        std::vector<Entry> index;
        for (const TypeRow& row : kTypes) {
            for (const char* known : row.extensions) {
                if (known == nullptr) {
                    break;
                }
                index.emplace_back(known, row.text);
            }
        }
        std::stable_sort(index.begin(), index.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        return index;
    }();
    // Only the first extension.size() bytes of `lower` hold the folded text.
    const std::string_view folded(lower.data(), extension.size());
    const auto found = std::lower_bound(
        kIndex.begin(), kIndex.end(), folded,
        [](const Entry& entry, std::string_view key) { return entry.first < key; });
    // lower_bound lands on the first entry not below the key, which counts only if it is equal.
    // Example: "JPG" folds to "jpg" and finds "Image File".
    return found != kIndex.end() && found->first == folded ? found->second : nullptr;
}

}  // namespace

std::string FileTypeText(std::string_view fileName) {
    // The last dot decides: "backup.tar.gz" gives "gz", a "Winzip File".
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) {
        return "File";
    }
    std::string_view extension = fileName.substr(dot);
    while (!extension.empty() && extension.front() == ' ') {
        extension.remove_prefix(1);
    }
    // Trailing spaces are dropped: "notes.txt  " gives "txt", a "Text file".
    while (!extension.empty() && extension.back() == ' ') {
        extension.remove_suffix(1);
    }
    if (extension.empty()) {
        return "File";
    }
    // What follows the dot; the trimming may have taken the dot itself away.
    const std::string_view bare = extension.front() == '.' ? extension.substr(1) : extension;
    // A name ending in a dot, such as "readme.", has nothing after it and is a plain "File".
    if (bare.empty()) {
        return "File";
    }
    if (const char* known = KnownTypeText(bare)) {
        return known;
    }
    // Unknown extensions are upper-cased byte by byte, non-ASCII bytes left as they are:
    // "data.xyz" gives "XYZ File". The 5 extra reserved bytes hold " File".
    std::string text;
    text.reserve(bare.size() + 5);
    for (const char c : bare) {
        text += AsciiUpper(c);
    }
    text += " File";
    return text;
}

}  // namespace engine::results

#include "results/file_type_text.h"

#include <array>
#include <cctype>

namespace engine::results {
namespace {

struct TypeRow {
    const char* text;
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

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// True when `text` is `lower` written all in upper case.
bool IsUpperOf(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i])))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string FileTypeText(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) {
        return "File";
    }
    std::string_view extension = fileName.substr(dot);
    while (!extension.empty() && extension.front() == ' ') {
        extension.remove_prefix(1);
    }
    while (!extension.empty() && extension.back() == ' ') {
        extension.remove_suffix(1);
    }
    if (extension.empty()) {
        return "File";
    }
    // What follows the dot; the trimming may have taken the dot itself away.
    const std::string_view bare = extension.front() == '.' ? extension.substr(1) : extension;
    if (bare.empty()) {
        return "File";
    }
    for (const TypeRow& row : kTypes) {
        for (const char* known : row.extensions) {
            if (known == nullptr) {
                break;
            }
            if (bare == known || IsUpperOf(bare, known)) {
                return row.text;
            }
        }
    }
    return Upper(bare) + " File";
}

}  // namespace engine::results

/*
 * Reads signature definition files, made of six-line records, checks each record, and turns the
 * records into the header definitions a carving scan matches and the per-type rows a user picks
 * and a scan counts into. ReadSignatureDataFile reads a capped amount of text and hands it to
 * ParseSignatureDataFile, which rejects the whole file at its first unsound record.
 * FillTypeSelection lists the extensions of two files as checked rows, and LoadDefinitions then
 * converts only the records whose row is still checked, through MakeSignatureDefinition, into a
 * DefinitionSet. That set chains definitions that share an (offset, first byte) key, keeping one
 * 256-entry table of chain heads per distinct offset.
 */
#include "carving/signature_definitions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "platform/read_only_file.h"

#ifndef VELANTRIX_DATA_DIR
// Used by FindDefinitionFile as the last folder it tries, unless the build defines another.
#define VELANTRIX_DATA_DIR "/usr/local/share/velantrix"
#endif

namespace engine::carving {
namespace {

// Definition files are a few kilobytes; anything far larger is not one of ours.
constexpr std::uint64_t kMaxDefinitionFileBytes = 16u << 20;

// '\n' is absent because lines are split on it first; '\r' is here so that lines ending in CRLF
// trim to the same value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// Each char goes through unsigned char, since std::toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Sizes are compared first, so std::equal never reads past the end of b.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;  // any other character counts as the digit 0
}

// The returned views point into text, which must outlive them. A final '\n' adds no empty line,
// because the loop stops when pos reaches the size; "a\n\nb" gives "a", "", "b", and an inner
// blank line is kept and shifts every later record.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // Blank lines after the last record are an editor's habit, not a cut-short record.
    while (!lines.empty() && Trim(lines.back()).empty()) {
        lines.pop_back();
    }
    return lines;
}

std::string RecordError(const std::string& fileName, int firstLine, const std::string& what) {
    return fileName + ": the record at line " + std::to_string(firstLine) + " " + what;
}

// The length bounds 2 to 11 mean a dot plus 1 to 10 characters: ".jpg" passes, while "." and
// ".a/b" fail.
bool ValidExtension(const std::string& value) {
    // The extension becomes a folder and a file name below the destination: anything but
    // letters and digits ("/", "..") could lead outside it.
    if (value.size() < 2 || value.size() > 11 || value[0] != '.') {
        return false;
    }
    return std::all_of(value.begin() + 1, value.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The digit check rejects signs and blanks. from_chars then reports overflow, so
// "18446744073709551616" gives nullopt rather than a wrapped value.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The offset as the readers take it: its leading digits, 0 without any.
std::int64_t LeadingNumber(std::string_view text) {
    // "12abc" gives 12, and "x5" gives 0, which the caller's range check of 1 to 512 rejects.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > kMaxHeaderOffset) {
            return value;  // out of range already; stop before it can overflow
        }
    }
    return value;
}

}  // namespace

// 0 when the text is not a decimal number that fits; parsed records always pass that check.
std::uint64_t SignatureDefinition::maximumBytes() const {
    return ParseDecimal(maximumSize).value_or(0);
}

// ".JPG" gives "JPG"; text without a leading dot comes back unchanged.
std::string SignatureDefinition::extensionName() const {
    return !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
}

// Definitions sharing an (offset, first byte) key are linked in append order, so the scan probes
// them in the order the files list them. Each append walks the chain to its tail and searches the
// offsets linearly. m_next stays index-parallel to m_types.
void DefinitionSet::append(const SignatureDefinition& type) {
    const auto index = static_cast<std::int32_t>(m_types.size());
    m_types.push_back(type);
    m_next.push_back(-1);
    auto slotIt = std::find(m_keyOffsets.begin(), m_keyOffsets.end(), type.offset);
    if (slotIt == m_keyOffsets.end()) {
        m_keyOffsets.push_back(type.offset);
        // A new offset gets 256 chain heads, each -1 for "no definition".
        m_firstBySlot.emplace_back();
        m_firstBySlot.back().fill(-1);
        slotIt = m_keyOffsets.end() - 1;
    }
    // Header bytes are 0 to 255, so the cast selects one of the 256 heads.
    auto& head = m_firstBySlot[static_cast<std::size_t>(slotIt - m_keyOffsets.begin())]
                              [static_cast<std::uint8_t>(type.firstByte)];
    if (head < 0) {
        head = index;
        return;
    }
    std::int32_t last = head;
    while (m_next[static_cast<std::size_t>(last)] >= 0) {
        last = m_next[static_cast<std::size_t>(last)];
    }
    m_next[static_cast<std::size_t>(last)] = index;
}

// All four vectors are emptied together, so no slot index or chain link can refer to a definition
// that is gone.
void DefinitionSet::clear() {
    m_types.clear();
    m_keyOffsets.clear();
    m_firstBySlot.clear();
    m_next.clear();
}

// -1 when no definition has this offset; otherwise the same answer as first() for its slot.
std::int32_t DefinitionSet::find(std::int32_t offset, std::uint8_t firstByte) const {
    const auto it = std::find(m_keyOffsets.begin(), m_keyOffsets.end(), offset);
    if (it == m_keyOffsets.end()) {
        return -1;
    }
    return first(static_cast<std::size_t>(it - m_keyOffsets.begin()), firstByte);
}

std::string LineValue(std::string_view line) {
    const std::size_t colon = line.rfind(':');
    return Trim(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

SignatureFileContent ParseSignatureDataFile(std::string_view text, const std::string& fileName) {
    SignatureFileContent content;
    const auto lines = SplitLines(text);
    for (std::size_t at = 0; at < lines.size(); at += 6) {
        const int firstLine = static_cast<int>(at) + 1;
        // at is always below lines.size() here, so the subtraction cannot wrap.
        if (lines.size() - at < 6) {
            content.error = RecordError(fileName, firstLine,
                                        "is cut short by the end of the file (a record has six "
                                        "lines)");
            return content;
        }
        SignatureRecord record;
        record.firstLine = firstLine;
        record.extension = LineValue(lines[at]);
        record.maximumSize = LineValue(lines[at + 1]);
        record.headerText = LineValue(lines[at + 2]);
        const std::string offsetText = LineValue(lines[at + 3]);
        record.description = LineValue(lines[at + 5]);

        if (!ValidExtension(record.extension)) {
            content.error = RecordError(fileName, firstLine,
                                        "has the extension \"" + record.extension +
                                            "\", which is not a dot followed by 1 to 10 letters "
                                            "or digits");
            return content;
        }
        if (!ParseDecimal(record.maximumSize)) {
            content.error = RecordError(fileName, firstLine,
                                        "has the maximum size \"" + record.maximumSize +
                                            "\", which is not a decimal number");
            return content;
        }
        if (record.headerText.empty()) {
            content.error = RecordError(fileName, firstLine, "has an empty header");
            return content;
        }
        // (size + 1) / 2 counts an odd last digit as a byte: 101 digits make 51 bytes and are
        // rejected, while 100 digits make 50 and pass.
        if ((record.headerText.size() + 1) / 2 > static_cast<std::size_t>(kMaxHeaderBytes)) {
            content.error = RecordError(
                fileName, firstLine,
                "has a header of more than " + std::to_string(kMaxHeaderBytes) + " bytes");
            return content;
        }
        const std::int64_t offset = LeadingNumber(offsetText);
        if (offset < 1 || offset > kMaxHeaderOffset) {
            content.error =
                RecordError(fileName, firstLine,
                            "has the offset \"" + offsetText + "\", which is not between 1 and " +
                                std::to_string(kMaxHeaderOffset));
            return content;
        }
        // The range check above keeps the value between 1 and 512, so it fits in int32.
        record.offset = static_cast<std::int32_t>(offset);
        content.records.push_back(std::move(record));
    }
    return content;
}

// errnum comes from opening or sizing the file. A file larger than 16 MiB is reported as EFBIG and
// never read. A short read keeps only the bytes it got.
SignatureFileContent ReadSignatureDataFile(const std::string& path) {
    SignatureFileContent content;
    int errnum = 0;
    const auto file = platform::ReadOnlyFile::open(path, errnum);
    std::int64_t size = file.isOpen() ? file.size(errnum) : -1;
    if (size >= 0 && static_cast<std::uint64_t>(size) > kMaxDefinitionFileBytes) {
        errnum = EFBIG;
        size = -1;
    }
    std::string text;
    if (size >= 0) {
        text.resize(static_cast<std::size_t>(size));
        const auto got = file.readAt(0, std::as_writable_bytes(std::span(text)));
        // The read's error replaces any earlier errnum, so only a failed read is reported once the
        // size is known.
        errnum = got.errnum;
        text.resize(got.bytesRead);
    }
    if (errnum != 0) {
        content.error = "Couldn't open source file: " + path + ": " + platform::ErrorText(errnum);
        // Capped at 1024 bytes, which a long path or error text could otherwise exceed.
        if (content.error.size() > 1024) {
            content.error.resize(1024);
        }
        return content;
    }
    return ParseSignatureDataFile(text, path);
}

// The text is upper-cased before it is decoded. "FFD8FF" gives {255, 216, 255} with length 3, and
// "ABC" gives {0xAB, 0x0C}. The loop also stops at 50 bytes, which parsed records never exceed.
SignatureDefinition MakeSignatureDefinition(const SignatureRecord& record) {
    SignatureDefinition type;
    type.extension = Upper(record.extension);
    type.maximumSize = record.maximumSize;
    type.headerText = Upper(record.headerText);
    type.offset = record.offset;
    const std::string& hex = type.headerText;
    for (std::size_t i = 0; i < hex.size() && type.length < kMaxHeaderBytes; i += 2) {
        const int value =
            i + 1 < hex.size() ? HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]) : HexDigit(hex[i]);
        type.header[static_cast<std::size_t>(type.length++)] = value;
    }
    type.firstByte = type.header[0];
    return type;
}

// Linear search; the first matching row wins.
int TypeSelectionModel::find(std::string_view extension) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (EqualNoCase(m_rows[i].extension, extension)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TypeSelectionModel::setAllChecked(bool checked) {
    for (auto& row : m_rows) {
        row.checked = checked;
    }
}

// The selection is not cleared, so rows already present stay and are not added again. If the
// second file fails, the rows from the first file remain.
std::string FillTypeSelection(TypeSelectionModel& selection, const std::string& generalPath,
                              const std::string& thoroughPath) {
    for (const std::string* path : {&generalPath, &thoroughPath}) {
        const auto content = ReadSignatureDataFile(*path);
        if (!content.error.empty()) {
            return content.error;
        }
        for (const auto& record : content.records) {
            // Safe because every parsed extension starts with a dot and has at least one more
            // character.
            const std::string name = record.extension.substr(1);
            if (selection.find(name) < 0) {
                selection.append({Upper(name), record.description, true});
            }
        }
    }
    return {};
}

// The set is not cleared, so loading both files of a mode into one set accumulates their
// definitions. A file with any bad record adds nothing, since parsing fails before this loop.
std::string LoadDefinitions(DefinitionSet& set, const TypeSelectionModel& selection,
                            const std::string& path) {
    const auto content = ReadSignatureDataFile(path);
    if (!content.error.empty()) {
        return content.error;
    }
    for (const auto& record : content.records) {
        const int row = selection.find(record.extension.substr(1));
        if (row >= 0 && !selection.rows()[static_cast<std::size_t>(row)].checked) {
            continue;
        }
        set.append(MakeSignatureDefinition(record));
    }
    return {};
}

// Rows are appended after any the model already holds.
void TypeSummaryModel::build(const TypeSelectionModel& selection) {
    for (const auto& row : selection.rows()) {
        if (row.checked) {
            append(row.extension);
        }
    }
}

void TypeSummaryModel::append(const std::string& extension) {
    Row row;
    row.extension = Upper(extension);
    row.folderName = row.extension;
    m_rows.push_back(std::move(row));
}

// filesFound, falseStarts and the last name, path and number carry over from one pass to the next.
void TypeSummaryModel::resetForPass() {
    for (auto& row : m_rows) {
        row.count = 0;
        row.folderName = row.extension;
    }
}

// The pointer refers into m_rows and becomes invalid after append or clear.
TypeSummaryModel::Row* TypeSummaryModel::find(std::string_view extension) {
    for (auto& row : m_rows) {
        if (EqualNoCase(row.extension, extension)) {
            return &row;
        }
    }
    return nullptr;
}

std::string FindDefinitionFile(const std::string& executableFolder, const std::string& name) {
    const std::string beside = (std::filesystem::path(executableFolder) / name).string();
    std::error_code ec;
    // The error_code overload makes a folder that cannot be inspected count as a miss instead of
    // throwing.
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    // An install under any prefix keeps its data in ../share/velantrix from its programs.
    const std::string relative =
        (std::filesystem::path(executableFolder) / ".." / "share" / "velantrix" / name)
            .lexically_normal()
            .string();
    if (std::filesystem::exists(relative, ec)) {
        return relative;
    }
    const std::string installed = (std::filesystem::path(VELANTRIX_DATA_DIR) / name).string();
    if (std::filesystem::exists(installed, ec)) {
        return installed;
    }
    return beside;
}

// Uses the same reading and parsing as loading. Errors come in the order of names, and an empty
// result means every file was sound.
std::vector<std::string> CheckSignatureDataFiles(const std::string& executableFolder,
                                                 const std::vector<std::string>& names) {
    std::vector<std::string> errors;
    for (const auto& name : names) {
        const auto content = ReadSignatureDataFile(FindDefinitionFile(executableFolder, name));
        if (!content.error.empty()) {
            errors.push_back(content.error);
        }
    }
    return errors;
}

}  // namespace engine::carving

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::carving {

inline constexpr int kMaxHeaderBytes = 50;
inline constexpr int kMaxHeaderOffset = 512;

// One signature definition: where in a sector its header stands, the header bytes, and what a
// file that begins with it is called and how large it may grow.
struct SignatureDefinition {
    std::int32_t offset = 0;     // 1-based position of the first header byte in its sector
    std::int32_t firstByte = 0;  // header[0]; with `offset` the lookup key
    std::array<std::int32_t, kMaxHeaderBytes> header{};
    std::int32_t length = 0;  // meaningful elements of `header`
    std::string extension;    // upper case, with its dot: ".JPG"
    std::string maximumSize;  // decimal digits
    std::string headerText;   // upper-case hexadecimal as written in the definition file

    // `maximumSize` as a number; the readers only accept decimal texts that fit.
    std::uint64_t maximumBytes() const;
    // The extension without its dot.
    std::string extensionName() const;

    bool operator==(const SignatureDefinition&) const = default;
};

// The definitions of one carving pass, with the index the scan probes once per sector.
class DefinitionSet {
public:
    void append(const SignatureDefinition& type);
    void clear();
    bool empty() const { return m_types.empty(); }

    const std::vector<SignatureDefinition>& types() const { return m_types; }
    // The distinct offsets, each once, in the order they first appear.
    const std::vector<std::int32_t>& keyOffsetList() const { return m_keyOffsets; }

    // Index into types() of the first definition with the key (offset at keyOffsetList()[slot],
    // first byte), or -1; next() gives the following one with the same key, or -1.
    std::int32_t first(std::size_t slot, std::uint8_t firstByte) const {
        return m_firstBySlot[slot][firstByte];
    }
    std::int32_t next(std::int32_t index) const { return m_next[static_cast<std::size_t>(index)]; }

    // The same lookup by offset value, for callers outside the scan loop.
    std::int32_t find(std::int32_t offset, std::uint8_t firstByte) const;

private:
    std::vector<SignatureDefinition> m_types;
    std::vector<std::int32_t> m_keyOffsets;
    std::vector<std::array<std::int32_t, 256>> m_firstBySlot;
    std::vector<std::int32_t> m_next;
};

// One six-line record of a signature definition file, checked.
struct SignatureRecord {
    int firstLine = 0;        // 1-based line number of the record's line 1
    std::string extension;    // line 1 value as written, with its dot ("." + 1..10 alnum)
    std::string maximumSize;  // line 2 value
    std::string headerText;   // line 3 value
    std::int32_t offset = 0;  // line 4 value
    std::string description;  // line 6 value
};

struct SignatureFileContent {
    std::vector<SignatureRecord> records;
    std::string error;  // empty when the file was read and every record is sound
};

// The value of a definition line: the text after its last colon (the whole line without
// one), blanks trimmed at both ends.
std::string LineValue(std::string_view line);

// Parses the text of a signature definition file. Records that are cut short or unsound make
// the whole file unusable: `error` names `fileName` and the record's first line.
SignatureFileContent ParseSignatureDataFile(std::string_view text, const std::string& fileName);

// Reads and parses a definition file. A file that cannot be opened gives the error
// "Couldn't open source file: " followed by the reason and the file's name.
SignatureFileContent ReadSignatureDataFile(const std::string& path);

// Fills a SignatureDefinition from a record: the header text in upper case, its bytes two
// hexadecimal digits at a time (any other character counts as the digit 0, an odd last digit
// stands alone).
SignatureDefinition MakeSignatureDefinition(const SignatureRecord& record);

// The file types a user may pick for a carving mode: one row per distinct extension of the
// mode's two definition files.
class TypeSelectionModel {
public:
    struct Row {
        std::string extension;  // upper case, without the dot
        std::string description;
        bool checked = true;
    };

    const std::vector<Row>& rows() const { return m_rows; }
    // Row of `extension` (without dot), compared whole and case-insensitively; -1 when absent.
    int find(std::string_view extension) const;
    void append(Row row) { m_rows.push_back(std::move(row)); }
    void setChecked(std::size_t row, bool checked) { m_rows.at(row).checked = checked; }
    void setAllChecked(bool checked);
    void clear() { m_rows.clear(); }

private:
    std::vector<Row> m_rows;
};

// Lists the extensions of both files in `selection`, each once, checked, with the description
// of its first record; General file first. Returns "" or the error of the file that failed.
std::string FillTypeSelection(TypeSelectionModel& selection, const std::string& generalPath,
                              const std::string& thoroughPath);

// Appends to `set` the definitions of the file at `path` whose extension row is checked in
// `selection` (a record with no row at all is taken as checked). Returns "" or the error.
std::string LoadDefinitions(DefinitionSet& set, const TypeSelectionModel& selection,
                            const std::string& path);

// Per-type bookkeeping of a scan: one row per type checked when the scan started.
class TypeSummaryModel {
public:
    struct Row {
        std::string extension;          // "File Types": upper case, without dot
        std::uint64_t filesFound = 0;   // "No. of files found"
        std::string lastName;           // "Name of file"
        std::string lastPath;           // "Path of file saved"
        std::uint64_t lastFileNo = 0;   // "LastfileNo": number of the last file begun
        std::uint64_t falseStarts = 0;  // matches not written: their header fails its checks
        std::uint64_t count = 0;        // "Count"
        std::string folderName;         // "FolderName"
    };

    // One row per checked row of `selection`, in its order.
    void build(const TypeSelectionModel& selection);
    void append(const std::string& extension);
    // "Count" to 0 and "FolderName" to the extension in every row, before a pass.
    void resetForPass();
    void clear() { m_rows.clear(); }

    const std::vector<Row>& rows() const { return m_rows; }
    Row* find(std::string_view extension);

private:
    std::vector<Row> m_rows;
};

// The names of the definition files.
inline constexpr const char* kSignatureGeneralFile = "ZORSig.dll";
inline constexpr const char* kSignatureThoroughFile = "ZORSigAdv.dll";
inline constexpr const char* kVideoGeneralFile = "ZORVideo.dll";
inline constexpr const char* kVideoThoroughFile = "ZORVideoAdv.dll";

// Where a definition file is: beside the executable in `executableFolder` when it is there,
// else in ../share/velantrix relative to it, else in the data folder fixed at configure time; when
// it is in neither, the path beside the executable (so that the error of opening it names the
// expected place).
std::string FindDefinitionFile(const std::string& executableFolder, const std::string& name);

// Checks that each named definition file can be opened and read as a sound definition file;
// one error text per file that cannot.
std::vector<std::string> CheckSignatureDataFiles(const std::string& executableFolder,
                                                 const std::vector<std::string>& names);

}  // namespace engine::carving

/*
 * PE and ELF end finders built on FieldWalker: each parse call reads one header or table, records
 * the furthest file offset it shows, and asks for the next field or ends. PeEnd goes from the DOS
 * header to the COFF header, then reads the optional header and section table together, then the
 * string table's size if there are symbols. ElfEnd reads the identification and file header
 * (twelve bytes more for 64-bit files), then the program header table. A header that breaks a
 * checked limit fails the walk, so the file keeps its untrimmed length.
 */
#include <algorithm>
#include <vector>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Limits that keep every requested field small: the largest table read is 1024 + 40 × 96 = 4864
// bytes.
constexpr std::uint32_t kMaxPeHeaderAt = 1u << 16;
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint16_t kMaxOptionalHeader = 1024;

// PE executables and libraries: the furthest of the headers, each section's raw data, the
// certificate table (the one directory given as a file offset) and the COFF symbol table with
// its string table. Data appended past all of them (installers' payloads) is not counted.
class PeEnd final : public FieldWalker {
public:
    PeEnd() { want(0, 64); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const LeReader r(field);
        switch (m_next) {
            case Next::Dos: {
                // Offset 60 of the DOS header holds the file offset of the "PE\0\0" signature.
                const std::uint32_t peAt = r.u32(60);
                // Offsets under 64 would put the PE header inside the DOS header just read.
                if (!r.hasText(0, "MZ") || peAt < 64 || peAt > kMaxPeHeaderAt) {
                    fail();
                    return;
                }
                m_next = Next::Coff;
                want(peAt, 24);
                break;
            }
            case Next::Coff: {
                // COFF fields after the 4-byte signature: section count, symbol table offset and
                // symbol count, and optional header size.
                m_sections = r.u16(6);
                m_symbolsAt = r.u32(12);
                m_symbols = r.u32(16);
                const std::uint16_t optional = r.u16(20);
                if (!r.hasText(0, std::string_view("PE\0\0", 4)) || m_sections == 0 ||
                    m_sections > kMaxSections || optional < 96 || optional > kMaxOptionalHeader) {
                    fail();
                    return;
                }
                m_optional = optional;
                // File offset just past the section table, the earliest place a string table may
                // begin.
                m_tablesEnd = at + 24 + optional + std::uint64_t{40} * m_sections;
                m_next = Next::Tables;
                // The optional header and all section headers arrive as one field, so tables()
                // finds section i at m_optional + 40 × i.
                want(at + 24, optional + std::size_t{40} * m_sections);
                break;
            }
            case Next::Tables:
                tables(r);
                break;
            case Next::Strings:
                // The string table's size counts its own 4 bytes, so offset plus size is its end;
                // the sections' end still wins if further.
                end(std::max(m_end, at + std::uint64_t{r.u32(0)}));
                break;
        }
    }

private:
    enum class Next { Dos, Coff, Tables, Strings };

    void tables(const LeReader& r) {
        const std::uint16_t magic = r.u16(0);
        // Only the PE32 and PE32+ optional header magics are accepted; the data directories start
        // 16 bytes later in PE32+.
        if (magic != 0x10B && magic != 0x20B) {
            fail();
            return;
        }
        const bool plus = magic == 0x20B;
        std::uint64_t furthest = r.u32(60);  // size of the headers
        const std::size_t directories = plus ? 112 : 96;
        // The certificate table is directory entry 4 (8 bytes each, at +32), so more than four
        // entries must exist and the entry must lie inside the optional header.
        const std::uint32_t directoryCount = r.u32(plus ? 108 : 92);
        if (directoryCount > 4 && r.fits(directories + 40, 0) && directories + 40 <= m_optional) {
            const std::uint64_t certAt = r.u32(directories + 32);
            const std::uint64_t certBytes = r.u32(directories + 36);
            if (certAt != 0 && certBytes != 0) {
                // Unlike other directories, this address is a file offset, so it adds directly to
                // the end.
                furthest = std::max(furthest, certAt + certBytes);
            }
        }
        for (std::size_t i = 0; i < m_sections; ++i) {
            // Each 40-byte section header gives its raw data size at +16 and file offset at +20;
            // with a 240-byte optional header, section 2 reads offsets 336 and 340.
            const std::size_t s = m_optional + 40 * i;
            const std::uint64_t rawBytes = r.u32(s + 16);
            const std::uint64_t rawAt = r.u32(s + 20);
            if (rawBytes != 0 && rawAt != 0) {
                furthest = std::max(furthest, rawAt + rawBytes);
            }
        }
        // Every read above is checked only here, so a short field fails once rather than per read.
        if (!r.ok()) {
            fail();
            return;
        }
        m_end = furthest;
        if (m_symbolsAt == 0) {
            end(m_end);
            return;
        }
        // The string table follows the symbols (18 bytes each) and starts with its own size.
        const std::uint64_t stringsAt = std::uint64_t{m_symbolsAt} + 18ull * m_symbols;
        // With symbolsAt 1000 and 10 symbols the strings begin at 1180; anything before the end of
        // the section table is rejected.
        if (stringsAt < m_tablesEnd) {
            end(m_end);  // a table that cannot lie there; the sections still hold
            return;
        }
        m_next = Next::Strings;
        want(stringsAt, 4);
    }

    Next m_next = Next::Dos;
    std::uint16_t m_sections = 0;
    std::uint16_t m_optional = 0;
    std::uint32_t m_symbolsAt = 0;
    std::uint32_t m_symbols = 0;
    std::uint64_t m_tablesEnd = 0;
    std::uint64_t m_end = 0;
};

constexpr std::size_t kMaxProgramHeaderBytes = 1u << 16;

// ELF executables, libraries and objects: the furthest of the section header table (normally
// last in the file) and the file data of every program segment.
class ElfEnd final : public FieldWalker {
public:
    // 52 bytes is the whole 32-bit ELF header; 64-bit files need twelve more.
    ElfEnd() { want(0, 52); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        switch (m_next) {
            case Next::Ident: {
                const LeReader r(field);
                const std::uint8_t elfClass = r.u8(4);
                const std::uint8_t data = r.u8(5);
                if (!r.hasText(0,
                               "\x7F"
                               "ELF") ||
                    elfClass < 1 || elfClass > 2 || data < 1 || data > 2 || r.u8(6) != 1) {
                    fail();
                    return;
                }
                m_wide = elfClass == 2;
                m_little = data == 1;
                // Kept so the 64-bit case can append the remaining 12 bytes and parse all 64
                // together.
                m_header.assign(field.begin(), field.end());
                if (m_wide) {
                    m_next = Next::WideRest;
                    want(at + field.size(), 12);
                } else {
                    header();
                }
                break;
            }
            case Next::WideRest:
                m_header.insert(m_header.end(), field.begin(), field.end());
                header();
                break;
            case Next::Segments: {
                const EndianReader r(field, m_little);
                for (std::size_t i = 0; i < m_count; ++i) {
                    const std::size_t p = i * m_entryBytes;
                    // Program header fields: p_offset at +4 or +8, p_filesz at +16 or +32; both
                    // under 2^62 so their sum cannot overflow.
                    const std::uint64_t offset = m_wide ? r.u64(p + 8) : r.u32(p + 4);
                    const std::uint64_t bytes = m_wide ? r.u64(p + 32) : r.u32(p + 16);
                    if (bytes != 0 && offset < (1ull << 62) && bytes < (1ull << 62)) {
                        m_end = std::max(m_end, offset + bytes);
                    }
                }
                finish();
                break;
            }
        }
    }

private:
    enum class Next { Ident, WideRest, Segments };

    void header() {
        const EndianReader r(m_header, m_little);
        // Program and section table offsets, then entry sizes and counts, sit at different offsets
        // in the 32- and 64-bit headers.
        const std::uint64_t programAt = m_wide ? r.u64(32) : r.u32(28);
        const std::uint64_t sectionsAt = m_wide ? r.u64(40) : r.u32(32);
        const std::size_t base = m_wide ? 54 : 42;
        const std::uint16_t programEntry = r.u16(base);
        const std::uint16_t programCount = r.u16(base + 2);
        const std::uint16_t sectionEntry = r.u16(base + 4);
        const std::uint16_t sectionCount = r.u16(base + 6);
        const std::size_t headerBytes = m_wide ? 64 : 52;
        if (sectionsAt != 0) {
            // A count of zero with a table means the count is kept elsewhere (over 65,279).
            if (sectionCount == 0 || sectionEntry < (m_wide ? 64 : 40) ||
                sectionsAt > (1ull << 62)) {
                fail();
                return;
            }
            // Section table end: 0x5000 + 30 entries of 64 bytes gives 0x5780.
            m_end = sectionsAt + std::uint64_t{sectionCount} * sectionEntry;
        }
        // Seeding the end with the header size lets finish() fail when no table or segment reaches
        // beyond the header.
        m_end = std::max<std::uint64_t>(m_end, headerBytes);
        if (programCount == 0 || programAt == 0) {
            finish();
            return;
        }
        // At most 65,535 entries are possible, so the size cap stops a large count or entry size
        // from asking for a big field.
        const std::size_t table = std::size_t{programCount} * programEntry;
        if (programEntry < (m_wide ? 56 : 32) || programAt < headerBytes ||
            table > kMaxProgramHeaderBytes) {
            fail();
            return;
        }
        m_count = programCount;
        m_entryBytes = programEntry;
        m_next = Next::Segments;
        want(programAt, table);
    }

    void finish() {
        // An end no further than the header itself means nothing in the file was located.
        if (m_end <= (m_wide ? 64u : 52u)) {
            fail();
        } else {
            end(m_end);
        }
    }

    Next m_next = Next::Ident;
    bool m_wide = false;
    bool m_little = true;
    std::vector<std::byte> m_header;  // the 52 or 64 bytes of the file header
    std::size_t m_count = 0;
    std::size_t m_entryBytes = 0;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakePeEnd() {
    return std::make_unique<PeEnd>();
}

std::unique_ptr<FormatEnd> MakeElfEnd() {
    return std::make_unique<ElfEnd>();
}

}  // namespace engine::carving::formats

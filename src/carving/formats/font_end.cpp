#include <algorithm>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::uint16_t kMaxTables = 256;

// TrueType and OpenType fonts: the table directory; the file ends with the furthest table,
// padded to four bytes as fonts store their tables.
class FontEnd final : public FieldWalker {
public:
    FontEnd() { want(0, 12); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (m_tables == 0) {
            const std::uint32_t version = r.u32(0);
            m_tables = r.u16(4);
            if ((version != 0x0001'0000u && version != 0x4F54'544Fu && version != 0x7472'7565u) ||
                m_tables == 0 || m_tables > kMaxTables) {
                fail();
                return;
            }
            want(12, std::size_t{16} * m_tables);
            return;
        }
        const std::uint64_t directoryEnd = 12 + std::uint64_t{16} * m_tables;
        std::uint64_t furthest = 0;
        for (std::size_t i = 0; i < m_tables; ++i) {
            const std::uint64_t at = r.u32(16 * i + 8);
            const std::uint64_t bytes = r.u32(16 * i + 12);
            if (at < directoryEnd) {
                fail();
                return;
            }
            furthest = std::max(furthest, (at + bytes + 3) / 4 * 4);
        }
        end(furthest);
    }

private:
    std::size_t m_tables = 0;
};

// Windows event logs: a 4 KiB file header and as many 64 KiB chunks as it counts.
class EvtxEnd final : public FieldWalker {
public:
    EvtxEnd() { want(0, 128); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        const std::uint16_t chunks = r.u16(42);
        if (!r.hasText(0, std::string_view("ElfFile\0", 8)) || r.u32(32) != 128 || r.u16(38) != 3 ||
            r.u16(40) != 4096 || chunks == 0) {
            fail();
            return;
        }
        end(4096 + std::uint64_t{chunks} * 65536);
    }
};

// Encapsulated PostScript with a preview: its binary header gives the PostScript, metafile and
// TIFF sections' offsets and lengths; the file ends with the furthest.
class EpsEnd final : public FieldWalker {
public:
    EpsEnd() { want(0, 30); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        if (!r.hasText(0, "\xC5\xD0\xD3\xC6") || r.u32(4) < 30 || r.u32(8) == 0) {
            fail();
            return;
        }
        std::uint64_t furthest = 0;
        for (const std::size_t at : {4, 12, 20}) {
            const std::uint64_t offset = r.u32(at);
            const std::uint64_t bytes = r.u32(at + 4);
            if (bytes != 0) {
                if (offset < 30) {
                    fail();
                    return;
                }
                furthest = std::max(furthest, offset + bytes);
            }
        }
        end(furthest);
    }
};

}  // namespace

std::unique_ptr<FormatEnd> MakeFontEnd() {
    return std::make_unique<FontEnd>();
}

std::unique_ptr<FormatEnd> MakeEvtxEnd() {
    return std::make_unique<EvtxEnd>();
}

std::unique_ptr<FormatEnd> MakeEpsEnd() {
    return std::make_unique<EpsEnd>();
}

}  // namespace engine::carving::formats

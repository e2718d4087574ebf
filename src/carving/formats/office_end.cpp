#include <algorithm>
#include <vector>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::uint32_t kFreeSector = 0xFFFF'FFFFu;
constexpr std::size_t kHeaderFatEntries = 109;

// OLE2 compound files (DOC, XLS, PPT, MSG): the allocation table's sectors are listed in the
// header; the highest sector any of their entries marks as used is the file's last. A table
// longer than the header's list (its continuation sectors chained elsewhere) is not followed:
// such a file keeps its untrimmed length.
class Ole2End final : public FieldWalker {
public:
    Ole2End() { want(0, 512); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        if (m_sectorBytes == 0) {
            header(field);
            return;
        }
        const LeReader r(field);
        const std::size_t entries = field.size() / 4;
        for (std::size_t i = entries; i-- > 0;) {
            if (r.u32(i * 4) != kFreeSector) {
                m_highest = std::max(m_highest, m_fat[m_next] * entries + i);
                m_used = true;
                break;
            }
        }
        (void)at;
        nextFatSector();
    }

private:
    void header(std::span<const std::byte> field) {
        const LeReader r(field);
        const std::uint16_t major = r.u16(26);
        const std::uint16_t shift = r.u16(30);
        const std::uint32_t fatSectors = r.u32(44);
        if (!r.hasText(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") || r.u16(28) != 0xFFFE ||
            !((major == 3 && shift == 9) || (major == 4 && shift == 12)) || fatSectors == 0 ||
            fatSectors > kHeaderFatEntries) {
            fail();
            return;
        }
        m_sectorBytes = std::uint64_t{1} << shift;
        for (std::size_t i = 0; i < fatSectors; ++i) {
            const std::uint32_t sector = r.u32(76 + 4 * i);
            if (sector >= 0xFFFF'FFFAu) {
                fail();
                return;
            }
            m_fat.push_back(sector);
        }
        std::sort(m_fat.begin(), m_fat.end());
        if (std::adjacent_find(m_fat.begin(), m_fat.end()) != m_fat.end()) {
            fail();
            return;
        }
        m_next = 0;
        want((m_fat[0] + 1) * m_sectorBytes, static_cast<std::size_t>(m_sectorBytes));
    }

    void nextFatSector() {
        if (++m_next < m_fat.size()) {
            want((m_fat[m_next] + 1) * m_sectorBytes, static_cast<std::size_t>(m_sectorBytes));
        } else if (!m_used) {
            fail();
        } else {
            // Sector n lies after the header, which takes one sector's room.
            end((m_highest + 2) * m_sectorBytes);
        }
    }

    std::uint64_t m_sectorBytes = 0;
    std::vector<std::uint64_t> m_fat;  // at most 109 sector numbers, in file order
    std::size_t m_next = 0;
    std::uint64_t m_highest = 0;
    bool m_used = false;
};

// Outlook personal folders: the header's root record states the file's end (32-bit in the
// ANSI layout, 64-bit in the Unicode one).
class PstEnd final : public FieldWalker {
public:
    PstEnd() { want(0, 192); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        const std::uint16_t version = r.u16(10);
        if (!r.hasText(0, "!BDN") || r.u16(8) != 0x4D53) {
            fail();
            return;
        }
        std::uint64_t length = 0;
        if (version == 14 || version == 15) {
            length = r.u32(168);
        } else if (version >= 23) {
            length = r.u64(184);
        }
        if (length < 512 || length > (1ull << 50)) {
            fail();
        } else {
            end(length);
        }
    }
};

}  // namespace

std::unique_ptr<FormatEnd> MakeOle2End() {
    return std::make_unique<Ole2End>();
}

std::unique_ptr<FormatEnd> MakePstEnd() {
    return std::make_unique<PstEnd>();
}

}  // namespace engine::carving::formats

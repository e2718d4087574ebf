#include <algorithm>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kRafHeader = 0x6C;
constexpr std::size_t kRafOffsets = 0x54;  // JPEG, CFA header, CFA: offset and length each

// Fujifilm raws: the header gives the offset and length of the preview JPEG, the CFA header
// and the CFA data; the file ends with the furthest.
class RafEnd final : public FieldWalker {
public:
    RafEnd() { want(0, kRafHeader); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (!LeReader(field).hasText(0, "FUJIFILMCCD-RAW ")) {
            fail();
            return;
        }
        std::uint64_t furthest = 0;
        for (std::size_t part = 0; part < 3; ++part) {
            const std::uint64_t at = r.u32(kRafOffsets + 8 * part);
            const std::uint64_t bytes = r.u32(kRafOffsets + 8 * part + 4);
            if (bytes != 0 && at < kRafHeader) {
                fail();
                return;
            }
            furthest = std::max(furthest, at + bytes);
        }
        // The preview is always there; a file of nothing but the header is no file.
        if (r.u32(kRafOffsets + 4) == 0) {
            fail();
        } else {
            end(furthest);
        }
    }
};

constexpr std::size_t kMrwBlock = 8;  // "\0" + three letters, then a big-endian length
constexpr std::uint32_t kMaxMrwBlocks = 64;
constexpr std::uint8_t kMrwPacked = 0x59;    // 12 bits a pixel
constexpr std::uint8_t kMrwUnpacked = 0x52;  // 16 bits a pixel

// Minolta raws: the "MRM" block holds the others (PRD states the sensor's size and how its
// pixels are stored); the raw data follows it, as many bytes as the PRD block makes.
class MrwEnd final : public FieldWalker {
public:
    MrwEnd() { want(0, kMrwBlock); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        const LeReader text(field);
        if (at == 0) {
            m_dataAt = kMrwBlock + std::uint64_t{r.u32(4)};
            if (!text.hasText(0, std::string_view("\0MRM", 4))) {
                fail();
            } else {
                want(kMrwBlock, kMrwBlock + 20);
            }
            return;
        }
        if (r.u8(0) != 0 || ++m_blocks > kMaxMrwBlocks) {
            fail();
            return;
        }
        const std::uint64_t next = at + kMrwBlock + r.u32(4);
        if (!text.hasText(1, "PRD")) {
            // Another block first (TTW, WBG, RIF): skipped by its length, inside the MRM block.
            if (next + kMrwBlock + 20 > m_dataAt) {
                fail();
            } else {
                want(next, kMrwBlock + 20);
            }
            return;
        }
        // After the 8-byte version: sensor height and width, image height and width, the
        // data size and pixel size in bits, the storage method.
        const std::uint64_t height = r.u16(kMrwBlock + 8);
        const std::uint64_t width = r.u16(kMrwBlock + 10);
        const std::uint8_t storage = r.u8(kMrwBlock + 18);
        if (height == 0 || width == 0 || next > m_dataAt ||
            (storage != kMrwPacked && storage != kMrwUnpacked)) {
            fail();
            return;
        }
        const std::uint64_t pixels = height * width;
        end(m_dataAt + (storage == kMrwPacked ? pixels * 3 / 2 : pixels * 2));
    }

private:
    std::uint64_t m_dataAt = 0;
    std::uint32_t m_blocks = 0;
};

constexpr std::size_t kPcxHeader = 128;
constexpr std::uint8_t kPcxPaletteMark = 0x0C;
constexpr std::uint64_t kPcxPalette = 1 + 768;

// PCX: the header gives the rows and the bytes of each row's planes; the run-length data is
// decoded (counted, not kept) until the image is whole. A 256-colour image may carry its
// palette after it, behind the mark 0x0C.
class PcxEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        for (std::size_t i = 0; i < bytes.size() && m_state != State::Ended; ++i, ++m_pos) {
            const std::uint8_t b = U8(bytes[i]);
            switch (m_state) {
                case State::Header:
                    m_head[m_pos] = static_cast<std::byte>(b);
                    if (m_pos + 1 == kPcxHeader && !header()) {
                        return std::nullopt;
                    }
                    break;
                case State::Count:
                    if (b >= 0xC0) {
                        m_run = b & 0x3F;
                        m_state = State::RunByte;
                    } else {
                        decoded(1);
                    }
                    break;
                case State::RunByte:
                    m_state = State::Count;
                    decoded(m_run);
                    break;
                case State::Palette:
                    m_end = b == kPcxPaletteMark ? m_pos + kPcxPalette : m_pos;
                    m_state = State::Ended;
                    break;
                case State::Failed:
                    return std::nullopt;
                case State::Ended:
                    break;
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        // A 256-colour image that ends with the data: no palette.
        if (m_state == State::Palette && m_pos == total) {
            return total;
        }
        return std::nullopt;
    }

private:
    enum class State { Header, Count, RunByte, Palette, Ended, Failed };

    bool header() {
        const LeReader r(m_head);
        const std::uint8_t bits = r.u8(3);
        const std::uint8_t planes = r.u8(65);
        const std::uint64_t width = std::uint64_t{r.u16(8)} - r.u16(4) + 1;
        const std::uint64_t rows = std::uint64_t{r.u16(10)} - r.u16(6) + 1;
        const std::uint64_t rowBytes = r.u16(66);
        if (r.u8(0) != 0x0A || r.u8(2) != 1 || r.u16(8) < r.u16(4) || r.u16(10) < r.u16(6) ||
            planes == 0 || planes > 4 || (bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
            rowBytes * 8 < width * bits) {
            m_state = State::Failed;
            return false;
        }
        m_left = rows * planes * rowBytes;
        m_palette = bits == 8 && planes == 1 && r.u8(1) == 5;
        m_state = State::Count;
        return true;
    }

    // Runs may cross row ends (many writers do so); only the total counts.
    void decoded(std::uint64_t count) {
        if (count >= m_left) {
            m_left = 0;
            if (m_palette) {
                m_state = State::Palette;
            } else {
                m_end = m_pos + 1;
                m_state = State::Ended;
            }
        } else {
            m_left -= count;
        }
    }

    State m_state = State::Header;
    std::array<std::byte, kPcxHeader> m_head{};
    std::uint64_t m_pos = 0;  // file offset of the byte being read
    std::uint64_t m_left = 0;
    std::uint64_t m_end = 0;
    std::uint8_t m_run = 0;
    bool m_palette = false;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeRafEnd() {
    return std::make_unique<RafEnd>();
}

std::unique_ptr<FormatEnd> MakeMrwEnd() {
    return std::make_unique<MrwEnd>();
}

std::unique_ptr<FormatEnd> MakePcxEnd() {
    return std::make_unique<PcxEnd>();
}

}  // namespace engine::carving::formats

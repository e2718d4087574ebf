#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// PNG: the signature, then chunks of length, type, data and CRC up to the IEND chunk. The
// walk finds the end without looking at chunk data; the CRCs are checked alongside it over
// every byte, so a picture damaged inside a chunk is told apart from a whole one.
class PngEnd final : public FieldWalker {
public:
    PngEnd() { want(8, 8); }

    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        checkCrcs(bytes);
        return FieldWalker::feed(bytes);
    }

    bool damaged() const override { return m_badCrc || FieldWalker::damaged(); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const std::uint32_t length = BeReader(field).u32(0);
        if (length > 0x7fffffffu) {
            fail();
            return;
        }
        const std::uint64_t next = at + 12 + length;
        if (std::memcmp(field.data() + 4, "IEND", 4) == 0) {
            end(next);
        } else {
            want(next, 8);
        }
    }

private:
    enum class Part : std::uint8_t { Signature, Header, Data, Crc, Done };

    // Follows the chunks byte by byte: the CRC covers the type and the data.
    void checkCrcs(std::span<const std::byte> bytes) {
        std::size_t i = 0;
        while (i < bytes.size() && m_part != Part::Done) {
            if (m_part == Part::Data) {
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_left, bytes.size() - i));
                m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(bytes.data() + i),
                              static_cast<uInt>(take));
                m_left -= take;
                i += take;
                if (m_left == 0) {
                    m_part = Part::Crc;
                }
                continue;
            }
            m_field[m_fill++] = bytes[i++];
            const std::size_t need = m_part == Part::Header ? 8 : m_part == Part::Crc ? 4 : 8;
            if (m_fill < need) {
                continue;
            }
            m_fill = 0;
            const BeReader field{std::span<const std::byte>(m_field).first(need)};
            if (m_part == Part::Signature) {
                m_part = Part::Header;
            } else if (m_part == Part::Header) {
                m_left = field.u32(0);
                if (m_left > 0x7fffffffu) {
                    m_part = Part::Done;  // the walk fails on it
                    continue;
                }
                m_lastChunk = std::memcmp(m_field.data() + 4, "IEND", 4) == 0;
                m_crc = crc32(0, reinterpret_cast<const Bytef*>(m_field.data() + 4), 4);
                m_part = m_left == 0 ? Part::Crc : Part::Data;
            } else {
                if (field.u32(0) != m_crc) {
                    m_badCrc = true;
                }
                m_part = m_lastChunk ? Part::Done : Part::Header;
            }
        }
    }

    Part m_part = Part::Signature;
    std::array<std::byte, 8> m_field{};
    std::size_t m_fill = 0;
    std::uint64_t m_left = 0;
    uLong m_crc = 0;
    bool m_lastChunk = false;
    bool m_badCrc = false;
};

}  // namespace

std::unique_ptr<FormatEnd> MakePngEnd() {
    return std::make_unique<PngEnd>();
}

}  // namespace engine::carving::formats

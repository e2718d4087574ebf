#include <array>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// ZIP (and the formats built on it): the end-of-central-directory record whose directory ends
// right before it. A ZIP stored inside the file has its own record, but its directory offset
// counts from the inner archive's start, so it does not pass that test.
class ZipEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        static constexpr std::array<std::uint8_t, 4> kSignature{0x50, 0x4B, 0x05, 0x06};
        for (const std::byte b : bytes) {
            const std::uint8_t c = U8(b);
            const std::uint64_t pos = m_seen++;
            if (m_ended) {
                break;
            }
            if (m_recordAt != 0) {
                m_record[m_recordFill++] = b;
                if (m_recordFill < m_record.size()) {
                    continue;
                }
                // Fields counted from the signature's end: directory size at 8, its offset
                // at 12, comment length at 16.
                const LeReader record(m_record);
                const std::uint64_t dirSize = record.u32(8);
                const std::uint64_t dirOffset = record.u32(12);
                const std::uint64_t at = m_recordAt;
                m_recordAt = 0;
                m_recordFill = 0;
                if (dirOffset == 0xFFFFFFFFu || dirOffset + dirSize == at) {
                    m_end = at + 22 + record.u16(16);
                    m_ended = true;
                }
                continue;
            }
            if (c == kSignature[m_matched]) {
                if (++m_matched == kSignature.size()) {
                    m_recordAt = pos - 3;
                    m_matched = 0;
                }
            } else {
                m_matched = c == kSignature[0] ? 1 : 0;
            }
        }
        if (m_ended) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    std::uint64_t m_seen = 0;
    std::size_t m_matched = 0;
    std::uint64_t m_recordAt = 0;  // 0: no record being read (a record never starts at 0)
    std::array<std::byte, 18> m_record{};
    std::size_t m_recordFill = 0;
    bool m_ended = false;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeZipEnd() {
    return std::make_unique<ZipEnd>();
}

}  // namespace engine::carving::formats

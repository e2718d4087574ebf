#include <algorithm>
#include <array>
#include <vector>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// ZIP (and the formats built on it): the end-of-central-directory record whose directory ends
// right before it. A ZIP stored inside the file has its own record, but its directory offset
// counts from the inner archive's start, so it does not pass that test. The directory is checked
// too: its entries must begin at the offset the record gives and be as many as it counts.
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
            m_window = (m_window << 8) | c;
            if (m_window == kCentralHeader && pos >= 3) {
                if (m_centralHeaders.size() < kMaxCentralHeaders) {
                    m_centralHeaders.push_back(pos - 3);
                } else {
                    m_tooManyHeaders = true;
                }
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
                    if (dirOffset != 0xFFFFFFFFu) {
                        checkDirectory(dirOffset, at, record.u16(6));
                    }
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

    bool damaged() const override { return m_badDirectory; }

private:
    static constexpr std::uint32_t kCentralHeader = 0x504B0102;  // "PK\1\2" as read in order
    // Beyond this many entries the directory is left unchecked: memory stays small.
    static constexpr std::size_t kMaxCentralHeaders = 1 << 20;

    void checkDirectory(std::uint64_t from, std::uint64_t to, std::uint16_t entries) {
        if (m_tooManyHeaders) {
            return;
        }
        const auto first = std::lower_bound(m_centralHeaders.begin(), m_centralHeaders.end(), from);
        const auto last = std::lower_bound(first, m_centralHeaders.end(), to);
        const auto found = static_cast<std::uint64_t>(last - first);
        if (entries > 0 && (first == last || *first != from)) {
            m_badDirectory = true;  // the directory does not begin where the record says
        } else if (entries != 0xFFFF && found != entries) {
            m_badDirectory = true;  // entries missing from it, or more than counted
        }
    }

    std::uint64_t m_seen = 0;
    std::uint32_t m_window = 0;
    std::vector<std::uint64_t> m_centralHeaders;
    bool m_tooManyHeaders = false;
    bool m_badDirectory = false;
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

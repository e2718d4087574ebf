#include <array>
#include <set>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kPageHeader = 27;
constexpr std::size_t kCrcAt = 22;
constexpr std::uint8_t kBeginsStream = 0x02;
constexpr std::uint8_t kEndsStream = 0x04;
// Streams of one file (a video and its sound, say); more is not a file's structure.
constexpr std::size_t kMaxStreams = 64;

// The page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting from 0.
class OggCrc {
public:
    OggCrc() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) {
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            }
            m_table[i] = c;
        }
    }
    std::uint32_t add(std::uint32_t crc, std::span<const std::byte> bytes) const {
        for (const std::byte b : bytes) {
            crc = (crc << 8) ^ m_table[(crc >> 24) ^ U8(b)];
        }
        return crc;
    }

private:
    std::array<std::uint32_t, 256> m_table{};
};

const OggCrc& Crc() {
    static const OggCrc crc;
    return crc;
}

// OGG (Vorbis, Opus, FLAC, Theora): pages of a header, a lacing table and the segments it
// sizes, each page with its checksum. The file ends with the page that ends the last of its
// streams (each stream begins with a page flagged so, and ends with one flagged so).
class OggEnd final : public FieldWalker {
public:
    OggEnd() { want(0, kPageHeader); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        switch (m_step) {
            case Step::Header:
                pageHeader(at, field);
                break;
            case Step::Lacing: {
                m_crc = Crc().add(m_crc, field);
                std::uint64_t body = 0;
                for (const std::byte b : field) {
                    body += U8(b);
                }
                body > 0 ? bodyAt(at + field.size(), body) : pageDone(at + field.size());
                break;
            }
            case Step::Body:
                m_crc = Crc().add(m_crc, field);
                pageDone(at + field.size());
                break;
        }
    }

private:
    enum class Step { Header, Lacing, Body };

    void pageHeader(std::uint64_t at, std::span<const std::byte> field) {
        const LeReader r(field);
        const std::uint8_t flags = r.u8(5);
        if (!r.hasText(0, "OggS") || r.u8(4) != 0 || (flags & ~0x07u) != 0) {
            fail();
            return;
        }
        const std::uint32_t serial = r.u32(14);
        const bool known = m_streams.contains(serial);
        if ((flags & kBeginsStream) != 0) {
            // A new stream once every earlier one has ended is the next file (chained OGG
            // files are stored one by one).
            if (known || (m_pages > 0 && m_streams.size() == m_ended.size())) {
                fail();
                return;
            }
            if (m_streams.size() >= kMaxStreams) {
                fail();
                return;
            }
            m_streams.insert(serial);
        } else if (!known || m_ended.contains(serial)) {
            fail();
            return;
        }
        m_serial = serial;
        m_lastPage = (flags & kEndsStream) != 0;
        m_stated = r.u32(kCrcAt);
        std::array<std::byte, kPageHeader> zeroed{};
        std::copy(field.begin(), field.end(), zeroed.begin());
        std::fill_n(zeroed.begin() + kCrcAt, 4, std::byte{0});
        m_crc = Crc().add(0, zeroed);
        const std::uint8_t segments = r.u8(26);
        if (segments == 0) {
            pageDone(at + kPageHeader);
            return;
        }
        m_step = Step::Lacing;
        want(at + kPageHeader, segments);
    }

    void bodyAt(std::uint64_t at, std::uint64_t bytes) {
        m_step = Step::Body;
        want(at, static_cast<std::size_t>(bytes));  // at most 255 x 255 bytes
    }

    void pageDone(std::uint64_t next) {
        if (m_crc != m_stated) {
            fail();
            return;
        }
        ++m_pages;
        if (m_lastPage) {
            m_ended.insert(m_serial);
            if (m_ended.size() == m_streams.size()) {
                end(next);
                return;
            }
        }
        m_step = Step::Header;
        want(next, kPageHeader);
    }

    Step m_step = Step::Header;
    std::set<std::uint32_t> m_streams;
    std::set<std::uint32_t> m_ended;
    std::uint32_t m_serial = 0;
    std::uint32_t m_stated = 0;
    std::uint32_t m_crc = 0;
    std::uint64_t m_pages = 0;
    bool m_lastPage = false;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeOggEnd() {
    return std::make_unique<OggEnd>();
}

}  // namespace engine::carving::formats

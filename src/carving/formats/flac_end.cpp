#include <algorithm>
#include <array>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kMagic = 4;
constexpr std::size_t kBlockHeader = 4;
constexpr std::size_t kStreamInfo = 34;
constexpr std::size_t kMaxFrameHeader = 16;
// Bytes looked at beyond the cursor: a whole frame header, or a metadata block header with the
// start of the stream info after it.
constexpr std::size_t kLookahead = 24;
constexpr std::uint32_t kMaxMetadataBlocks = 4096;
constexpr std::uint64_t kLargestFrame = (1u << 24) - 1;  // what a 24-bit frame size can state

struct Crcs {
    std::array<std::uint8_t, 256> crc8{};
    std::array<std::uint16_t, 256> crc16{};
    Crcs() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c8 = i;
            std::uint32_t c16 = i << 8;
            for (int k = 0; k < 8; ++k) {
                c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
                c16 = (c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1;
            }
            crc8[i] = static_cast<std::uint8_t>(c8);
            crc16[i] = static_cast<std::uint16_t>(c16);
        }
    }
};

const Crcs& Tables() {
    static const Crcs tables;
    return tables;
}

struct FrameHeader {
    std::size_t length = 0;  // 0: not a frame header
    std::uint64_t number = 0;
    bool variable = false;  // `number` counts samples, not frames
    std::uint32_t samples = 0;
};

// The frame header in `h` (as many bytes as are at hand, up to 16), checked with its CRC-8.
FrameHeader ParseFrameHeader(std::span<const std::byte> h) {
    const BeReader r(h);
    FrameHeader f;
    if (!r.fits(0, 6) || r.u8(0) != 0xFF || (r.u8(1) & 0xFE) != 0xF8) {
        return f;
    }
    const std::uint8_t sizeCode = r.u8(2) >> 4;
    const std::uint8_t rateCode = r.u8(2) & 0x0F;
    const std::uint8_t channels = r.u8(3) >> 4;
    const std::uint8_t depth = (r.u8(3) >> 1) & 0x07;
    if (sizeCode == 0 || rateCode == 15 || channels > 10 || depth == 3 || (r.u8(3) & 1) != 0) {
        return f;
    }
    // The frame or sample number, coded as in UTF-8 (up to 7 bytes, 36 bits).
    const std::uint8_t lead = r.u8(4);
    std::size_t count = 0;
    while (count < 8 && (lead & (0x80u >> count)) != 0) {
        ++count;
    }
    if (count == 1 || count > 7) {
        return f;
    }
    std::size_t pos = 5;
    std::uint64_t number = count == 0 ? lead : (lead & (0x7Fu >> count));
    for (std::size_t i = 1; i < count; ++i, ++pos) {
        const std::uint8_t b = r.u8(pos);
        if ((b & 0xC0) != 0x80) {
            return f;
        }
        number = number << 6 | (b & 0x3F);
    }
    std::uint32_t samples = 0;
    if (sizeCode == 1) {
        samples = 192;
    } else if (sizeCode <= 5) {
        samples = 576u << (sizeCode - 2);
    } else if (sizeCode == 6) {
        samples = r.u8(pos) + 1u;
        pos += 1;
    } else if (sizeCode == 7) {
        samples = r.u16(pos) + 1u;
        pos += 2;
    } else {
        samples = 256u << (sizeCode - 8);
    }
    pos += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (!r.fits(pos, 1) || !r.ok()) {
        return f;
    }
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        crc = Tables().crc8[crc ^ r.u8(i)];
    }
    if (crc != r.u8(pos)) {
        return f;
    }
    f.length = pos + 1;
    f.number = number;
    f.variable = (r.u8(1) & 1) != 0;
    f.samples = samples;
    return f;
}

// FLAC: "fLaC", metadata blocks (the stream info first, stating the stream's sample count and
// its frame sizes), then audio frames. Frames state no length: a frame ends where the CRC-16 of
// its bytes comes out right and the next frame's header (CRC-8 and number) follows, and the
// last one where the frames hold all the samples the stream info counts. Streams that leave
// the sample count unset keep their untrimmed length.
class FlacEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        m_bytes = bytes;
        m_bytesAt = m_seen;
        m_seen += bytes.size();
        run(kLookahead);
        // Keep what the cursor has not passed for the next call.
        std::array<std::byte, kLookahead> keep{};
        const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(
            m_state == State::Frames || m_state == State::Metadata ? m_seen - m_cursor : 0,
            kLookahead));
        for (std::size_t i = 0; i < left; ++i) {
            keep[i] = byteAt(m_seen - left + i);
        }
        m_carry = keep;
        m_carryLength = left;
        m_bytes = {};
        m_bytesAt = m_seen;
        return m_state == State::Ended ? std::optional(m_end) : std::nullopt;
    }

    std::optional<std::uint64_t> atEnd(std::uint64_t) override {
        run(0);
        return m_state == State::Ended ? std::optional(m_end) : std::nullopt;
    }

private:
    enum class State { Metadata, Frames, Ended, Failed };

    std::byte byteAt(std::uint64_t at) const {
        const std::uint64_t carryAt = m_bytesAt - m_carryLength;
        return at < m_bytesAt ? m_carry[static_cast<std::size_t>(at - carryAt)]
                              : m_bytes[static_cast<std::size_t>(at - m_bytesAt)];
    }

    // Up to `count` bytes from `at`, as many as have been seen.
    std::span<const std::byte> peek(std::uint64_t at, std::size_t count) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_seen - at));
        for (std::size_t i = 0; i < n; ++i) {
            m_peek[i] = byteAt(at + i);
        }
        return std::span<const std::byte>(m_peek).first(n);
    }

    void run(std::size_t lookahead) {
        while ((m_state == State::Metadata || m_state == State::Frames) &&
               m_cursor + lookahead < m_seen) {
            if (m_state == State::Metadata) {
                metadata(lookahead);
            } else {
                frameByte();
            }
        }
    }

    void fail() { m_state = State::Failed; }

    void metadata(std::size_t lookahead) {
        if (m_skipTo > m_cursor) {
            m_cursor = std::min(m_skipTo, m_seen - lookahead);
            return;
        }
        if (m_cursor == 0) {
            if (!LeReader(peek(0, kMagic)).hasText(0, "fLaC")) {
                fail();
                return;
            }
            m_cursor = kMagic;
            return;
        }
        if (m_lastBlock) {
            m_state = State::Frames;
            m_frameAt = m_cursor;
            startFrame();
            return;
        }
        const auto head = peek(m_cursor, kBlockHeader + 18);
        const BeReader r(head);
        const std::uint8_t type = r.u8(0) & 0x7F;
        const std::uint32_t length = static_cast<std::uint32_t>(r.uint(1, 3));
        const bool first = m_cursor == kMagic;
        if (!r.ok() || type == 127 || first != (type == 0) || ++m_blocks > kMaxMetadataBlocks) {
            fail();
            return;
        }
        if (first) {
            if (length != kStreamInfo || !r.fits(kBlockHeader, 18)) {
                fail();
                return;
            }
            m_minFrame = r.uint(kBlockHeader + 4, 3);
            m_maxFrame = r.uint(kBlockHeader + 7, 3);
            m_total =
                (std::uint64_t{r.u8(kBlockHeader + 13)} & 0x0F) << 32 | r.u32(kBlockHeader + 14);
            if (m_total == 0) {
                fail();  // sample count not known: the frames cannot tell the last one
                return;
            }
        }
        m_lastBlock = (r.u8(0) & 0x80) != 0;
        m_skipTo = m_cursor + kBlockHeader + length;
    }

    void startFrame() {
        const FrameHeader f = ParseFrameHeader(peek(m_frameAt, kMaxFrameHeader));
        const std::uint64_t expected = f.variable ? m_samples : m_frames;
        if (f.length == 0 || f.number != expected || m_samples + f.samples > m_total) {
            // The frames stop short of the stated sample count.
            fail();
            return;
        }
        m_header = f;
        m_crc = 0;
    }

    void frameByte() {
        m_crc = static_cast<std::uint16_t>((m_crc << 8) ^
                                           Tables().crc16[(m_crc >> 8) ^ U8(byteAt(m_cursor))]);
        ++m_cursor;
        const std::uint64_t length = m_cursor - m_frameAt;
        if (length > (m_maxFrame != 0 ? m_maxFrame : kLargestFrame)) {
            fail();
            return;
        }
        // The header, at least one subframe byte, and the CRC-16.
        if (m_crc != 0 || length < m_header.length + 3 || length < m_minFrame) {
            return;
        }
        if (m_samples + m_header.samples == m_total) {
            m_end = m_cursor;
            m_state = State::Ended;
            return;
        }
        const FrameHeader next = ParseFrameHeader(peek(m_cursor, kMaxFrameHeader));
        const std::uint64_t expected = next.variable ? m_samples + m_header.samples : m_frames + 1;
        if (next.length == 0 || next.number != expected) {
            return;  // a CRC that happens to come out right inside the frame
        }
        m_samples += m_header.samples;
        ++m_frames;
        m_frameAt = m_cursor;
        startFrame();
    }

    State m_state = State::Metadata;
    std::uint64_t m_seen = 0;
    std::uint64_t m_cursor = 0;
    std::span<const std::byte> m_bytes;
    std::uint64_t m_bytesAt = 0;
    std::array<std::byte, kLookahead> m_carry{};
    std::size_t m_carryLength = 0;
    std::array<std::byte, kLookahead> m_peek{};

    std::uint64_t m_skipTo = 0;
    bool m_lastBlock = false;
    std::uint32_t m_blocks = 0;
    std::uint64_t m_minFrame = 0;
    std::uint64_t m_maxFrame = 0;
    std::uint64_t m_total = 0;

    std::uint64_t m_frameAt = 0;
    FrameHeader m_header;
    std::uint16_t m_crc = 0;
    std::uint64_t m_samples = 0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeFlacEnd() {
    return std::make_unique<FlacEnd>();
}

}  // namespace engine::carving::formats

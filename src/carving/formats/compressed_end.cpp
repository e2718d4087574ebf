#include <zlib.h>

#include <array>
#include <vector>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

std::uint32_t Crc32(std::span<const std::byte> bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// BZIP2: the stream's bits are scanned for the block and end-of-stream markers (48 bits each,
// at any bit position). Each block marker is followed by that block's CRC; the end marker by the
// combined CRC of all blocks, which must agree before the stream counts as ended, so a marker
// pattern inside compressed data does not end the file. Nothing is decompressed: the scan runs
// at the speed of a read. Streams right behind (as `cat a.bz2 b.bz2` makes) belong to the file.
class Bzip2End final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        for (const std::byte b : bytes) {
            const std::uint64_t pos = m_seen++;
            const std::uint8_t c = U8(b);
            if (m_state == State::Header) {
                static constexpr std::array<std::uint8_t, 3> kMagic{'B', 'Z', 'h'};
                const bool good = m_headerAt < 3 ? c == kMagic[m_headerAt] : (c >= '1' && c <= '9');
                if (!good) {
                    m_state = m_streams > 0 ? State::Ended : State::Failed;
                    break;
                }
                if (++m_headerAt == 4) {
                    m_state = State::Bits;
                    m_register = 0;
                    m_bitCount = 0;
                    m_combined = 0;
                    m_crcBitsLeft = 0;
                }
                continue;
            }
            if (m_state != State::Bits) {
                break;
            }
            for (int bit = 7; bit >= 0 && m_state == State::Bits; --bit) {
                const std::uint64_t value = (c >> bit) & 1u;
                m_register = (m_register << 1) | value;
                ++m_bitCount;
                if (m_crcBitsLeft > 0) {
                    m_crc = (m_crc << 1) | static_cast<std::uint32_t>(value);
                    if (--m_crcBitsLeft == 0) {
                        streamCrcRead(pos);
                    }
                    continue;
                }
                if (m_bitCount < 48) {
                    continue;
                }
                const std::uint64_t marker = m_register & 0xFFFF'FFFF'FFFFull;
                if (marker == 0x3141'5926'5359ull || marker == 0x1772'4538'5090ull) {
                    m_crcIsEnd = marker == 0x1772'4538'5090ull;
                    m_crcBitsLeft = 32;
                    m_crc = 0;
                }
            }
            if (m_state == State::Failed || m_state == State::Ended) {
                break;
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_streams > 0 && m_end <= total) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State { Header, Bits, Ended, Failed };

    void streamCrcRead(std::uint64_t pos) {
        if (!m_crcIsEnd) {
            m_combined = ((m_combined << 1) | (m_combined >> 31)) ^ m_crc;
            return;
        }
        if (m_crc != m_combined) {
            m_state = m_streams > 0 ? State::Ended : State::Failed;
            return;
        }
        // The rest of this byte is padding; a next stream begins with the byte after it.
        ++m_streams;
        m_end = pos + 1;
        m_state = State::Header;
        m_headerAt = 0;
    }

    State m_state = State::Header;
    std::uint64_t m_seen = 0;
    std::size_t m_headerAt = 0;
    std::uint64_t m_register = 0;
    std::uint64_t m_bitCount = 0;
    int m_crcBitsLeft = 0;
    bool m_crcIsEnd = false;
    std::uint32_t m_crc = 0;
    std::uint32_t m_combined = 0;
    std::uint64_t m_streams = 0;
    std::uint64_t m_end = 0;
};

// XZ: the stream footer, found as the bytes pass: "YZ" after the backward size and the stream
// flags, which must equal the header's, under the footer's CRC. The index that the backward
// size points back to must begin with its indicator byte and, when it is among the recent bytes
// kept, carry its own CRC. Padding and streams right behind belong to the file.
class XzEnd final : public FormatEnd {
public:
    XzEnd() : m_recent(kRecentBytes) {}

    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        for (const std::byte b : bytes) {
            if (m_state == State::Ended || m_state == State::Failed) {
                break;
            }
            const std::uint64_t pos = m_seen++;
            m_recent[pos % kRecentBytes] = b;
            const std::uint8_t c = U8(b);
            switch (m_state) {
                case State::Padding:
                    if (c == 0) {
                        ++m_padding;
                        break;
                    }
                    if (m_padding % 4 != 0 || c != kMagic[0]) {
                        m_state = State::Ended;
                        break;
                    }
                    m_streamAt = pos;
                    m_state = State::Header;
                    break;
                case State::Header:
                    if (pos - m_streamAt < kMagic.size()) {
                        if (c != kMagic[pos - m_streamAt]) {
                            m_state = m_streams > 0 ? State::Ended : State::Failed;
                        }
                    } else if (pos - m_streamAt == 11) {
                        headerRead();
                    }
                    break;
                case State::Body:
                    if (c == 'Z' && pos >= m_streamAt + 24 && U8(at(pos - 1)) == 'Y') {
                        footerSeen(pos - 11);
                    }
                    break;
                default:
                    break;
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_streams > 0 && m_end <= total) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State { Header, Body, Padding, Ended, Failed };
    static constexpr std::size_t kRecentBytes = 65536;
    static constexpr std::array<std::uint8_t, 6> kMagic{0xFD, '7', 'z', 'X', 'Z', 0x00};

    std::byte at(std::uint64_t pos) const { return m_recent[pos % kRecentBytes]; }

    // The `count` bytes from `from`, which must be among the recent ones.
    std::vector<std::byte> recent(std::uint64_t from, std::size_t count) const {
        std::vector<std::byte> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = at(from + i);
        }
        return out;
    }

    void headerRead() {
        const auto header = recent(m_streamAt, 12);
        const LeReader r(header);
        // Flags: a zero byte, then the check type (0 to 15) in the low bits.
        if (r.u8(6) != 0 || r.u8(7) > 0x0F || r.u32(8) != Crc32(std::span(header).subspan(6, 2))) {
            m_state = m_streams > 0 ? State::Ended : State::Failed;
            return;
        }
        m_flags = r.u16(6);
        m_state = State::Body;
    }

    void footerSeen(std::uint64_t footerAt) {
        const auto footer = recent(footerAt, 12);
        const LeReader r(footer);
        if (r.u16(8) != m_flags || r.u32(0) != Crc32(std::span(footer).subspan(4, 6))) {
            return;
        }
        const std::uint64_t indexBytes = (std::uint64_t{r.u32(4)} + 1) * 4;
        if (indexBytes + 12 > footerAt - m_streamAt) {
            return;
        }
        const std::uint64_t indexAt = footerAt - indexBytes;
        if (m_seen - indexAt <= kRecentBytes) {
            const auto index = recent(indexAt, static_cast<std::size_t>(indexBytes));
            if (index[0] != std::byte{0} || LeReader(index).u32(index.size() - 4) !=
                                                Crc32(std::span(index).first(index.size() - 4))) {
                return;
            }
        }
        ++m_streams;
        m_end = footerAt + 12;
        m_padding = 0;
        m_state = State::Padding;
    }

    State m_state = State::Header;
    std::vector<std::byte> m_recent;
    std::uint64_t m_seen = 0;
    std::uint64_t m_streamAt = 0;
    std::uint16_t m_flags = 0;
    std::uint64_t m_padding = 0;
    std::uint64_t m_streams = 0;
    std::uint64_t m_end = 0;
};

// Zstandard: frame by frame, each frame's header, then its blocks by their three-byte headers
// to the last one, then the content checksum when the frame has one. Frames and skippable
// frames right behind belong to the file.
class ZstdEnd final : public FieldWalker {
public:
    ZstdEnd() { want(0, 4); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_frames > 0 && m_lastEnd <= total) {
            return m_lastEnd;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const LeReader r(field);
        switch (m_next) {
            case Next::Magic: {
                const std::uint32_t magic = r.u32(0);
                if (magic == kFrameMagic) {
                    m_next = Next::Descriptor;
                    want(at + 4, 1);
                } else if ((magic & 0xFFFF'FFF0u) == kSkippableMagic && m_frames > 0) {
                    m_next = Next::SkippableSize;
                    want(at + 4, 4);
                } else {
                    stop();
                }
                break;
            }
            case Next::SkippableSize:
                frameEnded(at + 4 + r.u32(0));
                break;
            case Next::Descriptor: {
                const std::uint8_t fhd = r.u8(0);
                if ((fhd & 0x08) != 0) {
                    stop();  // the reserved bit
                    return;
                }
                static constexpr std::array<std::uint64_t, 4> kDictBytes{0, 1, 2, 4};
                static constexpr std::array<std::uint64_t, 4> kSizeBytes{0, 2, 4, 8};
                const bool single = (fhd & 0x20) != 0;
                std::uint64_t rest = (single ? 0 : 1) + kDictBytes[fhd & 3];
                rest += (fhd >> 6) == 0 ? (single ? 1 : 0) : kSizeBytes[fhd >> 6];
                m_checksum = (fhd & 0x04) != 0;
                blockAt(at + 1 + rest);
                break;
            }
            case Next::Block: {
                const std::uint32_t header = r.u16(0) | (std::uint32_t{r.u8(2)} << 16);
                const bool last = (header & 1) != 0;
                const std::uint32_t type = (header >> 1) & 3;
                const std::uint32_t size = header >> 3;
                if (type == 3 || size > kMaxBlock) {
                    stop();
                    return;
                }
                const std::uint64_t next = at + 3 + (type == 1 ? 1 : size);
                if (!last) {
                    blockAt(next);
                } else {
                    frameEnded(next + (m_checksum ? 4 : 0));
                }
                break;
            }
        }
    }

private:
    enum class Next { Magic, SkippableSize, Descriptor, Block };
    static constexpr std::uint32_t kFrameMagic = 0xFD2F'B528u;
    static constexpr std::uint32_t kSkippableMagic = 0x184D'2A50u;
    static constexpr std::uint32_t kMaxBlock = 128u << 10;

    void blockAt(std::uint64_t at) {
        m_next = Next::Block;
        want(at, 3);
    }
    void frameEnded(std::uint64_t at) {
        ++m_frames;
        m_lastEnd = at;
        m_next = Next::Magic;
        want(at, 4);
    }
    // What follows is not a frame: the file ends after the last whole one.
    void stop() {
        if (m_frames > 0) {
            end(m_lastEnd);
        } else {
            fail();
        }
    }

    Next m_next = Next::Magic;
    bool m_checksum = false;
    std::uint64_t m_frames = 0;
    std::uint64_t m_lastEnd = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeBzip2End() {
    return std::make_unique<Bzip2End>();
}

std::unique_ptr<FormatEnd> MakeXzEnd() {
    return std::make_unique<XzEnd>();
}

std::unique_ptr<FormatEnd> MakeZstdEnd() {
    return std::make_unique<ZstdEnd>();
}

}  // namespace engine::carving::formats

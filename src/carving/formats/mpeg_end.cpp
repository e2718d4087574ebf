#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint8_t kPackStart = 0xBA;
constexpr std::uint8_t kSystemHeader = 0xBB;
constexpr std::size_t kStartCode = 6;  // prefix 00 00 01, the code, a 16-bit length
constexpr std::size_t kMpeg1Pack = 12;
constexpr std::size_t kMpeg2Pack = 14;

// MPEG program streams (MPG, VOB): packs, each a pack header and the system header and PES
// packets after it (each states its length), up to the end code 00 00 01 B9. Many recorders
// leave out the end code: the file then ends where the packets stop. A video elementary
// stream (00 00 01 B3 first) has no packs and keeps its untrimmed length. A pack whose clock
// reference goes back in time begins another recording: the file ends before it.
class ProgramStreamEnd final : public FieldWalker {
public:
    ProgramStreamEnd() { startCodeAt(0); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (!m_broken && m_packs > 0 && m_next <= total) {
            return m_next;
        }
        return std::nullopt;
    }

    // Every pack begins with the pack start code: the packs after the first are this stream's,
    // unless the clock goes back.
    bool goesOn(std::span<const std::byte> next) const override {
        const BeReader r(next);
        return reading() && m_packs > 0 && r.fits(0, kMpeg1Pack) &&
               Clock(r.u8(4), r.u8(5), r.u8(6), r.u8(7), r.u8(8)) >= m_clock;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (m_packRest) {
            m_packRest = false;
            packClock(at - kStartCode, r);
            return;
        }
        if (r.uint(0, 3) != 1) {
            m_packs > 0 ? end(at) : stop();
            return;
        }
        const std::uint8_t code = r.u8(3);
        if (code == kEndCode) {
            m_packs > 0 ? end(at + 4) : stop();
        } else if (code == kPackStart) {
            m_mpeg2 = (r.u8(4) & 0xC0) == 0x40;
            if (!m_mpeg2 && (r.u8(4) & 0xF0) != 0x20) {
                stop();
                return;
            }
            // The rest of the pack header: the clock reference and, in MPEG-2, the count of
            // stuffing bytes in its last byte.
            m_clockHead[0] = r.u8(4);
            m_clockHead[1] = r.u8(5);
            m_packRest = true;
            want(at + kStartCode, (m_mpeg2 ? kMpeg2Pack : kMpeg1Pack) - kStartCode);
        } else if (code >= kSystemHeader && m_packs > 0) {
            startCodeAt(at + kStartCode + r.u16(4));
        } else {
            m_packs > 0 ? end(at) : stop();
        }
    }

private:
    void startCodeAt(std::uint64_t at) {
        m_next = at;
        want(at, kStartCode);
    }
    void stop() {
        m_broken = true;
        fail();
    }

    // The system clock reference of a pack header from its bytes 4 to 8 (MPEG-1 or MPEG-2).
    static std::uint64_t Clock(std::uint64_t b4, std::uint64_t b5, std::uint64_t b6,
                               std::uint64_t b7, std::uint64_t b8) {
        if ((b4 & 0xC0) == 0x40) {
            return ((b4 >> 3) & 7) << 30 | (b4 & 3) << 28 | b5 << 20 | ((b6 >> 3) & 0x1F) << 15 |
                   (b6 & 3) << 13 | b7 << 5 | b8 >> 3;
        }
        return ((b4 >> 1) & 7) << 30 | b5 << 22 | (b6 >> 1) << 15 | b7 << 7 | b8 >> 1;
    }

    // `rest` holds the pack header's bytes from 6 on; the pack begins at `at`.
    void packClock(std::uint64_t at, const BeReader& rest) {
        const std::uint64_t clock =
            Clock(m_clockHead[0], m_clockHead[1], rest.u8(0), rest.u8(1), rest.u8(2));
        if (m_packs > 0 && clock < m_clock) {
            end(at);
            return;
        }
        m_clock = clock;
        ++m_packs;
        startCodeAt(m_mpeg2 ? at + kMpeg2Pack + (rest.u8(kMpeg2Pack - kStartCode - 1) & 0x07)
                            : at + kMpeg1Pack);
    }

    std::uint64_t m_next = 0;
    std::uint64_t m_packs = 0;
    std::uint64_t m_clock = 0;
    std::uint8_t m_clockHead[2] = {};
    bool m_mpeg2 = false;
    bool m_packRest = false;
    bool m_broken = false;
};

constexpr std::uint8_t kSync = 0x47;

// MPEG transport streams: a run of 188-byte packets (TS), or 192-byte ones whose 4-byte time
// stamp comes before the sync byte (M2TS), each beginning with the sync byte 0x47. The file
// ends with the last packet of the run.
class TransportStreamEnd final : public FieldWalker {
public:
    TransportStreamEnd(std::size_t packet, std::size_t syncAt)
        : m_packet(packet), m_syncAt(syncAt) {
        packetAt(0);
    }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_packets > 0 && m_next <= total) {
            return m_next;
        }
        return std::nullopt;
    }

    // A packet that starts a sector looks like a new stream: those in the run are this one's.
    bool goesOn(std::span<const std::byte> /*next*/) const override {
        return reading() && m_packets > 0;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        // The sync byte, and an adaptation field control other than the reserved 0.
        if (r.u8(0) != kSync || (r.u8(3) & 0x30) == 0) {
            m_packets > 0 ? end(at - m_syncAt) : fail();
            return;
        }
        ++m_packets;
        packetAt(at - m_syncAt + m_packet);
    }

private:
    void packetAt(std::uint64_t at) {
        m_next = at;
        want(at + m_syncAt, 4);
    }

    std::size_t m_packet;
    std::size_t m_syncAt;
    std::uint64_t m_next = 0;
    std::uint64_t m_packets = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeProgramStreamEnd() {
    return std::make_unique<ProgramStreamEnd>();
}

std::unique_ptr<FormatEnd> MakeTransportStreamEnd() {
    return std::make_unique<TransportStreamEnd>(188, 0);
}

std::unique_ptr<FormatEnd> MakeM2tsEnd() {
    return std::make_unique<TransportStreamEnd>(192, 4);
}

}  // namespace engine::carving::formats

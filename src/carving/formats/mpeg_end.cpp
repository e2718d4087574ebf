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
// stream (00 00 01 B3 first) has no packs and keeps its untrimmed length.
class ProgramStreamEnd final : public FieldWalker {
public:
    ProgramStreamEnd() { startCodeAt(0); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (!m_broken && m_packs > 0 && m_next <= total) {
            return m_next;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (m_stuffing) {
            m_stuffing = false;
            startCodeAt(at + 1 + (r.u8(0) & 0x07));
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
            ++m_packs;
            if ((r.u8(4) & 0xC0) == 0x40) {
                m_stuffing = true;  // MPEG-2: the pack header's last byte counts its stuffing
                want(at + kMpeg2Pack - 1, 1);
            } else if ((r.u8(4) & 0xF0) == 0x20) {
                startCodeAt(at + kMpeg1Pack);
            } else {
                stop();
            }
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

    std::uint64_t m_next = 0;
    std::uint64_t m_packs = 0;
    bool m_stuffing = false;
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

#include <algorithm>
#include <array>
#include <string_view>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kRmChunk = 10;       // type, size (of the whole chunk), version
constexpr std::size_t kRmChunkStart = 8;   // the part read: type and size
constexpr std::size_t kRmDataHeader = 18;  // the chunk header, packet count, next DATA chunk
constexpr std::size_t kRmPacketHeader = 12;
constexpr std::uint64_t kMaxRmChunks = 1u << 16;

// RealMedia: chunks that state their whole size: the ".RMF" file header, the properties,
// stream and content headers, the DATA chunk, and the indexes and metadata after it. The DATA
// chunk is walked by its packets (as many as its header counts, each stating its length), as
// some writers state a DATA size that is not the packets'. The file ends before the first
// chunk of another type (a second ".RMF" is another file) once its data has come, or after
// the 8 zero bytes that some writers end the file with.
class RmEnd final : public FieldWalker {
public:
    RmEnd() { chunkAt(0); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (reading() && m_data && m_packets == 0 && m_next == total) {
            return total;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (m_dataHeader) {
            m_dataHeader = false;
            m_packets = r.u32(0);
            m_packets > 0 ? packetAt(at + 8) : chunkAt(m_dataEnd);
            return;
        }
        if (m_packets > 0) {
            // Object version (0 or 1), then the packet's length.
            if (r.u16(0) > 1 || r.u16(2) < kRmPacketHeader) {
                fail();
            } else {
                --m_packets;
                m_packets > 0 ? packetAt(at + r.u16(2)) : chunkAt(at + r.u16(2));
            }
            return;
        }
        const LeReader text(field);
        const std::uint32_t size = r.u32(4);
        static constexpr std::array<std::string_view, 7> kTypes{"PROP", "MDPR", "CONT", "DATA",
                                                                "INDX", "RMMD", "RMJE"};
        const bool known = std::any_of(kTypes.begin(), kTypes.end(),
                                       [&](std::string_view t) { return text.hasText(0, t); });
        if (at == 0) {
            if (!text.hasText(0, ".RMF") || size < kRmChunk) {
                fail();
            } else {
                chunkAt(size);
            }
            return;
        }
        if (m_data && r.u32(0) == 0 && size == 0) {
            end(at + kRmChunkStart);  // the end header some writers put last
            return;
        }
        if (!known || size < kRmChunk || ++m_chunks > kMaxRmChunks) {
            m_data ? end(at) : fail();
            return;
        }
        if (!text.hasText(0, "DATA")) {
            chunkAt(at + size);
            return;
        }
        if (size < kRmDataHeader) {
            fail();
            return;
        }
        m_data = true;
        m_dataHeader = true;
        m_dataEnd = at + size;
        want(at + kRmChunk, kRmDataHeader - kRmChunk);
    }

private:
    void chunkAt(std::uint64_t at) {
        m_next = at;
        want(at, kRmChunkStart);
    }
    void packetAt(std::uint64_t at) {
        m_next = at;
        want(at, 4);
    }

    std::uint64_t m_next = 0;
    std::uint64_t m_chunks = 0;
    std::uint64_t m_packets = 0;  // packets of the DATA chunk still to come
    std::uint64_t m_dataEnd = 0;  // as the DATA chunk states it
    bool m_data = false;
    bool m_dataHeader = false;
};

constexpr std::size_t kKey = 16;
constexpr std::array<std::uint8_t, 4> kSmpteLabel{0x06, 0x0E, 0x2B, 0x34};
// Partition packs: 06 0E 2B 34 02 05 01 01 0D 01 02 01 01 kind status 00.
constexpr std::array<std::uint8_t, 9> kPartitionPack{0x02, 0x05, 0x01, 0x01, 0x0D,
                                                     0x01, 0x02, 0x01, 0x01};
constexpr std::uint8_t kHeaderPartition = 0x02;
constexpr std::uint8_t kFooterPartition = 0x04;
constexpr std::uint8_t kRandomIndexPack = 0x11;
constexpr std::uint64_t kMaxMxfItems = 1u << 24;

// MXF: key-length-value items (16-byte SMPTE keys, BER lengths) from the header partition to
// the footer partition and the items after it; the random index pack, when there, is the
// file's last item. A second header partition pack begins another file.
class MxfEnd final : public FieldWalker {
public:
    MxfEnd() { itemAt(0); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (reading() && m_footer && m_next == total) {
            return total;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (m_longLength > 0) {
            const std::uint64_t length = r.uint(0, m_longLength);
            m_longLength = 0;
            item(at + field.size() + length);
            return;
        }
        bool smpte = true;
        for (std::size_t i = 0; i < kSmpteLabel.size(); ++i) {
            smpte = smpte && r.u8(i) == kSmpteLabel[i];
        }
        bool partition = true;
        for (std::size_t i = 0; i < kPartitionPack.size(); ++i) {
            partition = partition && r.u8(4 + i) == kPartitionPack[i];
        }
        const std::uint8_t kind = partition ? r.u8(13) : 0;
        if (!smpte || (at > 0 && kind == kHeaderPartition) || ++m_items > kMaxMxfItems) {
            m_footer ? end(at) : fail();
            return;
        }
        if (at == 0 && kind != kHeaderPartition) {
            fail();
            return;
        }
        m_footer = m_footer || kind == kFooterPartition;
        m_last = kind == kRandomIndexPack;
        const std::uint8_t first = r.u8(kKey);
        if (first < 0x80) {
            item(at + kKey + 1 + first);
        } else if (first == 0x80 || first > 0x88) {
            m_footer ? end(at) : fail();  // lengths of 1 to 8 bytes only
        } else {
            m_longLength = first & 0x0F;
            want(at + kKey + 1, m_longLength);
        }
    }

private:
    void itemAt(std::uint64_t at) {
        m_next = at;
        want(at, kKey + 1);
    }

    // The item that began before `next` ends there.
    void item(std::uint64_t next) {
        if (m_last && m_footer) {
            end(next);
        } else {
            itemAt(next);
        }
    }

    std::uint64_t m_next = 0;
    std::uint64_t m_items = 0;
    std::size_t m_longLength = 0;
    bool m_footer = false;
    bool m_last = false;
};

constexpr std::uint64_t kDifBlock = 80;
constexpr std::uint64_t kDifSequence = 150 * kDifBlock;
constexpr std::uint32_t kSequences525 = 10;  // 120,000-byte frames
constexpr std::uint32_t kSequences625 = 12;  // 144,000-byte frames

// DV: frames of 10 (525-line) or 12 (625-line) DIF sequences of 150 blocks; each sequence
// begins with a header block whose ID names its number. The file is the run of whole frames of
// the first frame's system; two-channel (50 Mbit/s) streams keep their untrimmed length.
class DvEnd final : public FieldWalker {
public:
    DvEnd() { want(0, 4); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (reading() && m_frames > 0 && m_frames * frameBytes() <= total) {
            return m_frames * frameBytes();
        }
        return std::nullopt;
    }

    // Every frame begins like a file: those in the run are this one's.
    bool goesOn(std::span<const std::byte> /*next*/) const override {
        return reading() && m_frames > 0;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (at == 0) {
            m_sequences = (r.u8(3) & 0x80) ? kSequences625 : kSequences525;
        }
        const bool header = (r.u8(0) & 0xE0) == 0 && r.u8(2) == 0 &&
                            r.u8(1) == ((m_sequence << 4) | 0x07) &&
                            ((r.u8(3) & 0x80) != 0) == (m_sequences == kSequences625);
        if (!header) {
            if (m_frames == 1 && m_sequence == 0 && r.u8(1) == 0x0F) {
                fail();  // a second channel
            } else if (m_frames == 0) {
                fail();
            } else {
                end(m_frames * frameBytes());
            }
            return;
        }
        if (++m_sequence == m_sequences) {
            m_sequence = 0;
            ++m_frames;
        }
        want(at + kDifSequence, 4);
    }

private:
    std::uint64_t frameBytes() const { return m_sequences * kDifSequence; }

    std::uint32_t m_sequences = kSequences525;
    std::uint32_t m_sequence = 0;
    std::uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeRmEnd() {
    return std::make_unique<RmEnd>();
}

std::unique_ptr<FormatEnd> MakeMxfEnd() {
    return std::make_unique<MxfEnd>();
}

std::unique_ptr<FormatEnd> MakeDvEnd() {
    return std::make_unique<DvEnd>();
}

}  // namespace engine::carving::formats

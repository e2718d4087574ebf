#include <array>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kId3v2Header = 10;
constexpr std::uint64_t kId3v1Tag = 128;

// Bytes of the MPEG audio frame whose 4-byte header is `h`, or 0 when it is not a frame header
// (no sync, reserved version or layer, free or bad bitrate, reserved sample rate).
std::uint64_t FrameBytes(std::span<const std::byte> h) {
    const BeReader r(h);
    const std::uint32_t word = r.u32(0);
    if ((word >> 21) != 0x7FF) {
        return 0;
    }
    const std::uint32_t version = (word >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const std::uint32_t layer = (word >> 17) & 3;    // 1: III, 2: II, 3: I
    const std::uint32_t bitrateIndex = (word >> 12) & 15;
    const std::uint32_t rateIndex = (word >> 10) & 3;
    const std::uint32_t padding = (word >> 9) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    // kbit/s by [MPEG-1?][layer I, II, III][index]
    static constexpr std::array<std::array<std::array<std::uint16_t, 15>, 3>, 2> kBitrates{{
        {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
        {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    }};
    static constexpr std::array<std::uint32_t, 3> kRates{44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const std::size_t layerRow = 3 - layer;  // 0: I, 1: II, 2: III
    const std::uint64_t bitrate = kBitrates[mpeg1 ? 1 : 0][layerRow][bitrateIndex] * 1000ull;
    const std::uint64_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layerRow == 0) {
        return (12 * bitrate / rate + padding) * 4;
    }
    const std::uint64_t perSample = (layerRow == 2 && !mpeg1) ? 72 : 144;
    return perSample * bitrate / rate + padding;
}

// MP3: an optional ID3v2 tag (its size is stated), MPEG audio frames to the last one whose
// header holds, then an optional ID3v1 "TAG" trailer.
class Mp3End final : public FieldWalker {
public:
    Mp3End() { want(0, kId3v2Header); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        if (m_step == Step::Id3v2) {
            m_step = Step::Frames;
            const LeReader r(field);
            if (!r.hasText(0, "ID3")) {
                // No tag: the first frame header is right here.
                frame(at, field.first(4));
                return;
            }
            std::uint64_t size = 0;
            for (std::size_t i = 6; i < 10; ++i) {
                const std::uint8_t b = r.u8(i);
                if (b & 0x80) {
                    fail();  // not a sync-safe size
                    return;
                }
                size = size << 7 | b;
            }
            const bool footer = (r.u8(5) & 0x10) != 0;
            want(at + kId3v2Header + size + (footer ? kId3v2Header : 0), 4);
            return;
        }
        frame(at, field);
    }

private:
    void frame(std::uint64_t at, std::span<const std::byte> header) {
        if (const std::uint64_t bytes = FrameBytes(header); bytes > 4) {
            ++m_frames;
            want(at + bytes, 4);
            return;
        }
        if (m_frames == 0) {
            fail();
            return;
        }
        if (LeReader(header).hasText(0, "TAG")) {
            end(at + kId3v1Tag);
        } else {
            end(at);
        }
    }

    enum class Step { Id3v2, Frames };
    Step m_step = Step::Id3v2;
    std::uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeMp3End() {
    return std::make_unique<Mp3End>();
}

}  // namespace engine::carving::formats

#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstdint>

namespace engine::ntfs {
namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr std::uint16_t kChunkSizeMask = 0x0FFF;
constexpr std::uint16_t kChunkCompressed = 0x8000;

// Expands one compressed chunk's data into `out` (at most 4096 bytes). False on damage.
bool ExpandChunk(std::span<const std::byte> data, std::span<std::byte> out) {
    std::size_t in = 0;
    std::size_t pos = 0;
    while (in < data.size()) {
        const auto flags = std::to_integer<unsigned>(data[in++]);
        for (unsigned bit = 0; bit < 8 && in < data.size(); ++bit) {
            if ((flags & (1u << bit)) == 0) {
                if (pos >= out.size()) {
                    return false;
                }
                out[pos++] = data[in++];
                continue;
            }
            if (in + 2 > data.size()) {
                return false;
            }
            const unsigned token =
                std::to_integer<unsigned>(data[in]) | std::to_integer<unsigned>(data[in + 1]) << 8;
            in += 2;
            // The split between offset and length bits moves with the position in the chunk:
            // the further in, the more bits the offset needs.
            if (pos == 0) {
                return false;  // nothing to refer back to
            }
            unsigned lengthBits = 12;
            for (std::size_t p = pos - 1; p >= 0x10; p >>= 1) {
                --lengthBits;
            }
            const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            const std::size_t offset = (token >> lengthBits) + 1;
            if (offset > pos || length > out.size() - pos) {
                return false;
            }
            // Byte by byte: the source may overlap what is being written (a repeated pattern).
            for (std::size_t i = 0; i < length; ++i, ++pos) {
                out[pos] = out[pos - offset];
            }
        }
    }
    return true;
}

}  // namespace

bool DecompressLznt1(std::span<const std::byte> in, std::span<std::byte> out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    std::size_t at = 0;
    for (std::size_t chunkStart = 0; chunkStart < out.size(); chunkStart += kChunkSize) {
        if (at + 2 > in.size()) {
            return true;  // the unit ends here; the rest is zeros
        }
        const unsigned header =
            std::to_integer<unsigned>(in[at]) | std::to_integer<unsigned>(in[at + 1]) << 8;
        if (header == 0) {
            return true;
        }
        const std::size_t dataSize = (header & kChunkSizeMask) + 1u;
        at += 2;
        if (dataSize > in.size() - at) {
            return false;
        }
        const auto data = in.subspan(at, dataSize);
        const auto target = out.subspan(chunkStart, std::min(kChunkSize, out.size() - chunkStart));
        if ((header & kChunkCompressed) != 0) {
            if (!ExpandChunk(data, target)) {
                return false;
            }
        } else {
            // A chunk that would not shrink is stored as it is: 4096 bytes, or fewer in the
            // last chunk of a file.
            if (dataSize > target.size()) {
                return false;
            }
            std::copy(data.begin(), data.end(), target.begin());
        }
        at += dataSize;
    }
    return true;
}

}  // namespace engine::ntfs

#include "ntfs/lznt1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::ntfs {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// A chunk: its header (size - 1, signature 3, compressed flag) and its data.
std::vector<std::byte> Chunk(const std::vector<std::byte>& data, bool compressed = true) {
    const unsigned header =
        static_cast<unsigned>(data.size() - 1) | 0x3000u | (compressed ? 0x8000u : 0u);
    std::vector<std::byte> out =
        Bytes({static_cast<int>(header & 0xFF), static_cast<int>(header >> 8)});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::byte> Concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DecompressLznt1, ExpandsLiteralsBackReferencesAndStoredChunks) {
    // 17 literals "a".."q" take the 4-bit offset / 12-bit length split past position 16: the
    // reference there must use 5 offset bits (offset 17, length 3 -> token 0x8000).
    std::vector<std::byte> seventeen = Bytes({0x00});
    for (char c = 'a'; c < 'i'; ++c)
        seventeen.push_back(static_cast<std::byte>(c));
    seventeen.push_back(std::byte{0x00});
    for (char c = 'i'; c < 'q'; ++c)
        seventeen.push_back(static_cast<std::byte>(c));
    seventeen.push_back(std::byte{0x02});  // literal "q", then a reference
    seventeen.push_back(std::byte{'q'});
    seventeen.push_back(std::byte{0x00});
    seventeen.push_back(std::byte{0x80});
    const std::vector<std::byte> stored(4096, std::byte{'s'});

    const struct {
        const char* why;
        std::vector<std::byte> in;
        std::size_t outSize;
        std::string expectedStart;  // then zeros up to outSize, unless stated below
        std::size_t storedAt = 0;   // where 4096 's' bytes must be
    } rows[] = {
        // "abc" then offset 3, length 9: the reference reads what it writes.
        {"overlapping reference", Chunk(Bytes({0x08, 'a', 'b', 'c', 0x06, 0x20})), 8192,
         "abcabcabcabc"},
        {"split moves with position", Chunk(seventeen), 4096, "abcdefghijklmnopqabc"},
        {"stored chunk after a short one",
         Concat(Chunk(Bytes({0x00, 'x', 'y'})), Chunk(stored, false)), 8192, "xy", 4096},
        {"end marker leaves zeros", Concat(Chunk(Bytes({0x00, 'z'})), Bytes({0, 0})), 8192, "z"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<std::byte> out(r.outSize, std::byte{0x55});
        ASSERT_TRUE(DecompressLznt1(r.in, out));
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::byte want{0};
            if (i < r.expectedStart.size()) {
                want = static_cast<std::byte>(r.expectedStart[i]);
            } else if (r.storedAt != 0 && i >= r.storedAt && i < r.storedAt + 4096) {
                want = std::byte{'s'};
            }
            ASSERT_EQ(out[i], want) << "byte " << i;
        }
    }
}

TEST(DecompressLznt1, RejectsDamageWithoutReadingOrWritingOutside) {
    const struct {
        const char* why;
        std::vector<std::byte> in;
    } rows[] = {
        {"reference before the chunk start", Chunk(Bytes({0x02, 'a', 0x00, 0x10}))},
        {"reference at position 0", Chunk(Bytes({0x01, 0x00, 0x00}))},
        {"length past the chunk's 4096 bytes", Chunk(Bytes({0x02, 'a', 0xFF, 0x0F, 0x02, 'a'}))},
        {"chunk longer than the data", Bytes({0x10, 0xB0, 'a', 'b'})},
        {"reference cut short", Chunk(Bytes({0x02, 'a', 0x00}))},
        {"stored chunk larger than the output", Chunk(std::vector<std::byte>(4096), false)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Output smaller than a chunk for the last row: a unit's end cuts the chunk.
        std::vector<std::byte> out(r.in.size() > 4000 ? 2048 : 4096);
        EXPECT_FALSE(DecompressLznt1(r.in, out));
    }
}

}  // namespace
}  // namespace engine::ntfs

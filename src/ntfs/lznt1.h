#pragma once

#include <cstddef>
#include <span>

namespace engine::ntfs {

// NTFS compresses a file in compression units (16 clusters as a rule), each stored as a run of
// LZNT1 chunks that expand to 4096 bytes each. Decompresses one unit's stored bytes into `out`
// (the unit's size); a chunk that expands to less than 4096 bytes, and the chunks after the end
// marker, leave zeros. False when a chunk is damaged (a back-reference before the start of its
// chunk, a length past its chunk or past `out`); what was decompressed before it stays.
bool DecompressLznt1(std::span<const std::byte> in, std::span<std::byte> out);

}  // namespace engine::ntfs

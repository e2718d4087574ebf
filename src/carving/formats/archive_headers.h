#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Structures of the archive formats that both their end readers and the header checks read.
namespace engine::carving::formats {

constexpr std::size_t kTarBlock = 512;
constexpr std::size_t kSevenZipStartHeader = 32;

// The data bytes that follow a TAR header block (before rounding to whole blocks), or nothing
// when the block is not a header: its checksum fails or its size field is not a number.
std::optional<std::uint64_t> TarHeaderDataBytes(std::span<const std::byte> header);

// The archive's length that a 7-Zip start header states, or nothing when its signature,
// version or CRC do not hold.
std::optional<std::uint64_t> SevenZipNextHeaderEnd(std::span<const std::byte> start);

// A RAR 5 variable-length integer: 7 bits a byte, low bits first. `used` gets its length.
std::optional<std::uint64_t> ReadVint(std::span<const std::byte> bytes, std::size_t& used);

struct Rar5Block {
    std::uint64_t bytes = 0;  // CRC, size, header and data
    bool endOfArchive = false;
};
// A whole RAR 5 block header (CRC, size, header) whose CRC holds, or nothing.
std::optional<Rar5Block> Rar5BlockBytes(std::span<const std::byte> block);

}  // namespace engine::carving::formats

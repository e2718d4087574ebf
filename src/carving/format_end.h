#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine::carving {

// Reads a carved file's bytes as they stream past and tells where the file's own format says
// it ends, so that the file can stop there instead of running on to the next header.
class FormatEnd {
public:
    virtual ~FormatEnd() = default;
    // The next bytes of the file, in order. Returns the file's length once the format's end is
    // known (it may lie beyond the bytes seen so far, for formats that state their size).
    virtual std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) = 0;
    // Called when the file would end anyway after `total` bytes: the length of formats whose end
    // is only known then (the last marker before the limit).
    virtual std::optional<std::uint64_t> atEnd(std::uint64_t total) {
        (void)total;
        return std::nullopt;
    }
    // True when every byte fed so far belongs to the format and it goes on with `next`, the
    // bytes that follow (as many as are at hand), where a header of this file's own type was
    // found: that header is one of its parts (an archive member, a pack, a packet), not a new
    // file. Only formats whose parts carry the file's magic say so.
    virtual bool goesOn(std::span<const std::byte> next) const {
        (void)next;
        return false;
    }
    // True once the bytes contradict the format: a structure that cannot be walked, or a
    // checksum that does not match. A reader may still have found the end.
    virtual bool damaged() const { return false; }
};

// The end reader for files with this extension (upper case, without dot), or null for formats
// whose end cannot be read from the data.
std::unique_ptr<FormatEnd> MakeFormatEnd(std::string_view extension);
// Every extension MakeFormatEnd knows.
std::vector<std::string_view> FormatEndExtensions();

// False when the first bytes of a candidate (as many as are at hand) contradict its own
// format's header: a match of a few magic bytes in unrelated data. Formats without a check
// always hold.
bool HeaderHolds(std::string_view extension, std::span<const std::byte> head,
                 std::uint64_t maximumBytes);

}  // namespace engine::carving

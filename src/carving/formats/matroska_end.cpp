#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::uint32_t kEbmlId = 0x1A45DFA3;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kVoidId = 0xEC;
// An element header: an ID of up to 4 bytes and a size of up to 8.
constexpr std::size_t kElementHeader = 12;
constexpr int kMaxTopElements = 64;

struct ElementHeader {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::size_t length = 0;  // of ID and size together; 0 when they do not hold
    bool unknownSize = false;
};

// An EBML ID and size as they stand at the start of `bytes`.
ElementHeader ReadElementHeader(std::span<const std::byte> bytes) {
    const BeReader r(bytes);
    ElementHeader h;
    const std::uint8_t first = r.u8(0);
    std::size_t idLength = 1;
    while (idLength <= 4 && (first & (0x80u >> (idLength - 1))) == 0) {
        ++idLength;
    }
    if (idLength > 4 || !r.fits(0, idLength + 1)) {
        return h;
    }
    h.id = static_cast<std::uint32_t>(r.uint(0, idLength));
    const std::uint8_t lead = r.u8(idLength);
    std::size_t sizeLength = 1;
    while (sizeLength <= 8 && (lead & (0x80u >> (sizeLength - 1))) == 0) {
        ++sizeLength;
    }
    if (sizeLength > 8 || !r.fits(idLength, sizeLength)) {
        return h;
    }
    const std::uint64_t raw = r.uint(idLength, sizeLength);
    const std::uint64_t mask =
        sizeLength == 8 ? ~std::uint64_t{0} >> 8 : (std::uint64_t{1} << (7 * sizeLength)) - 1;
    h.size = raw & mask;
    h.unknownSize = h.size == mask;  // all value bits set: "size not known"
    h.length = idLength + sizeLength;
    return h;
}

// Matroska and WebM: the EBML header element, then the Segment element, whose stated size
// ends the file. A segment of unknown size (as live recordings write) states no end.
class MatroskaEnd final : public FieldWalker {
public:
    MatroskaEnd() { want(0, kElementHeader); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const ElementHeader h = ReadElementHeader(field);
        if (h.length == 0 || h.unknownSize || ++m_elements > kMaxTopElements) {
            fail();
            return;
        }
        const bool first = at == 0;
        if (first != (h.id == kEbmlId) || (!first && h.id != kSegmentId && h.id != kVoidId)) {
            fail();
            return;
        }
        const std::uint64_t next = at + h.length + h.size;
        if (next < at) {
            fail();
        } else if (h.id == kSegmentId) {
            end(next);
        } else {
            want(next, kElementHeader);
        }
    }

private:
    int m_elements = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeMatroskaEnd() {
    return std::make_unique<MatroskaEnd>();
}

}  // namespace engine::carving::formats

#include <cstring>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// PNG: the signature, then chunks of length, type, data and CRC up to the IEND chunk.
class PngEnd final : public FieldWalker {
public:
    PngEnd() { want(8, 8); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const std::uint32_t length = BeReader(field).u32(0);
        if (length > 0x7fffffffu) {
            fail();
            return;
        }
        const std::uint64_t next = at + 12 + length;
        if (std::memcmp(field.data() + 4, "IEND", 4) == 0) {
            end(next);
        } else {
            want(next, 8);
        }
    }
};

}  // namespace

std::unique_ptr<FormatEnd> MakePngEnd() {
    return std::make_unique<PngEnd>();
}

}  // namespace engine::carving::formats

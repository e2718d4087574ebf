#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Formats that state their whole size near the start: BMP (offset 2) and RIFF files such as
// WAV and AVI (offset 4, counting from byte 8).
class SizeFieldEnd final : public FieldWalker {
public:
    SizeFieldEnd(std::size_t fieldOffset, std::uint64_t add, std::uint64_t minimum)
        : m_add(add), m_minimum(minimum) {
        want(fieldOffset, 4);
    }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const std::uint64_t length = std::uint64_t{LeReader(field).u32(0)} + m_add;
        if (length < m_minimum) {
            fail();
        } else {
            end(length);
        }
    }

private:
    std::uint64_t m_add;
    std::uint64_t m_minimum;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeBmpEnd() {
    return std::make_unique<SizeFieldEnd>(2, 0, 26);
}

std::unique_ptr<FormatEnd> MakeRiffEnd() {
    return std::make_unique<SizeFieldEnd>(4, 8, 12);
}

}  // namespace engine::carving::formats

#include <array>
#include <cstring>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

using Guid = std::array<std::uint8_t, 16>;

// Object GUIDs as they are stored (the first three fields little-endian).
constexpr Guid kHeaderObject{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties{0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr std::size_t kHeaderObjectBytes = 30;  // GUID, size, object count, two reserved bytes
constexpr std::size_t kObjectHeader = 24;       // GUID and size
constexpr std::size_t kFileSizeAt = 40;         // in File Properties, after its file ID
constexpr std::size_t kFlagsFromFileSize = 48;
constexpr std::uint32_t kBroadcast = 0x01;
constexpr std::uint32_t kMaxHeaderObjects = 1024;

bool Is(std::span<const std::byte> bytes, const Guid& guid) {
    return bytes.size() >= guid.size() && std::memcmp(bytes.data(), guid.data(), guid.size()) == 0;
}

// ASF (WMV, WMA): the Header Object holds a File Properties Object that states the size of the
// whole file. Broadcast streams leave it unset.
class AsfEnd final : public FieldWalker {
public:
    AsfEnd() { want(0, kHeaderObjectBytes); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const LeReader r(field);
        switch (m_step) {
            case Step::Header:
                m_headerEnd = r.u64(16);
                m_left = r.u32(24);
                if (!Is(field, kHeaderObject) || m_headerEnd < kHeaderObjectBytes ||
                    m_left > kMaxHeaderObjects) {
                    fail();
                    return;
                }
                objectAt(kHeaderObjectBytes);
                return;
            case Step::Object: {
                const std::uint64_t size = r.u64(16);
                if (size < kObjectHeader || size > m_headerEnd - at) {
                    fail();
                } else if (Is(field, kFileProperties)) {
                    if (size < kFileSizeAt + kFlagsFromFileSize + 4) {
                        fail();
                        return;
                    }
                    m_step = Step::FileSize;
                    want(at + kFileSizeAt, kFlagsFromFileSize + 4);
                } else {
                    objectAt(at + size);
                }
                return;
            }
            case Step::FileSize: {
                const std::uint64_t fileSize = r.u64(0);
                const bool broadcast = (r.u32(kFlagsFromFileSize) & kBroadcast) != 0;
                if (broadcast || fileSize <= m_headerEnd) {
                    fail();
                } else {
                    end(fileSize);
                }
                return;
            }
        }
    }

private:
    enum class Step { Header, Object, FileSize };

    void objectAt(std::uint64_t at) {
        if (m_left-- == 0 || at > m_headerEnd || m_headerEnd - at < kObjectHeader) {
            fail();  // no File Properties Object among those the header holds
            return;
        }
        m_step = Step::Object;
        want(at, kObjectHeader);
    }

    Step m_step = Step::Header;
    std::uint64_t m_headerEnd = 0;
    std::uint32_t m_left = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeAsfEnd() {
    return std::make_unique<AsfEnd>();
}

}  // namespace engine::carving::formats

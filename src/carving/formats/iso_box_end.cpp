#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kBoxHeader = 8;
constexpr std::size_t kLargeSize = 8;

// Boxes that stand at the top level of MP4, QuickTime, 3GPP, HEIF and JPEG 2000 files. A box
// of another type there is not part of the file: the file ended before it.
constexpr std::array<const char*, 27> kTopLevel{
    "ftyp", "moov", "mdat", "free", "skip", "wide", "udta", "meta", "moof",
    "mfra", "uuid", "pdin", "sidx", "styp", "emsg", "prft", "ssix", "pnot",
    "jP  ", "jp2h", "jp2c", "xml ", "jp2i", "uinf", "rreq", "res ", "idat"};

bool IsTopLevel(std::span<const std::byte> type) {
    return std::any_of(kTopLevel.begin(), kTopLevel.end(),
                       [&](const char* name) { return std::memcmp(type.data(), name, 4) == 0; });
}

// ISO base media files (MP4, MOV, 3GP, M4A, HEIC, JP2): a run of top-level boxes, each stating
// its size (32-bit, or 64-bit after the type when the 32-bit size is 1). The file ends where
// the run stops: at a box type that is not top-level, at a second "ftyp" (the next file), or at
// the bytes' end. A box of size 0 runs to the end of the file, which the data does not tell.
class IsoBoxEnd final : public FieldWalker {
public:
    IsoBoxEnd() { header(0); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (!m_broken && m_waitingHeader && m_next <= total && whole()) {
            return m_next;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        if (!m_waitingHeader) {
            boxTo(at - kBoxHeader, BeReader(field).u64(0), kBoxHeader + kLargeSize);
            return;
        }
        m_waitingHeader = false;
        const BeReader r(field);
        const auto type = field.subspan(4, 4);
        // A second "ftyp", or a JPEG 2000 signature box anywhere but first, begins the next file.
        const bool isFtyp = std::memcmp(type.data(), "ftyp", 4) == 0;
        const bool secondFile =
            (isFtyp && m_ftyp) || (m_boxes > 0 && std::memcmp(type.data(), "jP  ", 4) == 0);
        m_ftyp = m_ftyp || isFtyp;
        if (!IsTopLevel(type) || secondFile) {
            if (m_boxes > 0 && whole()) {
                end(at);
            } else {
                stop();
            }
            return;
        }
        if (std::memcmp(type.data(), "moov", 4) == 0 || std::memcmp(type.data(), "meta", 4) == 0 ||
            std::memcmp(type.data(), "jp2c", 4) == 0 || std::memcmp(type.data(), "moof", 4) == 0) {
            m_index = true;
        }
        if (std::memcmp(type.data(), "mdat", 4) == 0 || std::memcmp(type.data(), "jp2c", 4) == 0 ||
            std::memcmp(type.data(), "idat", 4) == 0) {
            m_data = true;
        }
        const std::uint32_t size = r.u32(0);
        if (size == 1) {
            want(at + kBoxHeader, kLargeSize);
        } else if (size == 0) {
            stop();  // runs to the end of the file, wherever that is
        } else {
            boxTo(at, size, kBoxHeader);
        }
    }

private:
    // Movies need their index and their data; a JPEG 2000 or HEIF picture its code stream or
    // its item data (which may sit in "mdat").
    bool whole() const { return m_index && m_data; }

    void boxTo(std::uint64_t at, std::uint64_t size, std::uint64_t headerBytes) {
        if (size < headerBytes || size > std::numeric_limits<std::uint64_t>::max() - at) {
            stop();
            return;
        }
        ++m_boxes;
        header(at + size);
    }

    void header(std::uint64_t at) {
        m_next = at;
        m_waitingHeader = true;
        want(at, kBoxHeader);
    }

    void stop() {
        m_broken = true;
        fail();
    }

    std::uint64_t m_next = 0;
    std::uint64_t m_boxes = 0;
    bool m_waitingHeader = false;
    bool m_ftyp = false;
    bool m_index = false;
    bool m_data = false;
    bool m_broken = false;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeIsoBoxEnd() {
    return std::make_unique<IsoBoxEnd>();
}

}  // namespace engine::carving::formats

/*
 * Finds where an FLV file ends by walking its header and tags one requested field at a time. Each
 * parse call checks the field it asked for with want, sets m_step and asks for the next, so the
 * steps run FileHeader, FirstSize, then Tag and TagSize in turn. A tag counts only once the size
 * field behind it matches its length; the first tag failing either test ends the file where that
 * tag starts, or fails the match when no tag has counted yet.
 */
#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kFileHeader = 9;
constexpr std::size_t kTagHeader = 11;
constexpr std::size_t kPreviousSize = 4;

// FLV: a header, then tags (audio 8, video 9, script data 18) each followed by the size of the
// tag just ended. The file ends after the last tag whose stated size matches; what follows is
// no tag.
class FlvEnd final : public FieldWalker {
public:
    FlvEnd() { want(0, kFileHeader); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        // The file ends at m_next only while a tag header is awaited there, after at least one
        // whole tag, and only if total reaches that offset.
        if (m_step == Step::Tag && m_tags > 0 && m_next <= total) {
            return m_next;
        }
        return std::nullopt;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        switch (m_step) {
            case Step::FileHeader: {
                const std::uint32_t headerBytes = r.u32(5);
                // The version byte must be 1, the flags may set only bits 0 and 2, and the stated
                // header length must lie in 9..1024.
                if (r.u8(3) != 1 || (r.u8(4) & 0xFA) != 0 || headerBytes < kFileHeader ||
                    headerBytes > 1024) {
                    stop();
                    return;
                }
                m_step = Step::FirstSize;
                want(headerBytes, kPreviousSize);
                return;
            }
            case Step::FirstSize:
                if (r.u32(0) != 0) {
                    stop();
                    return;
                }
                tagAt(at + kPreviousSize);
                return;
            case Step::Tag: {
                const std::uint8_t type = r.u8(0) & 0x1F;  // bit 5 marks encrypted tags
                if ((r.u8(0) & 0xC0) != 0 || (type != 8 && type != 9 && type != 18) ||
                    (r.uint(8, 3) != 0)) {
                    m_tags > 0 ? end(at) : stop();
                    return;
                }
                // Eleven header bytes plus the 24-bit data size: data size 100 makes 111, so the
                // size field at at + 111 must read 111.
                m_tagBytes = kTagHeader + r.uint(1, 3);
                m_step = Step::TagSize;
                want(at + m_tagBytes, kPreviousSize);
                return;
            }
            case Step::TagSize:
                if (r.u32(0) != m_tagBytes) {
                    // Not the tag it seemed: the file ended before it.
                    m_tags > 0 ? end(at - m_tagBytes) : stop();
                    return;
                }
                ++m_tags;
                tagAt(at + kPreviousSize);
                return;
        }
    }

private:
    enum class Step { FileHeader, FirstSize, Tag, TagSize };

    void tagAt(std::uint64_t at) {
        m_step = Step::Tag;
        m_next = at;
        want(at, kTagHeader);
    }
    // Returns to the first step before failing.
    void stop() {
        m_step = Step::FileHeader;
        fail();
    }

    Step m_step = Step::FileHeader;
    std::uint64_t m_next = 0;
    std::uint64_t m_tagBytes = 0;
    std::uint64_t m_tags = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeFlvEnd() {
    return std::make_unique<FlvEnd>();
}

}  // namespace engine::carving::formats

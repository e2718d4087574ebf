/*
 * Finds where a GIF ends by hopping from block to block without decoding image data. After the
 * 13-byte header and screen descriptor it skips the global colour table, then reads one introducer
 * byte per block: 0x3B ends the file, 0x2C leads to an image descriptor, 0x21 to an extension,
 * anything else fails. Both go on through length-prefixed sub-blocks until a zero length returns
 * to the next introducer.
 */
#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// GIF: header, screen descriptor and colour table, then image and extension blocks made of
// sub-blocks, up to the trailer byte 0x3B.
class GifEnd final : public FieldWalker {
public:
    GifEnd() { want(0, 13); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        switch (m_step) {
            case Step::Header: {
                const std::uint8_t packed = U8(field[10]);
                // Bit 7 set means a table of 2^(n+1) three-byte entries, n being the low three
                // bits: packed 0x87 gives 3 << 8 = 768 bytes.
                const std::uint64_t table = (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0;
                blockAt(at + 13 + table);
                return;
            }
            case Step::Block:
                switch (U8(field[0])) {
                    case 0x3B:
                        end(at + 1);
                        return;
                    case 0x2C:
                        m_step = Step::ImageDescriptor;
                        want(at + 1, 9);
                        return;
                    case 0x21:
                        m_step = Step::SubBlock;
                        want(at + 2, 1);  // after the label byte
                        return;
                    default:
                        fail();
                        return;
                }
            case Step::ImageDescriptor: {
                const std::uint8_t packed = U8(field[8]);
                const std::uint64_t table = (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0;
                // After the local colour table comes the LZW code size byte, then sub-blocks.
                m_step = Step::SubBlock;
                want(at + 9 + table + 1, 1);
                return;
            }
            case Step::SubBlock: {
                const std::uint8_t size = U8(field[0]);
                if (size == 0) {
                    blockAt(at + 1);
                } else {
                    // A non-zero size skips that many data bytes: size 255 at offset 100 asks for
                    // the next size byte at 356.
                    want(at + 1 + size, 1);
                }
                return;
            }
        }
    }

private:
    enum class Step { Header, Block, ImageDescriptor, SubBlock };
    void blockAt(std::uint64_t at) {
        m_step = Step::Block;
        want(at, 1);
    }
    Step m_step = Step::Header;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeGifEnd() {
    return std::make_unique<GifEnd>();
}

}  // namespace engine::carving::formats

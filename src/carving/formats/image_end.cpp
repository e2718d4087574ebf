/*
 * Finds where a Photoshop or Windows icon/cursor file ends by walking its header fields. Each
 * parse call checks the field it was handed, then asks with want for the next field at an offset
 * built from lengths already read, until it calls end with the file's length or calls fail. PsdEnd
 * moves through fixed sections tracked in m_next and keeps the image dimensions between calls.
 * IcoEnd reads its header, then its whole directory in one field.
 */
#include <algorithm>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Bytes of the row-length table asked for at a time; as a multiple of 4, a piece never splits a 2-
// or 4-byte count.
constexpr std::size_t kRunCountPiece = 4096;

// Photoshop (PSD, and PSB with its wider lengths): the header, then the colour mode data, image
// resources and layer sections by their lengths, then the merged image: raw (rows x channels x
// row bytes) or RLE (a table of each row's packed length, summed). Zip-compressed image data
// states no length: such a file keeps its untrimmed length.
class PsdEnd final : public FieldWalker {
public:
    PsdEnd() { want(0, 26); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        switch (m_next) {
            case Next::Header: {
                const std::uint16_t version = r.u16(4);
                m_channels = r.u16(12);
                m_rows = r.u32(14);
                m_columns = r.u32(18);
                m_depth = r.u16(22);
                // Needs the signature, version 1 (PSD) or 2 (PSB), 1 to 56 channels, nonzero sizes
                // up to 300000 and depth 1, 8, 16 or 32; these caps keep the products in
                // Compression well inside 64 bits.
                if (!LeReader(field).hasText(0, "8BPS") || version < 1 || version > 2 ||
                    m_channels < 1 || m_channels > 56 || m_rows == 0 || m_columns == 0 ||
                    m_rows > 300000 || m_columns > 300000 ||
                    (m_depth != 1 && m_depth != 8 && m_depth != 16 && m_depth != 32)) {
                    fail();
                    return;
                }
                m_big = version == 2;
                m_next = Next::ColourData;
                want(26, 4);
                break;
            }
            case Next::ColourData:
                m_next = Next::Resources;
                // Each section opens with a 4-byte length that excludes itself, so the next begins
                // 4 + length on; e.g. a colour length of 768 read at 26 puts the resources length
                // at 798.
                want(at + 4 + r.u32(0), 4);
                break;
            case Next::Resources:
                m_next = Next::Layers;
                want(at + 4 + r.u32(0), m_big ? 8 : 4);
                break;
            case Next::Layers: {
                const std::uint64_t length = m_big ? r.u64(0) : r.u32(0);
                if (length > (1ull << 50)) {
                    fail();
                    return;
                }
                m_next = Next::Compression;
                want(at + field.size() + length, 2);
                break;
            }
            case Next::Compression: {
                const std::uint16_t method = r.u16(0);
                // Every channel stores its rows separately: 100 rows and 3 channels make 300 rows,
                // and raw with 10 columns at depth 1 gives (10 + 7) / 8 = 2 bytes each, ending 600
                // bytes after the method word.
                const std::uint64_t rowsAll = m_rows * m_channels;
                if (method == 0) {
                    end(at + 2 + rowsAll * ((m_columns * m_depth + 7) / 8));
                } else if (method == 1) {
                    // The RLE table holds one count per row (2 bytes in PSD, 4 in PSB), and the
                    // packed rows follow it.
                    m_countsLeft = rowsAll * (m_big ? 4 : 2);
                    m_dataAt = at + 2 + m_countsLeft;
                    nextCounts(at + 2);
                } else {
                    fail();
                }
                break;
            }
            case Next::RunCounts: {
                const std::size_t width = m_big ? 4 : 2;
                for (std::size_t i = 0; i + width <= field.size(); i += width) {
                    m_packed += r.uint(i, width);
                }
                nextCounts(at + field.size());
                break;
            }
        }
    }

private:
    enum class Next { Header, ColourData, Resources, Layers, Compression, RunCounts };

    // The row length table is read a piece at a time, so its size costs no memory.
    void nextCounts(std::uint64_t at) {
        // Once the whole table is summed, the file ends that many packed bytes after it; e.g. 3000
        // rows of 2-byte counts are read as 4096 and then 1904 bytes.
        if (m_countsLeft == 0) {
            end(m_dataAt + m_packed);
            return;
        }
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_countsLeft, kRunCountPiece));
        m_countsLeft -= take;
        m_next = Next::RunCounts;
        want(at, take);
    }

    Next m_next = Next::Header;
    bool m_big = false;
    std::uint64_t m_channels = 0;
    std::uint64_t m_rows = 0;
    std::uint64_t m_columns = 0;
    std::uint64_t m_depth = 0;
    std::uint64_t m_countsLeft = 0;
    std::uint64_t m_dataAt = 0;
    std::uint64_t m_packed = 0;
};

// Windows icons and cursors: the furthest image that the directory entries point to.
class IcoEnd final : public FieldWalker {
public:
    IcoEnd() { want(0, 6); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        // A zero m_count means the 6-byte header is still to come, since a header with a zero
        // count fails.
        if (m_count == 0) {
            m_count = r.u16(4);
            if (r.u16(0) != 0 || (r.u16(2) != 1 && r.u16(2) != 2) || m_count == 0) {
                fail();
                return;
            }
            want(6, std::size_t{16} * m_count);
            return;
        }
        const std::uint64_t directoryEnd = 6 + std::uint64_t{16} * m_count;
        std::uint64_t furthest = 0;
        for (std::size_t i = 0; i < m_count; ++i) {
            const std::uint64_t bytes = r.u32(16 * i + 8);
            const std::uint64_t at = r.u32(16 * i + 12);
            // An empty image, or one starting inside the header or directory, fails the file;
            // otherwise the end is the largest offset plus size over all entries.
            if (bytes == 0 || at < directoryEnd) {
                fail();
                return;
            }
            furthest = std::max(furthest, at + bytes);
        }
        end(furthest);
    }

private:
    std::size_t m_count = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakePsdEnd() {
    return std::make_unique<PsdEnd>();
}

std::unique_ptr<FormatEnd> MakeIcoEnd() {
    return std::make_unique<IcoEnd>();
}

}  // namespace engine::carving::formats

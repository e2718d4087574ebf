#include <zlib.h>

#include <algorithm>
#include <vector>

#include "carving/formats/archive_headers.h"
#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// 7-Zip: the start header names the next header (offset from its own end, and size); the
// archive ends with it. The start header's CRC must hold.
class SevenZipEnd final : public FieldWalker {
public:
    SevenZipEnd() { want(0, kSevenZipStartHeader); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const auto next = SevenZipNextHeaderEnd(field);
        if (next) {
            end(*next);
        } else {
            fail();
        }
    }
};

// TAR: 512-byte headers, each followed by its data rounded up to 512 bytes, to the two zero
// blocks that end the archive. tar pads an archive to whole records of 20 blocks; zero blocks
// up to the next record boundary belong to the file.
class TarEnd final : public FieldWalker {
public:
    TarEnd() { want(0, kTarBlock); }

    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_archiveEnd != 0 && m_archiveEnd <= total) {
            return m_archiveEnd;
        }
        return std::nullopt;
    }

    // Every member's header carries "ustar": those after the first are parts of this archive.
    bool goesOn(std::span<const std::byte> /*next*/) const override {
        return reading() && m_archiveEnd == 0;
    }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        if (m_archiveEnd != 0) {
            // The blocks up to the record boundary: zeros or not part of the archive.
            const bool zeros = std::all_of(field.begin(), field.end(),
                                           [](std::byte b) { return b == std::byte{0}; });
            end(zeros ? at + field.size() : m_archiveEnd);
            return;
        }
        const bool zeros =
            std::all_of(field.begin(), field.end(), [](std::byte b) { return b == std::byte{0}; });
        if (zeros) {
            if (m_zeroBlocks++ == 0) {
                want(at + kTarBlock, kTarBlock);
                return;
            }
            m_archiveEnd = at + kTarBlock;
            const std::uint64_t record = 20 * kTarBlock;
            const std::uint64_t padded = (m_archiveEnd + record - 1) / record * record;
            if (padded == m_archiveEnd) {
                end(m_archiveEnd);
            } else {
                want(m_archiveEnd, static_cast<std::size_t>(padded - m_archiveEnd));
            }
            return;
        }
        const auto size = TarHeaderDataBytes(field);
        if (m_zeroBlocks != 0 || !size) {
            fail();
            return;
        }
        want(at + kTarBlock + (*size + kTarBlock - 1) / kTarBlock * kTarBlock, kTarBlock);
    }

private:
    std::uint64_t m_zeroBlocks = 0;
    std::uint64_t m_archiveEnd = 0;
};

// RAR 4: after the marker block, blocks of a 7-byte header (CRC, type, flags, size), with a
// 4-byte added size (packed data) when flag 0x8000 is set, to the end-of-archive block (0x7B).
// RAR 5: after the 8-byte signature, blocks of CRC32, header size, the header (type, flags,
// extra and data sizes as variable-length integers) and data, to the end-of-archive header
// (type 5). Each RAR 5 header's CRC must hold.
class RarEnd final : public FieldWalker {
public:
    RarEnd() { want(0, 8); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const LeReader r(field);
        switch (m_next) {
            case Next::Signature:
                if (r.hasText(0, std::string_view("Rar!\x1A\x07\x01\x00", 8))) {
                    m_next = Next::Rar5Head;
                    want(8, 7);
                } else if (r.hasText(0, std::string_view("Rar!\x1A\x07\x00", 7))) {
                    m_next = Next::Rar4Head;
                    want(7, 7);
                } else {
                    fail();
                }
                break;
            case Next::Rar4Head: {
                const std::uint8_t type = r.u8(2);
                const std::uint16_t flags = r.u16(3);
                const std::uint16_t size = r.u16(5);
                if (type < 0x72 || type > 0x7B || size < 7) {
                    fail();
                } else if (type == 0x7B) {
                    end(at + size);
                } else if ((flags & 0x8000) != 0) {
                    m_blockAt = at;
                    m_headSize = size;
                    m_next = Next::Rar4Added;
                    want(at + 7, 4);
                } else {
                    want(at + size, 7);
                }
                break;
            }
            case Next::Rar4Added:
                m_next = Next::Rar4Head;
                want(m_blockAt + m_headSize + r.u32(0), 7);
                break;
            case Next::Rar5Head: {
                std::size_t used = 0;
                const auto size = ReadVint(field.subspan(4), used);
                if (!size || *size == 0 || *size > kMaxRar5Header) {
                    fail();
                    return;
                }
                // The header's first bytes are already here; the rest follows them.
                m_blockAt = at;
                m_header.assign(field.begin(), field.end());
                const std::uint64_t whole = 4 + used + *size;
                if (whole <= field.size()) {
                    m_header.resize(static_cast<std::size_t>(whole));
                    rar5Block();
                } else {
                    m_next = Next::Rar5Rest;
                    want(at + field.size(), static_cast<std::size_t>(whole - field.size()));
                }
                break;
            }
            case Next::Rar5Rest:
                m_header.insert(m_header.end(), field.begin(), field.end());
                rar5Block();
                break;
        }
    }

private:
    enum class Next { Signature, Rar4Head, Rar4Added, Rar5Head, Rar5Rest };

    void rar5Block() {
        const auto block = Rar5BlockBytes(m_header);
        if (!block) {
            fail();
        } else if (block->endOfArchive) {
            end(m_blockAt + block->bytes);
        } else {
            m_next = Next::Rar5Head;
            want(m_blockAt + block->bytes, 7);
        }
    }

    // Headers of RAR 5 are at most 2 MiB by the format; those seen are far smaller.
    static constexpr std::uint64_t kMaxRar5Header = 1u << 16;

    Next m_next = Next::Signature;
    std::uint64_t m_blockAt = 0;
    std::uint64_t m_headSize = 0;
    std::vector<std::byte> m_header;  // at most 4 + 3 + kMaxRar5Header bytes
};

// Cabinet: the cabinet's whole size is its header's third field.
class CabEnd final : public FieldWalker {
public:
    CabEnd() { want(0, 36); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        if (!r.hasText(0, "MSCF") || r.u32(8) < 36) {
            fail();
        } else {
            end(r.u32(8));
        }
    }
};

}  // namespace

std::optional<std::uint64_t> ReadVint(std::span<const std::byte> bytes, std::size_t& used) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 10; ++i) {
        const std::uint8_t c = U8(bytes[i]);
        value |= std::uint64_t{c & 0x7Fu} << (7 * i);
        if ((c & 0x80) == 0) {
            used = i + 1;
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Rar5Block> Rar5BlockBytes(std::span<const std::byte> block) {
    const LeReader r(block);
    std::size_t at = 4;
    std::size_t used = 0;
    const auto size = ReadVint(block.subspan(std::min<std::size_t>(at, block.size())), used);
    if (!size || !r.has(at + used, static_cast<std::size_t>(*size))) {
        return std::nullopt;
    }
    const auto header = block.subspan(at, used + static_cast<std::size_t>(*size));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
    if (crc != r.u32(0)) {
        return std::nullopt;
    }
    const auto fields = header.subspan(used);
    std::size_t pos = 0;
    std::uint64_t values[4] = {};
    std::size_t count = 2;  // type, flags, then the sizes that the flags announce
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = ReadVint(fields.subspan(std::min(pos, fields.size())), used);
        if (!v) {
            return std::nullopt;
        }
        values[i] = *v;
        pos += used;
        if (i == 1) {
            count += (*v & 1) != 0 ? 1 : 0;  // extra area size
            count += (*v & 2) != 0 ? 1 : 0;  // data size
            if (count > 4) {
                count = 4;
            }
        }
    }
    const std::uint64_t type = values[0];
    const std::uint64_t flags = values[1];
    if (type < 1 || type > 5) {
        return std::nullopt;
    }
    std::uint64_t data = 0;
    if ((flags & 2) != 0) {
        data = (flags & 1) != 0 ? values[3] : values[2];
    }
    return Rar5Block{4 + header.size() + data, type == 5};
}

std::optional<std::uint64_t> SevenZipNextHeaderEnd(std::span<const std::byte> start) {
    const LeReader r(start);
    if (!r.hasText(0, "7z\xBC\xAF\x27\x1C") || r.u8(6) != 0) {
        return std::nullopt;
    }
    const auto tail = r.sub(12, 20);
    if (!r.ok() || r.u32(8) != static_cast<std::uint32_t>(
                                   crc32(0, reinterpret_cast<const Bytef*>(tail.data()), 20))) {
        return std::nullopt;
    }
    const std::uint64_t offset = r.u64(12);
    const std::uint64_t size = r.u64(20);
    // Sizes beyond 2^62 are not a file on a disk; they would overflow the sum.
    if (size == 0 || offset > (1ull << 62) || size > (1ull << 62)) {
        return std::nullopt;
    }
    return kSevenZipStartHeader + offset + size;
}

std::optional<std::uint64_t> TarHeaderDataBytes(std::span<const std::byte> header) {
    const LeReader r(header);
    if (!r.has(0, kTarBlock)) {
        return std::nullopt;
    }
    // The checksum: the sum of the header's bytes with its own field taken as spaces, in octal.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : r.u8(i);
    }
    const auto octal = [&](std::size_t at, std::size_t width) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        std::size_t i = 0;
        while (i < width && r.u8(at + i) == ' ') {
            ++i;
        }
        const std::size_t first = i;
        for (; i < width; ++i) {
            const std::uint8_t c = r.u8(at + i);
            if (c == 0 || c == ' ') {
                break;
            }
            if (c < '0' || c > '7' || value > (1ull << 60)) {
                return std::nullopt;
            }
            value = value * 8 + (c - '0');
        }
        if (i == first) {
            return std::nullopt;
        }
        return value;
    };
    const auto stored = octal(148, 8);
    if (!stored || *stored != sum) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> size;
    if ((r.u8(124) & 0x80) != 0) {
        // Base-256 for sizes octal cannot hold: the low 8 bytes of the big-endian field.
        const BeReader be(header);
        if (r.u8(124) != 0x80 || be.uint(125, 3) != 0 || be.u64(128) > (1ull << 62)) {
            return std::nullopt;
        }
        size = be.u64(128);
    } else {
        size = octal(124, 12);
    }
    if (!size) {
        return std::nullopt;
    }
    // Links, devices, directories and FIFOs carry no data whatever their size field says.
    const std::uint8_t type = r.u8(156);
    if (type >= '1' && type <= '6') {
        return 0;
    }
    return size;
}

std::unique_ptr<FormatEnd> MakeSevenZipEnd() {
    return std::make_unique<SevenZipEnd>();
}

std::unique_ptr<FormatEnd> MakeTarEnd() {
    return std::make_unique<TarEnd>();
}

std::unique_ptr<FormatEnd> MakeRarEnd() {
    return std::make_unique<RarEnd>();
}

std::unique_ptr<FormatEnd> MakeCabEnd() {
    return std::make_unique<CabEnd>();
}

}  // namespace engine::carving::formats

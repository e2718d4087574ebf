/*
 * Finds the end of a TIFF-based file from its structure as the data streams past. Each structure
 * to read is queued as a request for a byte range, filled from the current chunk or from the kept
 * copy of the file's head, and parsed once complete; parsing may queue further requests. m_extent
 * grows to the furthest byte that any directory, out-of-line value or strip/tile reaches. The walk
 * ends when no request is left, and any request that cannot be served, or any bad field, switches
 * the reader to Failed for good.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Structures are read as the bytes stream past; one that lies behind them can still be read
// when it is within the file's first bytes, kept for that (camera raws put their directories
// there and point back to them).
constexpr std::size_t kKeptHead = 65536;
// A walk that meets more distinct directories than this fails; the 257th new offset trips it.
constexpr std::size_t kMaxIfds = 256;
// Caps one directory at 4096 * 12 + 4 = 49156 bytes of entries plus next-offset.
constexpr std::uint32_t kMaxEntries = 4096;
// A file whose directories and strip or tile tables take more than this is not read: it keeps
// its untrimmed length.
constexpr std::uint64_t kMaxTableBytes = 4u << 20;

// Tag numbers the walk reacts to; every other tag only extends the extent through its out-of-line
// values.
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kExifIfd = 34665;
constexpr std::uint16_t kGpsIfd = 34853;
constexpr std::uint16_t kInteropIfd = 40965;

// Bytes per value of a TIFF field type, for example 8 for type 5 or 3 for none; 0 marks an unknown
// type, which entries() skips.
std::uint64_t TypeBytes(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// TIFF and the raws built on it (CR2, ORF, RW2): the furthest byte that the directories,
// their values and the strips or tiles they list reach. Every directory of the chain and the
// sub-directories (SubIFDs, Exif, GPS, interoperability) count.
class TiffEnd final : public FormatEnd {
public:
    // The walk begins with a single request: the 8-byte header at offset 0.
    TiffEnd() { request(0, 8, Role::Header, 0); }

    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        if (m_state != State::Reading) {
            return std::nullopt;
        }
        // m_base is the file offset of this chunk's first byte; m_current is only valid during
        // this call, so requests are filled before returning and keep their partial progress in
        // `filled`.
        m_base = m_seen;
        m_current = bytes;
        m_seen += bytes.size();
        // The head copy grows across calls until it holds the first 64 KiB.
        if (m_head.size() < kKeptHead) {
            const std::size_t take = std::min(kKeptHead - m_head.size(), bytes.size());
            m_head.insert(m_head.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
        }
        // After each parsed request the scan restarts, because erase shifted the indexes and parse
        // may have queued new requests; it stops when a full pass fills none.
        bool progress = true;
        while (progress && m_state == State::Reading) {
            progress = false;
            for (std::size_t i = 0; i < m_requests.size() && m_state == State::Reading; ++i) {
                if (fill(m_requests[i])) {
                    Request done = std::move(m_requests[i]);
                    m_requests.erase(m_requests.begin() + static_cast<long>(i));
                    parse(done);
                    progress = true;
                    break;
                }
            }
        }
        // An empty queue means every structure has been read. An extent before this chunk's start
        // is not returned here; atEnd reports it instead.
        if (m_state == State::Reading && m_requests.empty()) {
            m_state = State::Ended;
            if (m_extent >= m_base) {
                return m_extent;
            }
        }
        return std::nullopt;
    }

    // Only a finished walk answers, and only when the file is at least as long as the extent; a
    // shorter total yields nothing.
    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_state == State::Ended && m_extent <= total) {
            return m_extent;
        }
        return std::nullopt;
    }

private:
    enum class State { Reading, Ended, Failed };
    enum class Role { Header, IfdCount, IfdEntries, Offsets, Counts, SubIfdList };
    // One pending read: `data` is sized to the range at file offset `at`; role picks how parse
    // reads it, `ifd` indexes m_tables for Offsets and Counts, and `type` gives the value width.
    struct Request {
        std::uint64_t at = 0;
        std::vector<std::byte> data;
        std::size_t filled = 0;
        Role role = Role::Header;
        std::size_t ifd = 0;
        std::uint16_t type = 0;
    };
    // The strip or tile table of one directory: offsets and byte counts, once both are read.
    struct Table {
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint64_t> counts;
        // Number of out-of-line offset or count arrays still pending; the table is complete when
        // it drops to zero.
        int missing = 0;
    };

    void request(std::uint64_t at, std::uint64_t bytes, Role role, std::size_t ifd,
                 std::uint16_t type = 0) {
        // The sum counts every request ever made, so the 4 MiB cap bounds the whole walk, not the
        // queue. A zero-length request also fails.
        m_requested += bytes;
        if (bytes == 0 || m_requested > kMaxTableBytes) {
            m_state = State::Failed;
            return;
        }
        Request r;
        r.at = at;
        r.data.resize(static_cast<std::size_t>(bytes));
        r.role = role;
        r.ifd = ifd;
        r.type = type;
        m_requests.push_back(std::move(r));
    }

    // Copies what is there of the request's bytes; true once it has them all.
    bool fill(Request& r) {
        // The head copy is tried first, so a structure pointing back within the first 64 KiB is
        // still served. A range may be filled over several chunks.
        while (r.filled < r.data.size()) {
            const std::uint64_t pos = r.at + r.filled;
            const std::size_t left = r.data.size() - r.filled;
            std::span<const std::byte> from;
            if (pos < m_head.size()) {
                from = std::span(m_head).subspan(static_cast<std::size_t>(pos));
            } else if (pos >= m_base && pos < m_seen) {
                from = m_current.subspan(static_cast<std::size_t>(pos - m_base));
            } else if (pos < m_base) {
                m_state = State::Failed;  // passed and not kept
                return false;
            } else {
                return false;  // still to come
            }
            const std::size_t take = std::min(left, from.size());
            std::copy_n(from.begin(), take, r.data.begin() + static_cast<long>(r.filled));
            r.filled += take;
        }
        return true;
    }

    // The extent only grows.
    void reach(std::uint64_t end) { m_extent = std::max(m_extent, end); }

    // An offset of 0 ends a chain and queues nothing.
    void directory(std::uint64_t at) {
        if (at == 0) {
            return;
        }
        if (at < 8 || (at & 1) != 0 || !m_visited.insert(at).second) {
            // Directories start on a word boundary after the header; one seen twice is a loop.
            m_state = at < 8 || (at & 1) != 0 ? State::Failed : m_state;
            return;
        }
        // Checked after the insert, so the set size counts this directory too.
        if (m_visited.size() > kMaxIfds) {
            m_state = State::Failed;
            return;
        }
        // A directory is read in two steps: its 2-byte entry count, then the entries plus the
        // 4-byte next-directory offset.
        request(at, 2, Role::IfdCount, 0);
    }

    void parse(const Request& r) {
        // Built before the Header case sets the byte order, which is why that case makes its own
        // reader h.
        const EndianReader e(r.data, m_little);
        switch (r.role) {
            case Role::Header: {
                const LeReader le(r.data);
                if (le.hasText(0, "II")) {
                    m_little = true;
                } else if (le.hasText(0, "MM")) {
                    m_little = false;
                } else {
                    m_state = State::Failed;
                    return;
                }
                const EndianReader h(r.data, m_little);
                // 42 for TIFF and CR2; ORF and RW2 put their own marks there.
                const std::uint16_t mark = h.u16(2);
                if (mark != 42 && mark != 0x4F52 && mark != 0x5352 && mark != 0x55) {
                    m_state = State::Failed;
                    return;
                }
                // The header's own 8 bytes count toward the extent.
                reach(8);
                const std::uint32_t first = h.u32(4);
                // A first offset of 0 means no directory at all and fails, whereas a 0 next-offset
                // later only ends the chain.
                if (first == 0) {
                    m_state = State::Failed;
                    return;
                }
                directory(first);
                return;
            }
            case Role::IfdCount: {
                const std::uint32_t entries = e.u16(0);
                if (entries == 0 || entries > kMaxEntries) {
                    m_state = State::Failed;
                    return;
                }
                // For 10 entries this asks for 124 bytes starting just after the count.
                request(r.at + 2, std::uint64_t{entries} * 12 + 4, Role::IfdEntries, 0);
                return;
            }
            case Role::IfdEntries:
                entries(r);
                return;
            case Role::Offsets:
            case Role::Counts: {
                Table& table = m_tables[r.ifd];
                auto& values = r.role == Role::Offsets ? table.offsets : table.counts;
                const std::uint64_t size = TypeBytes(r.type);
                // Values are appended in file order; entries() only lets widths 2 and 4 through
                // for these tags.
                for (std::size_t i = 0; i + size <= r.data.size(); i += size) {
                    values.push_back(size == 2 ? e.u16(i) : e.u32(i));
                }
                // The last pending array of a directory completes its table.
                if (--table.missing == 0) {
                    tableDone(table);
                }
                return;
            }
            case Role::SubIfdList:
                // Each 4-byte offset in the SubIFD list is followed as a directory.
                for (std::size_t i = 0; i + 4 <= r.data.size(); i += 4) {
                    directory(e.u32(i));
                }
                return;
        }
    }

    void entries(const Request& r) {
        const EndianReader e(r.data, m_little);
        // Recovers the entry count from the request size, which was entries * 12 + 4.
        const std::size_t count = (r.data.size() - 4) / 12;
        reach(r.at + r.data.size());
        // Every directory gets a slot, even one without strips, so tableId stays a valid index for
        // its later Offsets and Counts requests.
        const std::size_t tableId = m_tables.size();
        m_tables.emplace_back();
        Table& table = m_tables.back();
        bool hasOffsets = false;
        bool hasCounts = false;
        for (std::size_t i = 0; i < count && m_state == State::Reading; ++i) {
            const std::size_t entry = i * 12;
            const std::uint16_t tag = e.u16(entry);
            const std::uint16_t type = e.u16(entry + 2);
            const std::uint64_t values = e.u32(entry + 4);
            const std::uint64_t size = TypeBytes(type);
            if (size == 0) {
                continue;  // unknown types are skipped, as readers are told to
            }
            const std::uint64_t bytes = size * values;
            // Values of 4 bytes or fewer sit in the entry's own value field; only out-of-line
            // values extend the extent, for example 3 SHORTs (6 bytes) at 5000 reach 5006.
            const bool inline4 = bytes <= 4;
            const std::uint64_t valueAt = e.u32(entry + 8);
            if (!inline4) {
                reach(valueAt + bytes);
            }
            const bool isOffsets = tag == kStripOffsets || tag == kTileOffsets;
            const bool isCounts = tag == kStripByteCounts || tag == kTileByteCounts;
            if (isOffsets || isCounts) {
                // A repeated offsets or counts tag, a width other than SHORT or LONG, or a count
                // of zero fails the walk.
                if ((isOffsets && hasOffsets) || (isCounts && hasCounts) ||
                    (size != 2 && size != 4) || values == 0) {
                    m_state = State::Failed;
                    return;
                }
                (isOffsets ? hasOffsets : hasCounts) = true;
                auto& into = isOffsets ? table.offsets : table.counts;
                // Inline values are read from the value field: two SHORTs at entry + 8 and entry +
                // 10, or one LONG at entry + 8.
                if (inline4) {
                    const std::size_t at = entry + 8;
                    for (std::uint64_t k = 0; k < values; ++k) {
                        into.push_back(size == 2 ? e.u16(at + k * 2) : e.u32(at));
                    }
                } else {
                    // Counted before the request so the table completes only after every pending
                    // array is parsed.
                    ++table.missing;
                    request(valueAt, bytes, isOffsets ? Role::Offsets : Role::Counts, tableId,
                            type);
                }
            } else if (tag == kSubIfds && (size == 4)) {
                // A single SubIFD offset fits in the value field; several are read as a list.
                if (inline4) {
                    directory(valueAt);
                } else {
                    request(valueAt, bytes, Role::SubIfdList, 0);
                }
            } else if ((tag == kExifIfd || tag == kGpsIfd || tag == kInteropIfd) && size == 4 &&
                       values == 1) {
                directory(valueAt);
            }
        }
        if (hasOffsets != hasCounts) {
            // Data whose length is not stated (RW2's raw strip): the end cannot be read.
            m_state = State::Failed;
            return;
        }
        // When both arrays were inline the table completes here; otherwise the last Offsets or
        // Counts parse completes it.
        if (hasOffsets && m_tables[tableId].missing == 0) {
            tableDone(m_tables[tableId]);
        }
        // The next-directory offset after the entries continues the chain.
        directory(e.u32(count * 12));
    }

    // Counts must pair one to one with offsets; each strip or tile extends the extent, for example
    // offset 4096 with count 2000 reaches 6096. A zero count at offset 0 is accepted and reaches
    // nothing.
    void tableDone(Table& table) {
        if (table.offsets.size() != table.counts.size()) {
            m_state = State::Failed;
            return;
        }
        for (std::size_t i = 0; i < table.offsets.size(); ++i) {
            if (table.counts[i] == 0 && table.offsets[i] != 0) {
                // A strip whose length is not stated (RW2's raw data): the end cannot be read.
                m_state = State::Failed;
                return;
            }
            reach(table.offsets[i] + table.counts[i]);
        }
        // Frees the values but keeps the slot, so other tables' indexes stay valid.
        table = {};
    }

    State m_state = State::Reading;
    bool m_little = true;
    // Total bytes fed so far, the file offset just past the current chunk.
    std::uint64_t m_seen = 0;
    std::uint64_t m_base = 0;
    std::span<const std::byte> m_current;
    std::vector<std::byte> m_head;
    std::vector<Request> m_requests;
    std::vector<Table> m_tables;
    // Directory offsets already queued; a repeat is ignored rather than followed again.
    std::set<std::uint64_t> m_visited;
    std::uint64_t m_extent = 0;
    std::uint64_t m_requested = 0;  // bytes of all structures asked for
};

}  // namespace

std::unique_ptr<FormatEnd> MakeTiffEnd() {
    return std::make_unique<TiffEnd>();
}

}  // namespace engine::carving::formats

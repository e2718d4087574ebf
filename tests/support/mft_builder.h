/*
 * Builds NTFS structures in memory for tests. Each MftRecordBuilder call appends one attribute's
 * bytes in call order, and build() lays them into a 1024-byte record behind a header and applies
 * the update-sequence fixup; build() leaves the builder unchanged. MftImage owns a zeroed disk
 * image and writes records 0 and 5 when constructed. Its put() copies a built record to the
 * sectors its number maps to, and Run and Runs encode mapping pairs with the narrowest field
 * widths.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// Builds 1024-byte MFT records byte by byte, the way a volume holds them: attributes one after
// the other and the update-sequence array protecting both sector ends.
class MftRecordBuilder {
public:
    // The state byte goes to header offset 22 and the sequence to offset 16 of the built record.
    explicit MftRecordBuilder(std::uint8_t state = 1, std::uint16_t sequence = 1)
        : m_state(state), m_sequence(sequence) {}

    static std::uint64_t Ref(std::uint64_t record, std::uint16_t sequence) {
        // The record number fills the low 48 bits and the sequence the top 16: Ref(5, 5) is
        // 0x0005000000000005.
        return record | std::uint64_t{sequence} << 48;
    }

    // The record's own number, kept in its header at 0x2C.
    MftRecordBuilder& number(std::uint32_t recordNumber) {
        m_number = recordNumber;
        return *this;
    }
    MftRecordBuilder& baseRecord(std::uint64_t reference) {
        m_base = reference;
        return *this;
    }
    MftRecordBuilder& fileName(const std::u16string& name, std::uint64_t parent,
                               std::uint8_t nameSpace = 1, std::uint64_t creationTime = 0) {
        // Parent reference at 0, creation time at 8, name length at 64, namespace at 65, the
        // UTF-16 name from 66; the other fields stay zero. A one-letter name gives 68 bytes. The
        // length byte holds names of at most 255 code units.
        std::vector<std::byte> value(66 + 2 * name.size());
        Put(value, 0, parent, 8);
        Put(value, 8, creationTime, 8);
        value[64] = static_cast<std::byte>(name.size());
        value[65] = static_cast<std::byte>(nameSpace);
        for (std::size_t i = 0; i < name.size(); ++i) {
            Put(value, 66 + 2 * i, name[i], 2);
        }
        return resident(0x30, value);
    }
    MftRecordBuilder& residentData(std::size_t size, const std::u16string& name = u"") {
        // The value is `size` bytes of 'd'.
        return resident(0x80, std::vector<std::byte>(size, std::byte{'d'}), name);
    }
    // A non-resident attribute with mapping pairs `runs` (see Run).
    MftRecordBuilder& nonResident(std::uint32_t type, std::uint64_t realSize,
                                  const std::vector<std::byte>& runs,
                                  const std::u16string& name = u"", std::uint64_t firstVcn = 0) {
        const std::size_t nameAt = 64;
        const std::size_t runsAt = Align(nameAt + 2 * name.size());
        // Header of 64 bytes, the name right after it, then the runs at the next multiple of 8,
        // one spare zero byte, and the whole rounded to 8: no name and a 4-byte run list give
        // runsAt 64 and 72 bytes.
        std::vector<std::byte> a(Align(runsAt + runs.size() + 1));
        Put(a, 0, type, 4);
        Put(a, 4, a.size(), 4);
        a[8] = std::byte{1};
        a[9] = static_cast<std::byte>(name.size());
        Put(a, 10, nameAt, 2);
        Put(a, 16, firstVcn, 8);
        Put(a, 32, runsAt, 2);
        // Allocated size is realSize rounded up to 4096, so 5000 gives 8192; both following size
        // fields get realSize itself.
        Put(a, 40, (realSize + 4095) / 4096 * 4096, 8);
        Put(a, 48, realSize, 8);
        Put(a, 56, realSize, 8);
        PutName(a, nameAt, name);
        std::memcpy(a.data() + runsAt, runs.data(), runs.size());
        return append(a);
    }
    // A resident attribute list naming (type, record reference) pairs.
    MftRecordBuilder& attributeList(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& e) {
        std::vector<std::byte> value;
        for (const auto& [type, reference] : e) {
            // Each entry is 32 bytes: type at 0, entry length at 4, reference at 16; the starting
            // VCN at 8 stays zero.
            std::vector<std::byte> entry(32);
            Put(entry, 0, type, 4);
            Put(entry, 4, entry.size(), 2);
            Put(entry, 7, 26, 1);
            Put(entry, 16, reference, 8);
            value.insert(value.end(), entry.begin(), entry.end());
        }
        return resident(0x20, value);
    }
    MftRecordBuilder& resident(std::uint32_t type, const std::vector<std::byte>& value,
                               const std::u16string& name = u"") {
        const std::size_t nameAt = 24;
        // Header of 24 bytes, the name at 24, then the value at the next multiple of 8: a 68-byte
        // value with no name sits at 24 and the attribute is Align(92), 96 bytes.
        const std::size_t valueAt = Align(nameAt + 2 * name.size());
        std::vector<std::byte> a(Align(valueAt + value.size()));
        Put(a, 0, type, 4);
        Put(a, 4, a.size(), 4);
        a[9] = static_cast<std::byte>(name.size());
        Put(a, 10, nameAt, 2);
        Put(a, 16, value.size(), 4);
        Put(a, 20, valueAt, 2);
        PutName(a, nameAt, name);
        if (!value.empty()) {
            std::memcpy(a.data() + valueAt, value.data(), value.size());
        }
        return append(a);
    }
    MftRecordBuilder& raw(const std::vector<std::byte>& attribute) { return append(attribute); }

    // The record as it lies on disk: both sector ends hold the update sequence number and the
    // array keeps what belongs there.
    std::vector<std::byte> build() const {
        std::vector<std::byte> r(1024);
        std::memcpy(r.data(), "FILE", 4);
        Put(r, 4, 0x30, 2);
        // The update-sequence array starts at 0x30 and has 3 entries: the number itself and one
        // saved pair per 512-byte sector.
        Put(r, 6, 3, 2);
        Put(r, 16, m_sequence, 2);
        Put(r, 20, kFirstAttribute, 2);
        r[22] = static_cast<std::byte>(m_state);
        Put(r, 32, m_base, 8);
        Put(r, 44, m_number, 4);
        std::size_t at = kFirstAttribute;
        if (!m_attributes.empty()) {
            std::memcpy(r.data() + at, m_attributes.data(), m_attributes.size());
        }
        at += m_attributes.size();
        // The end marker follows the attributes; together they must fit in the 1024 bytes, as the
        // copies here do not check that.
        Put(r, at, 0xFFFFFFFFu, 4);
        // The used size counts the 4-byte marker and 4 more bytes after it.
        Put(r, 24, at + 8, 4);
        Put(r, 28, 1024, 4);
        const std::uint16_t usn = 0x5A5A;
        Put(r, 0x30, usn, 2);
        // The last two bytes of each sector are saved in the array, sector 0's at 0x32 and sector
        // 1's at 0x34, and replaced by the update sequence number; a reader must put them back.
        for (int s = 0; s < 2; ++s) {
            const std::size_t end = 512 * s + 510;
            r[0x32 + 2 * s] = r[end];
            r[0x33 + 2 * s] = r[end + 1];
            Put(r, end, usn, 2);
        }
        return r;
    }

    // One mapping pair: `clusters` long, `delta` clusters from the run before (sparse when
    // `sparse`), with the narrowest fields that hold them.
    static std::vector<std::byte> Run(std::uint64_t clusters, std::int64_t delta,
                                      bool sparse = false) {
        // Run(16, 4) gives header 0x11 and bytes 11 10 04; a sparse run writes no offset bytes;
        // Run(2, -1) stores the offset as the single byte FF.
        const unsigned lengthWidth = UnsignedWidth(clusters);
        const unsigned offsetWidth = sparse ? 0 : SignedWidth(delta);
        std::vector<std::byte> pair(1 + lengthWidth + offsetWidth);
        pair[0] = static_cast<std::byte>(offsetWidth << 4 | lengthWidth);
        Put(pair, 1, clusters, lengthWidth);
        Put(pair, 1 + lengthWidth, static_cast<std::uint64_t>(delta), offsetWidth);
        return pair;
    }
    static std::vector<std::byte> Runs(const std::vector<std::vector<std::byte>>& pairs) {
        std::vector<std::byte> out;
        for (const auto& p : pairs) {
            out.insert(out.end(), p.begin(), p.end());
        }
        // The zero byte ends the list of pairs.
        out.push_back(std::byte{0});
        return out;
    }

    // Little-endian, lowest byte first, exactly `width` bytes: higher bytes of `value` are dropped
    // and width 0 writes nothing.
    static void Put(std::vector<std::byte>& b, std::size_t at, std::uint64_t value,
                    unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            b[at + i] = static_cast<std::byte>(value >> (8 * i));
        }
    }

private:
    // Attributes start at 0x38, after the 6-byte update-sequence array at 0x30, rounded up to 8.
    static constexpr std::size_t kFirstAttribute = 0x38;

    static std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
    static unsigned UnsignedWidth(std::uint64_t v) {
        unsigned w = 1;
        // At least one byte even for 0; 300 needs 2.
        while (w < 8 && (v >> (8 * w)) != 0) {
            ++w;
        }
        return w;
    }
    static unsigned SignedWidth(std::int64_t v) {
        unsigned w = 1;
        while (w < 8) {
            const std::int64_t lo = -(std::int64_t{1} << (8 * w - 1));
            const std::int64_t hi = (std::int64_t{1} << (8 * w - 1)) - 1;
            // Stops at the first width whose signed range holds v: 127 and -128 fit one byte,
            // while 128 needs two.
            if (v >= lo && v <= hi) {
                break;
            }
            ++w;
        }
        return w;
    }
    static void PutName(std::vector<std::byte>& a, std::size_t at, const std::u16string& name) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            Put(a, at + 2 * i, name[i], 2);
        }
    }
    MftRecordBuilder& append(const std::vector<std::byte>& a) {
        m_attributes.insert(m_attributes.end(), a.begin(), a.end());
        return *this;
    }

    std::uint8_t m_state;
    std::uint16_t m_sequence;
    std::uint64_t m_base = 0;
    std::uint32_t m_number = 0;
    // Appended attributes in call order, copied into the record by build().
    std::vector<std::byte> m_attributes;
};

// A disk image in memory with an NTFS $MFT in it: record 0 describes the $MFT's own runs, and
// records are placed where those runs put them.
class MftImage {
public:
    // The $MFT at cluster `mftCluster` of a volume starting at `partitionStart`, one run of
    // `mftClusters` clusters of 8 sectors.
    MftImage(std::uint64_t sectors, std::uint64_t start, std::uint64_t cluster,
             std::uint64_t mftClusters)
        : bytes(sectors * 512), partitionStart(start), mftCluster(cluster) {
        // A single run whose delta from cluster 0 is the $MFT's own cluster, so record 0 points at
        // where the records actually lie.
        const auto runs = MftRecordBuilder::Runs(
            {MftRecordBuilder::Run(mftClusters, static_cast<std::int64_t>(mftCluster))});
        put(0, MftRecordBuilder(1, 1)
                   .fileName(u"$MFT", MftRecordBuilder::Ref(5, 5))
                   .nonResident(0x80, mftClusters * 4096, runs)
                   .build());
        // The root's sequence is 5, matching the Ref(5, 5) parent that fileName records here use.
        put(5, MftRecordBuilder(3, 5).fileName(u".", MftRecordBuilder::Ref(5, 5), 3).build());
    }
    std::uint64_t mftSector() const { return partitionStart + mftCluster * 8; }
    // Each 1024-byte record takes two sectors: with partition start 0 and cluster 4, the $MFT
    // begins at sector 32 and record 5 at sector 42.
    std::uint64_t sectorOf(std::uint64_t record) const { return mftSector() + 2 * record; }
    void put(std::uint64_t record, const std::vector<std::byte>& r) {
        // The record must lie inside `bytes`; the copy is not bounds-checked.
        std::memcpy(bytes.data() + sectorOf(record) * 512, r.data(), r.size());
    }
    void putAt(std::uint64_t sector, const std::vector<std::byte>& r) {
        // Copies to any sector, not only one that a record number maps to.
        std::memcpy(bytes.data() + sector * 512, r.data(), r.size());
    }

    std::vector<std::byte> bytes;
    std::uint64_t partitionStart;
    std::uint64_t mftCluster;
};

}  // namespace testing_support

/*
 * Writes a search's findings to a recovery log and reads them back. The log is a byte stream of
 * texts, numbers and lines: header and drive binding, scan range, two sets of volume parameters,
 * the folder tree as tab-indented label lines each followed by a record, then FAT or NTFS tables,
 * closed by a checksum line. EncodeRecoveryLog writes the fields in the exact order that
 * Loader::run reads them. Loading checks the magic, the checksum, the mode and the value bounds,
 * then finds the drive and rereads its boot sector before rebuilding the tree and file table.
 * SessionOfLoadedLog turns a loaded outcome into a search session on a reader.
 */
#include "session/recovery_log.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "ntfs/mft_table.h"
#include "partition/boot_sector.h"
#include "partition/found_partition_row.h"
#include "platform/whole_files.h"
#include "session/recovery_log_format.h"

namespace engine::session {
namespace {

using partition::FileSystem;

// Tags for the two kinds of drive binding; readBinding compares the text it reads against exactly
// these two.
constexpr std::string_view kPhysicalBlock = "PHY";
constexpr std::string_view kLogicalBlock = "LOG";
// Each NTFS file-table row and each partition-list row has six texts. The same count also bounds a
// claimed row count, since every text takes at least one byte.
constexpr std::size_t kFileTableTexts = 6;
// Each FAT volume-table row has twelve texts, written and read as a unit.
constexpr std::size_t kFatTableTexts = 12;
// readTree reports progress once every 4096 tree records.
constexpr std::uint64_t kProgressEvery = 4096;

// Guards each narrowing of a 64-bit sector value into one of the log's 32-bit fields.
bool FitsU32(std::uint64_t value) {
    return value <= std::numeric_limits<std::uint32_t>::max();
}

// Accepts only a text that is all decimal digits and fits 64 bits. "12" gives 12; "", "12x", "-1"
// and a number past the uint64 maximum all give nullopt.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// ---- writing ----

void EncodeVolume(LogEncoder& out, const LogVolumeParams& v) {
    out.u32(v.sectorsPerFat);
    out.u32(v.sectorsPerCluster);
    out.u32(v.rootSectors);
    out.u32(v.rootStart);
    out.u32(v.reservedSectors);
    out.u64(v.cluster0Sector);
    out.u32(v.firstFatSector);
    out.u32(v.secondFatSector);
    out.u64(v.mftStart);
    out.u64(v.mftMirrStart);
    out.u32(v.mftRecordSectors);
    out.u32(v.indexRecordSectors);
}

// The last value is written only for a Deep Search. DecodeRecord must get the same `deep` flag, or
// every later field is read from the wrong bytes.
void EncodeRecord(LogEncoder& out, const results::RecoveredItem& item, bool deep) {
    out.text(item.name);
    out.u32(item.key);
    out.u32(item.parentKey);
    out.u64(item.firstTimeStamp);
    out.u64(item.secondTimeStamp);
    out.u32(item.flags);
    if (deep) {
        out.u64(item.furtherValue);
    }
}

// The label line of an item: its structure is the tabs before it and the line break after it,
// so a name must hold neither. The record after the line keeps the name as it is.
std::string LabelLine(std::string_view name) {
    // The text is copied, so only the label line changes. For example "a\tb" becomes "a b".
    std::string label(name);
    for (char& c : label) {
        if (c == '\t' || c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    if (label.empty() || label == kLogEndMarker) {
        label += ' ';  // an empty line would be skipped, the marker would end the tree
    }
    return label;
}

// The first line is kRootName with a record for a default item named kRootItemName. Each folder
// follows as its depth in tabs, its label, then its record. readTree measures depth against the
// first line's tabs.
void EncodeTree(LogEncoder& out, const results::ResultsTree& tree, bool deep) {
    out.line(results::kRootName);
    results::RecoveredItem rootItem;
    rootItem.name = std::string(kRootItemName);
    EncodeRecord(out, rootItem, deep);
    // Pre-order without recursion: a damaged disk can nest folders very deep.
    struct At {
        results::TreeItem item;
        std::size_t depth;
    };
    std::vector<At> stack;
    // Children are pushed in sibling order and then reversed, so popping from the back yields the
    // first child first. For example A, B, C are stored as C, B, A and A is written next.
    const auto pushChildren = [&](results::TreeItem parent, std::size_t depth) {
        const std::size_t mark = stack.size();
        for (results::TreeItem c = tree.firstChild(parent); c != 0; c = tree.nextSibling(c)) {
            stack.push_back({c, depth});
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    };
    pushChildren(tree.root(), 1);
    while (!stack.empty()) {
        const At at = stack.back();
        stack.pop_back();
        // An item with no folder record is still written, with an empty label (which becomes " ")
        // and a default record, so every line keeps its record.
        const results::RecoveredItem* item = tree.folder(at.item);
        static const results::RecoveredItem kNone;
        out.line(std::string(at.depth, '\t') + LabelLine(item != nullptr ? item->name : ""));
        EncodeRecord(out, item != nullptr ? *item : kNone, deep);
        // Children are pushed only after their parent is written, which gives pre-order. This is
        // the order readTree needs to attach each line to the item before it.
        pushChildren(at.item, at.depth + 1);
    }
}

// ---- reading ----

bool DecodeVolume(LogDecoder& in, LogVolumeParams& v, std::string_view what) {
    in.u32(v.sectorsPerFat, what);
    in.u32(v.sectorsPerCluster, what);
    in.u32(v.rootSectors, what);
    in.u32(v.rootStart, what);
    in.u32(v.reservedSectors, what);
    in.u64(v.cluster0Sector, what);
    in.u32(v.firstFatSector, what);
    in.u32(v.secondFatSector, what);
    in.u64(v.mftStart, what);
    in.u64(v.mftMirrStart, what);
    in.u32(v.mftRecordSectors, what);
    return in.u32(v.indexRecordSectors, what);
}

// Mirrors EncodeRecord, including the Deep Search value. The result is in.ok(), so a failure in
// any earlier read is reported too.
bool DecodeRecord(LogDecoder& in, results::RecoveredItem& item, bool deep) {
    in.text(item.name, "the name of a tree item");
    in.u32(item.key, "a tree item's record");
    in.u32(item.parentKey, "a tree item's record");
    in.u64(item.firstTimeStamp, "a tree item's record");
    in.u64(item.secondTimeStamp, "a tree item's record");
    in.u32(item.flags, "a tree item's record");
    if (deep) {
        in.u64(item.furtherValue, "a tree item's record");
    }
    return in.ok();
}

// Rows of `N` texts after a row count that is checked against the bytes left: every text
// takes at least one byte, so a count beyond that is damage, not a reason to allocate.
template <std::size_t N, typename Count>
bool DecodeTable(LogDecoder& in, std::vector<std::array<std::string, N>>& rows,
                 std::string_view what) {
    Count count = 0;
    bool got = false;
    // Count's width decides how the count is read. The FAT table's count is written as u64 and the
    // partition list's as u32, and each caller picks the matching Count.
    if constexpr (sizeof(Count) == 8) {
        got = in.u64(count, what);
    } else {
        got = in.u32(count, what);
    }
    if (!got) {
        return false;
    }
    // Dividing avoids overflowing count * N. For example, with 120 bytes left and N = 12, at most
    // 10 rows fit, so a claim of 11 fails.
    if (count > in.left() / N) {
        return in.fail(std::string(what) + " claims " + std::to_string(count) +
                       " rows, more than the " + std::to_string(in.left()) +
                       " bytes left in the log can hold");
    }
    rows.reserve(static_cast<std::size_t>(count));
    for (Count r = 0; r < count; ++r) {
        // A text that fails to read leaves a part-filled last row. The caller then treats the
        // whole log as invalid.
        std::array<std::string, N>& row = rows.emplace_back();
        for (std::string& text : row) {
            if (!in.text(text, what)) {
                return false;
            }
        }
    }
    return true;
}

// driveEnd is exclusive: a sector is inside only when it is below it. For NTFS, an MFT or mirror
// start of 0 counts as absent and is not bounds-checked.
bool VolumeValuesSound(const LogVolumeParams& v, FileSystem fs, std::uint64_t driveEnd,
                       std::string& why) {
    const auto inside = [&](std::uint64_t sector) { return sector < driveEnd; };
    // The log keeps the sectors per cluster, not the boot sector's byte: NTFS clusters above
    // 64 KiB are stored as their count like any other.
    const bool ntfs = fs == FileSystem::Ntfs;
    // The NTFS check and message use kMaxNtfsSectorsPerCluster; FAT uses 128.
    if (ntfs ? !partition::IsValidNtfsSectorsPerCluster(v.sectorsPerCluster)
             : !partition::IsValidSectorsPerCluster(v.sectorsPerCluster)) {
        why = "its sectors per cluster " + std::to_string(v.sectorsPerCluster) +
              " are not a power of two up to " +
              std::to_string(ntfs ? partition::kMaxNtfsSectorsPerCluster : 128);
        return false;
    }
    if (fs == FileSystem::Ntfs) {
        // An NTFS record size of 2, 4, 6 or 8 sectors is accepted; any other value rejects the
        // volume.
        if (v.mftRecordSectors != 2 && v.mftRecordSectors != 4 && v.mftRecordSectors != 6 &&
            v.mftRecordSectors != 8) {
            why = "its " + std::to_string(v.mftRecordSectors) + " sectors per MFT record";
            return false;
        }
        if (!inside(v.cluster0Sector) || (v.mftStart != 0 && !inside(v.mftStart)) ||
            (v.mftMirrStart != 0 && !inside(v.mftMirrStart))) {
            why = "its volume or MFT start lies beyond the drive's " + std::to_string(driveEnd) +
                  " sectors";
            return false;
        }
        return true;
    }
    // A FAT volume needs a non-zero FAT size and both FAT copies on the drive. FAT16 also needs
    // its root start on the drive, and FAT32 a rootStart of at least 2.
    if (v.sectorsPerFat == 0 || !inside(v.firstFatSector) || !inside(v.secondFatSector) ||
        (fs == FileSystem::Fat16 && !inside(v.rootStart)) ||
        (fs == FileSystem::Fat32 && v.rootStart < 2)) {
        why = "its FAT or root directory lies outside the drive's " + std::to_string(driveEnd) +
              " sectors";
        return false;
    }
    return true;
}

// Checks the values of fields 6 to 16 as a boot sector's would be checked, before any of them
// places a read or bounds a loop.
bool LoggedValuesSound(const RecoveryLogData& d, std::string& why) {
    const FileSystem fs = d.fileSystem;
    // The drive must be non-empty and the base sector on it. The range may end exactly at the
    // drive's end. For example, with driveEndSector 1000, base 1000 fails and rangeEnd 1000
    // passes.
    if (d.driveEndSector == 0 || d.baseSector >= d.driveEndSector || d.rangeStart > d.rangeEnd ||
        d.rangeEnd > d.driveEndSector) {
        why = "its range " + std::to_string(d.rangeStart) + " to " + std::to_string(d.rangeEnd) +
              " from base sector " + std::to_string(d.baseSector) + " does not lie on a drive of " +
              std::to_string(d.driveEndSector) + " sectors";
        return false;
    }
    // `what` is shared by both checks; it is set only when a check fails.
    std::string what;
    // A Deep Search that found no volume logs none in use.
    const bool noVolume = d.mode == kDeepSearchMode && d.volume == LogVolumeParams{};
    // A Basic Search log's volume is always checked. A Deep Search volume is exempt only when it
    // equals LogVolumeParams{}.
    if (!noVolume && !VolumeValuesSound(d.volume, fs, d.driveEndSector, what)) {
        why = "the volume parameters do not check out: " + what;
        return false;
    }
    // The copy taken from the boot sector is all zero when the boot sector gave no geometry.
    if (d.savedVolume != LogVolumeParams{} &&
        !VolumeValuesSound(d.savedVolume, fs, d.driveEndSector, what)) {
        why = "the saved volume parameters do not check out: " + what;
        return false;
    }
    return true;
}

// Text after the last separator. For example "a||b||3" with "||" gives "3"; a text without the
// separator gives "".
std::string LastPart(const std::string& text, std::string_view separator) {
    const auto at = text.rfind(separator);
    return at == std::string::npos ? std::string() : text.substr(at + separator.size());
}

// Text before the last separator. For example "a||b||3" gives "a||b"; a text without the separator
// is returned whole.
std::string WithoutLastPart(const std::string& text, std::string_view separator) {
    const auto at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(0, at);
}

// Without a prompter the answer counts as No. Only the first button, Yes, returns true.
bool AskYes(Prompter* prompter, const std::string& question) {
    if (prompter == nullptr) {
        return false;
    }
    static const std::string kButtons[] = {"Yes", "No"};
    return prompter->ask(question, kButtons) == 0;
}

// The text of the checksum line at the start of `bytes`, when they start with one.
std::optional<std::string> LeadingChecksumLine(std::span<const std::byte> bytes) {
    // The checksum line has a fixed size of kLogChecksumLineBytes, so anything shorter cannot hold
    // one.
    if (bytes.size() < kLogChecksumLineBytes) {
        return std::nullopt;
    }
    LogDecoder in(bytes.first(kLogChecksumLineBytes));
    std::string line;
    // The line must fill the fixed size exactly, start with the prefix and have exactly the
    // prefix's length plus the hex digits. The returned text includes the prefix, as
    // LogChecksumText's result does.
    if (!in.line(line, "the checksum line") || !in.atEnd() ||
        line.size() != kLogChecksumPrefix.size() + kLogChecksumHexDigits ||
        !line.starts_with(kLogChecksumPrefix)) {
        return std::nullopt;
    }
    return line;
}

constexpr std::string_view kChecksumMismatch =
    "its checksum does not match its contents: the log was changed or damaged after it was "
    "written";

// True when `bytes` begin as a checksum line does, or are cut short inside its prefix: what a
// log of this version ends with when its last line was cut or damaged after the prefix.
bool StartsLikeChecksumLine(std::span<const std::byte> bytes) {
    LogEncoder prefix;
    prefix.line(kLogChecksumPrefix);
    // At most twice the prefix's character count of bytes is compared against the encoded prefix
    // line. Fewer bytes are compared when `bytes` is shorter, so a file cut inside the prefix
    // still matches. An empty span compares nothing and gives true.
    const std::size_t prefixBytes = 2 * kLogChecksumPrefix.size();
    const std::size_t n = std::min(bytes.size(), prefixBytes);
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      prefix.bytes().begin());
}

// Reads one log into `tree` and `files`. run clears both, walks the fields in EncodeRecoveryLog's
// order, and returns the outcome by moving m_out out, so each Loader serves a single run. The
// request, tree and files are held by reference and must outlive it.
class Loader {
public:
    Loader(std::span<const std::byte> bytes, const LogLoadRequest& request,
           results::ResultsTree& tree, results::FileTable& files)
        : m_bytes(bytes), m_in(bytes), m_request(request), m_tree(tree), m_files(files) {}

    LogLoadOutcome run() {
        m_tree.clear();
        m_files.clear();
        // The checksum is handled before any field is read, so the checksum line is never parsed
        // as data. Its result waits until the magic is known, so a file that is no log reports
        // WrongMagic, not a checksum mismatch.
        const bool checksumMatches = readTrailingChecksum();
        RecoveryLogData& d = m_out.data;
        std::string magic;
        m_in.text(d.nodeKind, "the node kind");
        m_in.text(magic, "the magic text");
        // One test covers both reads above.
        if (!m_in.ok()) {
            return invalid();
        }
        if (magic != kLogMagic) {
            m_out.end = LogLoadEnd::WrongMagic;
            m_out.message = std::string(kWrongMagicText);
            return std::move(m_out);
        }
        if (!checksumMatches) {
            m_in.fail(std::string(kChecksumMismatch));
            return invalid();
        }
        m_in.text(d.diskModel, "the disk model");
        if (!m_in.u32(d.mode, "the mode")) {
            return invalid();
        }
        // A log of the other mode is not read further. An unknown mode is returned through moved()
        // with its reason. A known one asks to switch: Yes gives SwitchMode, and No or no prompter
        // gives Declined.
        if (d.mode != m_request.windowMode) {
            if (d.mode != kBasicSearchMode && d.mode != kDeepSearchMode) {
                return moved("its mode " + std::to_string(d.mode) + " is neither 1 nor 2");
            }
            const bool yes = AskYes(
                m_request.prompter,
                std::string(d.mode == kBasicSearchMode ? kSwitchToBasicText : kSwitchToDeepText));
            m_out.end = yes ? LogLoadEnd::SwitchMode : LogLoadEnd::Declined;
            return std::move(m_out);
        }
        const bool deep = d.mode == kDeepSearchMode;
        if (!readBinding() || !readParameters()) {
            return invalid();
        }
        // The values are checked before findDrive, so no logged sector places a read on the device
        // until it is bounded by the drive.
        if (std::string why; !LoggedValuesSound(d, why)) {
            m_in.fail(why);
            return invalid();
        }
        // findDrive sets the reason. Only MediaMoved gets a message here; Declined and SwitchMode
        // return without one.
        if (const auto end = findDrive(); end != LogLoadEnd::Loaded) {
            m_out.end = end;
            if (end == LogLoadEnd::MediaMoved) {
                m_out.message = std::string(kMediaMovedText);
            }
            return std::move(m_out);
        }
        // The FAT table lies before the tree and only in Deep Search logs of a FAT file system,
        // the same test the encoder uses.
        if (deep && d.fileSystem != FileSystem::Ntfs &&
            !DecodeTable<kFatTableTexts, std::uint64_t>(m_in, d.fatTable, "the FAT table")) {
            return invalid();
        }
        if (!readTree(deep)) {
            return invalid();
        }
        // The NTFS tables depend on the engine's file system, as they were written.
        if (d.engineFileSystem == FileSystem::Ntfs && !readNtfsTables(deep)) {
            return invalid();
        }
        if (!checkRest()) {
            return invalid();
        }
        m_out.end = LogLoadEnd::Loaded;
        m_out.message = std::string(kLogLoadedText);
        // A notice from checkRest about ignored trailing bytes does not fail the load; it is added
        // to the loaded message.
        if (!m_out.notice.empty()) {
            m_out.message += "\n\n" + m_out.notice;
        }
        return std::move(m_out);
    }

private:
    // A log that ends with a checksum line is read without the line, and only when everything
    // before it matches it. False when it does not.
    bool readTrailingChecksum() {
        // A file too short for a checksum line is read whole, as a log without one.
        if (m_bytes.size() < kLogChecksumLineBytes) {
            return true;
        }
        const auto line = LeadingChecksumLine(m_bytes.last(kLogChecksumLineBytes));
        if (!line) {
            return true;  // a log of an earlier version, or one with bytes after its end
        }
        // The body is everything before the fixed-size line. The checksum is computed over the
        // body, the same bytes EncodeRecoveryLog hashed.
        const auto body = m_bytes.first(m_bytes.size() - kLogChecksumLineBytes);
        m_in = LogDecoder(body);
        m_checksummed = true;
        return *line == LogChecksumText(body);
    }

    // What follows the last table: nothing in a log that carries its checksum; in one without,
    // bytes that are not ours, which are reported. When they start with a checksum line (bytes
    // added after a log of this version), the log before them must match it.
    bool checkRest() {
        if (m_in.atEnd()) {
            return true;
        }
        // Byte offset in m_bytes where the tables ended. Offsets match m_bytes because m_in reads
        // from its start.
        const std::size_t end = m_in.offset();
        if (m_checksummed) {
            return m_in.fail(std::to_string(m_in.left()) + " bytes at byte " + std::to_string(end) +
                             " follow the end of its tables");
        }
        // Bytes left after the tables. When they begin with a valid checksum line, that line's
        // bytes are removed from the count.
        std::size_t extra = m_in.left();
        const auto rest = m_bytes.subspan(end);
        if (const auto line = LeadingChecksumLine(rest)) {
            if (*line != LogChecksumText(m_bytes.first(end))) {
                return m_in.fail(std::string(kChecksumMismatch));
            }
            // For example, a checksum line followed by 5 more bytes leaves extra at 5. The notice
            // then places them at m_bytes.size() - 5, after the line.
            extra -= kLogChecksumLineBytes;
        } else if (StartsLikeChecksumLine(rest)) {
            return m_in.fail("its checksum line at byte " + std::to_string(end) +
                             " is cut short or damaged");
        }
        if (extra > 0) {
            m_out.notice = std::to_string(extra) + " bytes after the end of the log (at byte " +
                           std::to_string(m_bytes.size() - extra) +
                           ") were ignored: the file may be damaged.";
        }
        return true;
    }

    // The decoder's recorded error becomes the reason; the message is that reason, a blank line,
    // then kInvalidLogText.
    LogLoadOutcome invalid() {
        m_out.end = LogLoadEnd::Invalid;
        m_out.reason = m_in.error();
        m_out.message = m_out.reason + "\n\n" + std::string(kInvalidLogText);
        return std::move(m_out);
    }

    // The reason is kept apart from the fixed message shown to the user.
    LogLoadOutcome moved(std::string reason) {
        m_out.end = LogLoadEnd::MediaMoved;
        m_out.reason = std::move(reason);
        m_out.message = std::string(kMediaMovedText);
        return std::move(m_out);
    }

    // PHY is followed by the disk descriptor and a u16 disk number. LOG is followed by the device
    // path and a u64 key number. Any other tag fails with the tag in the message.
    bool readBinding() {
        LogDriveBinding& b = m_out.data.binding;
        std::string kind;
        if (!m_in.text(kind, "the drive binding")) {
            return false;
        }
        if (kind == kPhysicalBlock) {
            b.physical = true;
            m_in.text(b.descriptor, "the disk descriptor");
            return m_in.u16(b.diskNumber, "the disk number");
        }
        if (kind == kLogicalBlock) {
            b.physical = false;
            m_in.text(b.devicePath, "the drive's device path");
            return m_in.u64(b.keyNumber, "the drive's end sector");
        }
        return m_in.fail("its drive binding \"" + kind + "\" is neither PHY nor LOG");
    }

    bool readParameters() {
        RecoveryLogData& d = m_out.data;
        // Fields are read in the encoder's order. Only the final read's result is tested here,
        // before the file-system names are mapped.
        m_in.u16(d.diskNumber, "the disk number");
        m_in.u32(d.wholeDiskFlag, "the whole-disk flag");
        std::string fileSystemName;
        m_in.text(fileSystemName, "the file-system name");
        m_in.text(d.modeName, "the mode name");
        m_in.u64(d.rangeStart, "the range start");
        m_in.u64(d.rangeEnd, "the range end");
        m_in.u64(d.baseSector, "the base sector");
        m_in.u64(d.driveEndSector, "the drive end sector");
        // The saved set, from the boot sector, comes before the set in use, as EncodeRecoveryLog
        // writes them.
        DecodeVolume(m_in, d.savedVolume, "the saved volume parameters");
        DecodeVolume(m_in, d.volume, "the volume parameters");
        std::string engineFileSystemName;
        if (!m_in.text(engineFileSystemName, "the engine's file system")) {
            return false;
        }
        d.fileSystem = partition::FileSystemFromName(fileSystemName);
        d.engineFileSystem = partition::FileSystemFromName(engineFileSystemName);
        // Both names must map to FAT16, FAT32 or NTFS; either one being unknown fails the load.
        if (d.fileSystem == FileSystem::Unknown || d.engineFileSystem == FileSystem::Unknown) {
            return m_in.fail("its file system \"" + fileSystemName + "\" / \"" +
                             engineFileSystemName + "\" is not FAT16, FAT32 or NTFS");
        }
        return true;
    }

    // The boot sector at the logged partition start must give the logged geometry: two drives
    // of one size (two images, a disk swapped for another) must not be taken for each other.
    bool confirm(const std::string& devicePath, std::string& why) {
        const RecoveryLogData& d = m_out.data;
        // Without a way to open devices, no drive can be confirmed.
        if (!m_request.openDevice) {
            why = "no way to open " + devicePath;
            return false;
        }
        disk::ReadError error;
        auto reader = m_request.openDevice(devicePath, &error);
        if (!reader) {
            why = "cannot open " + devicePath + ": " + error.message;
            return false;
        }
        // A device larger than the logged drive is accepted; only a smaller one is rejected.
        if (reader->sectorCount() < d.driveEndSector) {
            why = devicePath + " has " + std::to_string(reader->sectorCount()) +
                  " sectors, the log's drive " + std::to_string(d.driveEndSector);
            return false;
        }
        // The boot sector at the logged base sector is read again with the logged file system, up
        // to the logged range end. The result is converted as the log stored it and compared with
        // the saved set.
        partition::PartitionParams found;
        found.fileSystem = d.fileSystem;
        found.startSector = d.baseSector;
        found.endSector = d.rangeEnd;
        std::string problem;
        const bool computed = partition::ComputePartitionParams(*reader, found, &problem);
        std::string unused;
        const auto params = computed ? ToLogVolumeParams(found, unused) : std::nullopt;
        // A scan whose boot sector gave no geometry logs none; that drive's boot sector must
        // still give none.
        const bool match = d.savedVolume == LogVolumeParams{}
                               ? !computed
                               : params.has_value() && *params == d.savedVolume;
        if (!match) {
            why = "the boot sector at sector " + std::to_string(d.baseSector) + " of " +
                  devicePath + " does not give the logged volume parameters" +
                  (problem.empty() ? "" : " (" + problem + ")");
        }
        return match;
    }

    LogLoadEnd findDrive() {
        const RecoveryLogData& d = m_out.data;
        const LogDriveBinding& b = d.binding;
        std::string why;
        // An exact descriptor match is used at once, and a failed confirm there ends the search
        // with MediaMoved. Otherwise a disk whose descriptor differs only after its last "||" is
        // confirmed first. Then the user is asked, and the answer ends the search.
        if (b.physical) {
            for (const disk::PhysicalDisk& disk : m_request.disks) {
                if (disk.descriptor == b.descriptor) {
                    return use(disk.devicePath, disk.number, why);
                }
            }
            // For example, a logged "X||2" and a present "X||3" share "X". The question then names
            // disk numbers '2' and '3'.
            const std::string wanted = WithoutLastPart(b.descriptor, "||");
            for (const disk::PhysicalDisk& disk : m_request.disks) {
                if (WithoutLastPart(disk.descriptor, "||") != wanted ||
                    !confirm(disk.devicePath, why)) {
                    continue;
                }
                const std::string question =
                    "Original Media connection order on Disk number '" +
                    LastPart(b.descriptor, "||") +
                    "' has been replaced with media of disk number '" +
                    LastPart(disk.descriptor, "||") +
                    "' since you saved the selected recovery Log.\n\nDo you want to continue?";
                // Kept so the caller can tell which drive was offered, even when the user
                // declines.
                m_out.offeredDrive = disk.descriptor;
                if (!AskYes(m_request.prompter, question)) {
                    return LogLoadEnd::Declined;
                }
                return use(disk.devicePath, disk.number, why, true);
            }
        } else {
            // Logical drives are listed as "path|number". The logged key is the device path and
            // the key number, which DescribeDrive sets to the drive's end sector.
            const std::string key = b.devicePath + "|" + std::to_string(b.keyNumber);
            for (const std::string& drive : m_request.logicalDrives) {
                if (drive == key) {
                    return use(b.devicePath, d.diskNumber, why);
                }
            }
            // Fallback: a drive with the same number after its last "|" but another path. Its boot
            // sector must confirm before the user is asked.
            for (const std::string& drive : m_request.logicalDrives) {
                const std::string path = WithoutLastPart(drive, "|");
                if (LastPart(drive, "|") != std::to_string(b.keyNumber) || !confirm(path, why)) {
                    continue;
                }
                const std::string question =
                    "Original Media connection order on Drive letter '" + b.devicePath +
                    "' has been replaced with media of drive letter '" + path +
                    "' since you saved the selected recovery Log.\n\nDo you want to continue?";
                m_out.offeredDrive = drive;
                if (!AskYes(m_request.prompter, question)) {
                    return LogLoadEnd::Declined;
                }
                return use(path, d.diskNumber, why, true);
            }
        }
        // `why` holds the last confirm failure, which explains the mismatch better than the
        // general text.
        m_out.reason = why.empty() ? "no drive of this computer matches the log's drive" : why;
        return LogLoadEnd::MediaMoved;
    }

    LogLoadEnd use(const std::string& path, std::uint32_t number, std::string& why,
                   bool confirmed = false) {
        // A drive already confirmed in findDrive is not opened a second time.
        if (!confirmed && !confirm(path, why)) {
            m_out.reason = why;
            return LogLoadEnd::MediaMoved;
        }
        const RecoveryLogData& d = m_out.data;
        m_out.devicePath = path;
        m_out.diskNumber = number;
        // The session's parameters come from the volume in use, not the saved boot-sector copy,
        // from the base sector to the range end.
        m_out.params = FromLogVolumeParams(d.engineFileSystem, d.baseSector, d.rangeEnd, d.volume);
        return LogLoadEnd::Loaded;
    }

    bool readTree(bool deep) {
        // Taken for progress only: the loop below is bounded by the bytes of the log.
        std::uint64_t& nodeCount = m_out.data.nodeCount;
        if (!m_in.u64(nodeCount, "the node count")) {
            return false;
        }
        // Scoped flag: the tree is marked as loading for the whole read and cleared on every
        // return, including early failures.
        struct LoadingFlag {
            results::ResultsTree& tree;
            explicit LoadingFlag(results::ResultsTree& t) : tree(t) {
                tree.setLoadingFromLog(true);
            }
            ~LoadingFlag() { tree.setLoadingFromLog(false); }
        } loading(m_tree);

        std::string line;
        // The first line is the root line. Its record, present when the line is non-empty, is read
        // only to skip past it; ensureRoot supplies the root item.
        if (!m_in.line(line, "the first line of the tree")) {
            return false;
        }
        const results::TreeItem root = m_tree.ensureRoot();
        results::RecoveredItem record;
        if (!line.empty() && !DecodeRecord(m_in, record, deep)) {
            return false;
        }
        // base is the number of tabs before the root line's text, or the line's whole length when
        // it is all tabs. Depth is counted from there.
        const std::size_t base = line.find_first_not_of('\t') == std::string::npos
                                     ? line.size()
                                     : line.find_first_not_of('\t');
        results::TreeItem previous = root;
        std::uint64_t previousDepth = 0;
        std::uint64_t records = 0;
        for (;;) {
            if (m_in.atEnd()) {
                return m_in.fail("the log ends at byte " + std::to_string(m_in.offset()) +
                                 " before the end marker of its tree");
            }
            if (!m_in.line(line, "a line of the tree")) {
                return false;
            }
            if (line == kLogEndMarker) {
                return true;
            }
            if (line.empty()) {
                continue;
            }
            // A log that claims no tree items may hold only empty lines before its end marker.
            if (nodeCount == 0) {
                return m_in.fail("the log of an empty tree holds the item \"" + line + "\"");
            }
            // A line made only of tabs has no non-tab character, so its length is taken as its tab
            // count.
            const std::size_t tabs = std::min(line.find_first_not_of('\t'), line.size());
            // Deeper by any number of levels: a child of the previous item. Level with it: its
            // sibling. Shallower by k: k + 1 levels up from it; above the top is the top.
            results::TreeItem parent = 0;
            std::uint64_t depth = 1;
            // With base 0 and the previous item at depth 2: a line of 5 tabs is its child at depth
            // 3. A line of 2 tabs goes up 1 to its sibling at depth 2. A line of 1 tab goes up 2,
            // becoming a child of the root at depth 1.
            if (tabs > base && tabs - base > previousDepth) {
                parent = previous;
                depth = previousDepth + 1;
            } else {
                const std::uint64_t level = tabs > base ? tabs - base : 0;
                const std::uint64_t up =
                    tabs >= base ? previousDepth - level + 1 : previousDepth + 1;
                parent = previous;
                // The walk stops early at parent 0, and the depth is then 1.
                for (std::uint64_t i = 0; i < up && parent != 0; ++i) {
                    parent = m_tree.parent(parent);
                }
                depth = parent == 0 ? 1 : previousDepth + 1 - up;
            }
            if (!DecodeRecord(m_in, record, deep)) {
                return false;
            }
            previous = m_tree.AddFolderItem(parent, std::move(record.name), record.key,
                                            record.firstTimeStamp, record.secondTimeStamp,
                                            record.parentKey, record.flags, record.furtherValue);
            previousDepth = depth;
            // The name was moved out, and a Basic Search record never reads the last value, so the
            // record is reset before the next read.
            record = results::RecoveredItem{};
            if (++records % kProgressEvery == 0 && m_request.observer != nullptr) {
                // The total is never below the records read, so a low logged node count cannot
                // report more than all done.
                m_request.observer->progress(records, std::max(records, nodeCount));
            }
        }
    }

    bool readNtfsTables(bool deep) {
        RecoveryLogData& d = m_out.data;
        std::uint64_t count = 0;
        if (!m_in.u64(count, "the file table")) {
            return false;
        }
        // Same bound as DecodeTable, since each of the six texts takes at least one byte.
        if (count > m_in.left() / kFileTableTexts) {
            return m_in.fail("the file table claims " + std::to_string(count) +
                             " rows, more than the " + std::to_string(m_in.left()) +
                             " bytes left in the log can hold");
        }
        m_files.reserve(static_cast<std::size_t>(count));
        // One array is reused for every row; addFileRow turns it into a file-table row.
        std::array<std::string, kFileTableTexts> texts;
        for (std::uint64_t r = 0; r < count; ++r) {
            for (std::string& text : texts) {
                if (!m_in.text(text, "the file table")) {
                    return false;
                }
            }
            if (!addFileRow(r, texts)) {
                return false;
            }
        }
        // The flag is not tested on its own; m_in.ok() at the end, or the table read after it,
        // reports a failed read.
        m_in.u32(d.fileTableFlag, "the file table flag");
        if (deep) {
            return DecodeTable<kFileTableTexts, std::uint32_t>(m_in, d.partitionList,
                                                               "the partition list");
        }
        return m_in.ok();
    }

    // `index` counts from 0; messages number rows from 1.
    bool addFileRow(std::uint64_t index, const std::array<std::string, kFileTableTexts>& t) {
        const auto bad = [&](std::string_view what) {
            return m_in.fail("row " + std::to_string(index + 1) + " of the file table has " +
                             std::string(what));
        };
        // The locator: parent key "|" sector of the file's record "|".
        const std::string& locator = t[0];
        // For example "5|1234|" gives parent "5" and sector "1234". "5|" has only the final bar,
        // so its sector text is empty and the row is rejected.
        const auto bar = locator.find('|');
        if (bar == std::string::npos || locator.empty() || locator.back() != '|') {
            return bad("a malformed locator \"" + locator + "\"");
        }
        const auto parent = ParseDecimal(std::string_view(locator).substr(0, bar));
        const auto sector =
            ParseDecimal(std::string_view(locator).substr(bar + 1, locator.size() - bar - 2));
        if (!parent || !FitsU32(*parent) || !sector) {
            return bad("a malformed locator \"" + locator + "\"");
        }
        // Each record sector must lie on the logged drive before the listing may read it.
        if (*sector >= m_out.data.driveEndSector) {
            return bad("a record sector beyond the drive's end");
        }
        results::FileRow row;
        row.location = *sector;
        row.parentKey = static_cast<std::uint32_t>(*parent);
        row.kind = results::LocationKind::NtfsRecord;
        // Not kept by the log: the listing takes it from the record.
        row.flags = results::kFileDeletedUnread;
        // The row is added first, so size() - 1 is the row now being listed.
        m_files.add(row);
        // An empty second text leaves the row unlisted. When it is set, an empty size or time
        // counts as 0.
        if (!t[1].empty()) {
            const auto size = t[2].empty() ? std::optional<std::uint64_t>(0) : ParseDecimal(t[2]);
            const auto time = t[3].empty() ? std::optional<std::uint64_t>(0) : ParseDecimal(t[3]);
            if (!size || !time) {
                return bad("a malformed size or time");
            }
            m_files.setListed(m_files.size() - 1, t[1], *size, *time);
        }
        return true;
    }

    // The whole file, checksum line included; checkRest reports offsets into it.
    std::span<const std::byte> m_bytes;
    LogDecoder m_in;
    // Set by readTrailingChecksum; checkRest then allows no bytes after the tables.
    bool m_checksummed = false;  // m_in reads the log without its checksum line
    const LogLoadRequest& m_request;
    results::ResultsTree& m_tree;
    results::FileTable& m_files;
    // Filled field by field as the log is read and moved out by each return of run.
    LogLoadOutcome m_out;
};

}  // namespace

std::optional<LogVolumeParams> ToLogVolumeParams(const partition::PartitionParams& params,
                                                 std::string& why) {
    // Only the fields of the partition's own file system are assigned; the others keep their
    // initial values.
    LogVolumeParams v;
    switch (params.fileSystem) {
        case FileSystem::Fat16:
        case FileSystem::Fat32: {
            const partition::FatParams& f = params.fat;
            // The log holds these three FAT sectors in 32 bits. For example, a root start at
            // sector 5,000,000,000 cannot be stored, and nullopt is returned with `why` set.
            if (!FitsU32(f.rootStart) || !FitsU32(f.firstFatSector) ||
                !FitsU32(f.secondFatSector)) {
                why = "the FAT volume lies beyond sector 4294967295, which a log cannot record";
                return std::nullopt;
            }
            v.sectorsPerFat = f.sectorsPerFat;
            v.sectorsPerCluster = f.sectorsPerCluster;
            v.rootSectors = f.rootSectors;
            v.rootStart = static_cast<std::uint32_t>(f.rootStart);
            v.reservedSectors = f.reservedSectors;
            v.cluster0Sector = f.cluster0Sector;
            v.firstFatSector = static_cast<std::uint32_t>(f.firstFatSector);
            v.secondFatSector = static_cast<std::uint32_t>(f.secondFatSector);
            return v;
        }
        case FileSystem::Ntfs: {
            const partition::NtfsParams& n = params.ntfs;
            // The NTFS index-record size is the only NTFS value narrowed to 32 bits here.
            if (!FitsU32(n.sectorsPerIndexRecord)) {
                why = "the NTFS index records are too large for a log";
                return std::nullopt;
            }
            v.sectorsPerCluster = n.sectorsPerCluster;
            v.cluster0Sector = n.cluster0Sector;
            v.mftStart = n.mftSector;
            v.mftMirrStart = n.mftMirrSector;
            v.mftRecordSectors = n.sectorsPerMftRecord;
            v.indexRecordSectors = static_cast<std::uint32_t>(n.sectorsPerIndexRecord);
            return v;
        }
        case FileSystem::Unknown:
            break;
    }
    why = "the partition has no FAT or NTFS geometry";
    return std::nullopt;
}

// Rebuilds partition parameters from one logged volume set, the reverse of ToLogVolumeParams for
// the given file system.
partition::PartitionParams FromLogVolumeParams(FileSystem fs, std::uint64_t start,
                                               std::uint64_t end, const LogVolumeParams& v) {
    partition::PartitionParams p;
    p.fileSystem = fs;
    p.startSector = start;
    p.endSector = end;
    if (fs == FileSystem::Ntfs) {
        p.ntfs.sectorsPerCluster = v.sectorsPerCluster;
        p.ntfs.cluster0Sector = v.cluster0Sector;
        p.ntfs.mftSector = v.mftStart;
        p.ntfs.mftMirrSector = v.mftMirrStart;
        p.ntfs.sectorsPerMftRecord = v.mftRecordSectors;
        p.ntfs.sectorsPerIndexRecord = v.indexRecordSectors;
    } else {
        p.fat.sectorsPerFat = v.sectorsPerFat;
        p.fat.sectorsPerCluster = v.sectorsPerCluster;
        p.fat.rootSectors = v.rootSectors;
        p.fat.rootStart = v.rootStart;
        p.fat.reservedSectors = v.reservedSectors;
        p.fat.cluster0Sector = v.cluster0Sector;
        p.fat.firstFatSector = v.firstFatSector;
        p.fat.secondFatSector = v.secondFatSector;
        // Not in the log: the second FAT's place tells whether there is one.
        p.fat.fatCount = v.secondFatSector != v.firstFatSector ? 2 : 1;
    }
    return p;
}

// Fields go in the order Loader::run reads them. The FAT table is keyed on the scanned file system
// and the NTFS tables on the engine's, exactly as the loader tests them. The whole log is built in
// memory before it is returned.
std::vector<std::byte> EncodeRecoveryLog(const RecoveryLogData& d, const results::ResultsTree& tree,
                                         const results::FileTable& files) {
    const bool deep = d.mode == kDeepSearchMode;
    LogEncoder out;
    out.text(d.nodeKind);
    out.text(kLogMagic);
    out.text(d.diskModel);
    out.u32(d.mode);
    if (d.binding.physical) {
        out.text(kPhysicalBlock);
        out.text(d.binding.descriptor);
        out.u16(d.binding.diskNumber);
    } else {
        out.text(kLogicalBlock);
        out.text(d.binding.devicePath);
        out.u64(d.binding.keyNumber);
    }
    out.u16(d.diskNumber);
    out.u32(0);  // the whole-disk flag is always written as 0
    out.text(partition::FileSystemName(d.fileSystem));
    out.text(d.modeName);
    out.u64(d.rangeStart);
    out.u64(d.rangeEnd);
    out.u64(d.baseSector);
    out.u64(d.driveEndSector);
    EncodeVolume(out, d.savedVolume);
    EncodeVolume(out, d.volume);
    out.text(partition::FileSystemName(d.engineFileSystem));
    if (deep && d.fileSystem != FileSystem::Ntfs) {
        out.u64(d.fatTable.size());
        for (const auto& row : d.fatTable) {
            for (const std::string& text : row) {
                out.text(text);
            }
        }
    }
    // The loader uses this count only for progress and to reject items in an empty tree.
    out.u64(tree.folderRecordCount());
    EncodeTree(out, tree, deep);
    out.line(kLogEndMarker);
    if (d.engineFileSystem == FileSystem::Ntfs) {
        out.u64(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            for (const std::string& text : files.texts(i)) {
                out.text(text);
            }
        }
        out.u32(d.fileTableFlag);
        if (deep) {
            // Narrowed to 32 bits to match the u32 count DecodeTable reads for the partition list.
            out.u32(static_cast<std::uint32_t>(d.partitionList.size()));
            for (const auto& row : d.partitionList) {
                for (const std::string& text : row) {
                    out.text(text);
                }
            }
        }
    }
    // The checksum covers every byte before its line, which is the body readTrailingChecksum
    // checks.
    out.line(LogChecksumText(out.bytes()));
    return out.bytes();
}

bool WriteRecoveryLog(const std::string& path, const RecoveryLogData& data,
                      const results::ResultsTree& tree, const results::FileTable& files,
                      std::string& why) {
    // The log is built in full before the file is touched; `why` comes from ReplaceFileContents.
    const std::vector<std::byte> bytes = EncodeRecoveryLog(data, tree, files);
    return platform::ReplaceFileContents(path, bytes, why);
}

namespace {

// A logical drive, or a volume a search found on one, read through its own device: such a log
// is bound to the drive's device path and size, not to a disk.
bool BoundToLogicalDrive(disk::NodeKind nodeKind, bool throughDisk) {
    return (nodeKind == disk::NodeKind::Logical || nodeKind == disk::NodeKind::Recognised) &&
           !throughDisk;
}

// The node kind, disk model and drive binding of a log.
bool DescribeDrive(disk::NodeKind nodeKind, const disk::PhysicalDisk* onDisk,
                   const std::string& logicalDevicePath, bool throughDisk,
                   std::uint64_t driveEndSector, RecoveryLogData& d, std::string& why) {
    d.nodeKind = std::string(disk::NodeKindText(nodeKind));
    // A disk binding needs a known disk and a node not bound to a logical drive. Otherwise the
    // binding is the device path with the drive's end sector as its key, and d.diskNumber keeps
    // its initial value.
    if (onDisk != nullptr && !BoundToLogicalDrive(nodeKind, throughDisk)) {
        d.diskModel = onDisk->model;
        d.binding.physical = true;
        d.binding.descriptor = onDisk->descriptor;
        // The disk number is written as u16, so a larger number cannot be logged.
        if (onDisk->number > std::numeric_limits<std::uint16_t>::max()) {
            why = "disk number " + std::to_string(onDisk->number) + " is too large for a log";
            return false;
        }
        d.binding.diskNumber = static_cast<std::uint16_t>(onDisk->number);
        d.diskNumber = d.binding.diskNumber;
    } else {
        d.binding.physical = false;
        d.binding.devicePath = logicalDevicePath;
        d.binding.keyNumber = driveEndSector;
    }
    return true;
}

}  // namespace

// Logs a Basic Search over one scanned partition. The range and the base both begin at the
// partition start, and the range ends at the partition end.
std::optional<RecoveryLogData> DescribeBasicSearch(const BasicSearchSource& source,
                                                   const BasicSearchSession& session,
                                                   const results::FileTable& files,
                                                   std::string& why) {
    RecoveryLogData d;
    d.mode = kBasicSearchMode;
    if (!DescribeDrive(source.nodeKind, source.disk, source.logicalDevicePath, source.throughDisk,
                       source.driveEndSector, d, why)) {
        return std::nullopt;
    }
    const partition::PartitionParams& p = source.scanned;
    d.fileSystem = p.fileSystem;
    d.engineFileSystem = p.fileSystem;
    d.modeName = "Basic Search";
    d.rangeStart = p.startSector;
    d.rangeEnd = p.endSector;
    d.baseSector = p.startSector;
    d.driveEndSector = source.driveEndSector;
    // A FAT geometry rebuilt by scanning is the one in use; the boot sector gave none.
    partition::PartitionParams inUse = p;
    if (session.fileSystem != FileSystem::Ntfs && session.searched) {
        inUse.fat = session.fat.volume.params;
    }
    // The volume in use must fit the log's 32-bit fields; if it does not, nothing is logged.
    const auto volume = ToLogVolumeParams(inUse, why);
    if (!volume) {
        return std::nullopt;
    }
    d.volume = *volume;
    // Without boot-sector geometry the saved set stays as constructed. Loading then expects the
    // drive's boot sector to give none, as confirm checks against LogVolumeParams{}.
    if (source.paramsComputed) {
        const auto saved = ToLogVolumeParams(p, why);
        if (!saved) {
            return std::nullopt;
        }
        d.savedVolume = *saved;
    }
    // The flag is 1 only when the file table holds more than one row.
    d.fileTableFlag = files.size() > 1 ? 1 : 0;
    return d;
}

// Reads only the first four fields, with no checksum or drive checks, to learn which mode a log
// was written in. Any failed read, wrong magic or other mode gives kInvalidLogText.
std::optional<std::uint32_t> ReadRecoveryLogMode(std::span<const std::byte> bytes,
                                                 std::string& message) {
    LogDecoder in(bytes);
    std::string kind;
    std::string magic;
    std::string model;
    std::uint32_t mode = 0;
    in.text(kind, "the node kind");
    in.text(magic, "the magic text");
    in.text(model, "the disk model");
    in.u32(mode, "the mode");
    if (!in.ok() || magic != kLogMagic || (mode != kBasicSearchMode && mode != kDeepSearchMode)) {
        message = std::string(kInvalidLogText);
        return std::nullopt;
    }
    return mode;
}

LogLoadOutcome LoadRecoveryLog(std::span<const std::byte> bytes, const LogLoadRequest& request,
                               results::ResultsTree& tree, results::FileTable& files) {
    // Each call uses a fresh Loader, which serves a single run.
    return Loader(bytes, request, tree, files).run();
}

namespace {

// A number of a text the log holds; `fallback` when it is none.
std::uint64_t NumberOr(const std::string& text, std::uint64_t fallback) {
    // For example "42" gives 42; "" or "4x" gives `fallback`.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// The volumes a loaded Deep Search log was made with, found again on `reader`.
BasicSearchSession SessionOfLoadedDeepLog(const LogLoadOutcome& loaded, disk::SectorReader& reader,
                                          const results::FileTable* files,
                                          const results::ResultsTree* tree, std::string& problem) {
    // Volumes are found again from the log's own tables, not from its in-use volume set. Problems
    // are joined into `problem` with "; " and never stop the session from being built.
    const RecoveryLogData& d = loaded.data;
    BasicSearchSession session;
    session.fileSystem = d.engineFileSystem;
    session.searched = true;
    session.deep = true;
    if (d.engineFileSystem == FileSystem::Ntfs) {
        ntfs::NtfsDeepRequest request;
        request.start = d.rangeStart;
        request.end = d.rangeEnd;
        for (const auto& row : d.partitionList) {
            partition::PartitionParams p;
            p.fileSystem = FileSystem::Ntfs;
            // Columns 2 and 3 of each partition-list row are its start and end. A row whose end is
            // not past its start, including one with unparsable numbers that fall back to 0, is
            // left out.
            p.startSector = NumberOr(row[2], 0);
            p.endSector = NumberOr(row[3], 0);
            if (p.endSector > p.startSector) {
                request.partitions.push_back(p);
            }
        }
        static const results::FileTable kNoFiles;
        // Without a file table an empty one is passed; folder sectors are searched only when a
        // tree is given.
        session.ntfsVolumes = ntfs::FindNtfsVolumes(reader, request, files ? *files : kNoFiles);
        if (tree != nullptr) {
            session.ntfsFolderSectors = ntfs::FindFolderSectors(reader, session.ntfsVolumes, *tree);
        }
        for (const auto& volume : session.ntfsVolumes) {
            if (!volume.mftRunsError.empty()) {
                problem += (problem.empty() ? "" : "; ") + volume.mftRunsError;
            }
        }
        return session;
    }
    std::uint32_t number = 0;
    for (const auto& row : d.fatTable) {
        // FAT volumes are numbered from 1 in table order. A row that gives no volume is skipped
        // and named in `problem`.
        ++number;
        if (auto volume = fat::FatVolumeFromTableRow(row, number, reader.sectorCount())) {
            session.fatVolumes.push_back(std::move(*volume));
        } else {
            problem += (problem.empty() ? "" : "; ") + std::string("volume ") +
                       std::to_string(number) +
                       " of the log's volume table does not hold a "
                       "sound geometry; its folders are listed without files";
        }
    }
    return session;
}

}  // namespace

BasicSearchSession SessionOfLoadedLog(const LogLoadOutcome& loaded, disk::SectorReader& reader,
                                      std::string& problem, const results::FileTable* files,
                                      const results::ResultsTree* tree) {
    // A Deep Search log rebuilds its volumes. A Basic one uses loaded.params, which use() set from
    // the volume in use.
    if (loaded.data.mode == kDeepSearchMode) {
        return SessionOfLoadedDeepLog(loaded, reader, files, tree, problem);
    }
    BasicSearchSession session;
    const partition::PartitionParams& p = loaded.params;
    session.fileSystem = p.fileSystem;
    session.searched = true;
    if (p.fileSystem == FileSystem::Ntfs) {
        // The MFT run list is loaded only when a start is logged; `problem` is then replaced by
        // the load's error text.
        if (p.ntfs.mftSector != 0 || p.ntfs.mftMirrSector != 0) {
            ntfs::MftLoad load = ntfs::LoadMftRunList(reader, NtfsGeometryOf(p));
            session.ntfs.runs = std::move(load.runs);
            session.ntfs.sectorsPerCluster = p.ntfs.sectorsPerCluster;
            session.ntfs.partitionStart = p.ntfs.cluster0Sector;
            problem = load.error;
        }
        return session;
    }
    // The FAT geometry is taken as found because it came from the log, which was checked on
    // loading.
    session.fat.geometryFound = true;
    session.fat.volume = fat::MakeFatVolume(p.fileSystem == FileSystem::Fat32, p.startSector,
                                            p.endSector, p.fat, reader.sectorCount());
    return session;
}

// Logs a Deep Search. Unlike a Basic Search, its saved and in-use sets may both be missing, and
// found FAT volumes go into the FAT table. NTFS partitions go into the partition list, whose
// columns SessionOfLoadedDeepLog reads back.
std::optional<RecoveryLogData> DescribeDeepSearch(const DeepSearchSource& source,
                                                  const BasicSearchSession& session,
                                                  const results::FileTable&, std::string& why) {
    RecoveryLogData d;
    d.mode = kDeepSearchMode;
    if (!DescribeDrive(source.nodeKind, source.disk, source.logicalDevicePath, source.throughDisk,
                       source.driveEndSector, d, why)) {
        return std::nullopt;
    }
    d.fileSystem = source.fileSystem;
    d.engineFileSystem = source.fileSystem;
    d.modeName = "Deep Search";
    d.rangeStart = source.rangeStart;
    // The range may reach past the drive's end; what lies there was not searched.
    d.rangeEnd = std::min(source.rangeEnd, source.driveEndSector);
    d.baseSector = source.baseSector;
    d.driveEndSector = source.driveEndSector;
    std::string unused;
    // A saved set that cannot be converted is left out rather than failing the log.
    if (source.savedComputed) {
        // The boot sector at the base sector, which loading the log checks the drive by.
        if (const auto saved = ToLogVolumeParams(source.saved, unused)) {
            d.savedVolume = *saved;
        }
    }
    // The volume in use: the first one found (each FAT volume is kept in its table row, and
    // NTFS volumes are found again from their records when the log is loaded). None when
    // nothing was found, or when its FAT lies past what the record's 32-bit fields hold.
    partition::PartitionParams inUse;
    inUse.fileSystem = source.fileSystem;
    if (source.fileSystem == FileSystem::Ntfs && !session.ntfsVolumes.empty()) {
        const auto& g = session.ntfsVolumes.front().geometry;
        inUse.ntfs.sectorsPerCluster = g.sectorsPerCluster;
        inUse.ntfs.cluster0Sector = g.partitionStart;
        inUse.ntfs.mftSector = g.mftStartSector;
        inUse.ntfs.mftMirrSector = g.mftMirrSector;
        inUse.ntfs.sectorsPerMftRecord = g.sectorsPerMftRecord;
        inUse.ntfs.sectorsPerIndexRecord = 8;
        inUse.startSector = g.partitionStart;
    } else if (source.fileSystem != FileSystem::Ntfs && !session.fatVolumes.empty()) {
        inUse.fat = session.fatVolumes.front().volume.params;
        inUse.startSector = session.fatVolumes.front().volume.startSector;
    }
    // When nothing converts, d.volume stays as constructed. The loader skips checking a Deep
    // Search volume equal to LogVolumeParams{}.
    if (const auto volume = ToLogVolumeParams(inUse, unused)) {
        d.volume = *volume;
    }
    for (const auto& found : session.fatVolumes) {
        d.fatTable.push_back(fat::FatVolumeTableRow(found));
    }
    if (source.fileSystem == FileSystem::Ntfs) {
        std::uint32_t row = 0;
        // A find of a logical drive's search lists the drive's finds under the drive's key;
        // everything else the disk's partitions under its number.
        const bool driveFinds =
            source.nodeKind == disk::NodeKind::Recognised && !d.binding.physical;
        const std::string drive = driveFinds ? partition::DriveKey(source.logicalDevicePath)
                                             : std::to_string(d.diskNumber);
        // Each row holds six texts: the drive key, a row number from 1, the start, the end clipped
        // to the drive, the start again and the drive's end. Columns 2 and 3 are the ones read
        // back when loading.
        for (const auto& p : source.partitions) {
            const std::uint64_t end = std::min(p.endSector, source.driveEndSector);
            d.partitionList.push_back({drive, std::to_string(++row), std::to_string(p.startSector),
                                       std::to_string(end), std::to_string(p.startSector),
                                       std::to_string(source.driveEndSector)});
        }
    }
    // A Deep Search log always writes a file-table flag of 0.
    d.fileTableFlag = 0;
    return d;
}

}  // namespace engine::session

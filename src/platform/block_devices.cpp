/*
 * Gathers facts about the machine's block devices. ListWholeDisks walks sysfs for whole disks of
 * the known families and adds udev identity and legacy geometry. ListLogicalVolumes walks the same
 * tree for disks and their partitions, taking file-system properties from the udev database or,
 * when allowed, a libblkid probe, and mount points from mountinfo. Both sort first by
 * DiskFamilyRank and then by NaturalNameLess, and both read sysfs sizes in 512-byte units. Disk
 * images and the host name are handled by separate helpers that do not use sysfs.
 */
#include "platform/block_devices.h"

#include <blkid/blkid.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "platform/read_only_file.h"

namespace engine::platform {
namespace {

namespace fs = std::filesystem;

// Returns the first line of a sysfs attribute without its newline; a missing or unreadable file
// gives an empty string.
std::string ReadSysText(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// Only digits and whitespace are accepted, so a negative or suffixed value gives the fallback. So
// does all-whitespace text or a number too large for 64 bits, where std::stoull throws.
std::uint64_t ReadSysNumber(const fs::path& file, std::uint64_t fallback) {
    const std::string text = ReadSysText(file);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isdigit(c) || std::isspace(c);
        })) {
        return fallback;
    }
    try {
        return std::stoull(text);
    } catch (...) {
        return fallback;
    }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "nvme0n1" but not the controller "nvme0" or a partition "nvme0n1p2".
bool IsNvmeNamespace(std::string_view name) {
    if (!StartsWith(name, "nvme")) {
        return false;
    }
    // The 'n' is searched from index 4. nvme0n1 splits into 0 and 1, both digits. nvme0 has no 'n'
    // after the prefix, and nvme0n1p2 leaves 1p2, so both fail.
    const auto n = name.find('n', 4);
    return n != std::string_view::npos && AllDigits(name.substr(4, n - 4)) &&
           AllDigits(name.substr(n + 1));
}

// Letters and numbers compared run by run, numbers by value and letters by length first.
bool NaturalNameLess(const std::string& a, const std::string& b);

// One deleter type serves both udev handles; unique_ptr picks the matching unref by overload.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// A missing property and an empty one both come back as an empty string.
std::string Property(udev_device* dev, const char* key) {
    const char* value = udev_device_get_property_value(dev, key);
    return value != nullptr ? value : "";
}

// Looks the disk up by its kernel name, and a device udev does not know leaves facts untouched.
// The _ENC variants are preferred and decoded, with the plain property as the fallback. Identity
// fields are overwritten, and identityKnown set, only when at least one of the four is present.
void AddUdevFacts(udev* context, BlockDeviceFacts& facts) {
    std::unique_ptr<udev_device, UdevDeleter> dev(
        udev_device_new_from_subsystem_sysname(context, "block", facts.name.c_str()));
    if (!dev) {
        return;
    }
    facts.bus = Property(dev.get(), "ID_BUS");
    facts.sata = Property(dev.get(), "ID_ATA_SATA") == "1";
    auto pick = [&](const char* encoded, const char* plain) {
        std::string value = Property(dev.get(), encoded);
        return value.empty() ? Property(dev.get(), plain) : DecodeUdevEscapes(value);
    };
    const std::string vendor = pick("ID_VENDOR_ENC", "ID_VENDOR");
    const std::string model = pick("ID_MODEL_ENC", "ID_MODEL");
    const std::string revision = Property(dev.get(), "ID_REVISION");
    const std::string serial = Property(dev.get(), "ID_SERIAL_SHORT");
    if (!vendor.empty() || !model.empty() || !revision.empty() || !serial.empty()) {
        facts.identityKnown = true;
        facts.vendor = vendor;
        facts.model = model;
        facts.revision = revision;
        facts.serial = serial;
    }
}

// If the device cannot be opened, heads and sectorsPerTrack keep whatever they held and the open
// error is dropped.
void AddGeometry(BlockDeviceFacts& facts) {
    int errnum = 0;
    const ReadOnlyFile file = ReadOnlyFile::open(facts.devicePath, errnum);
    if (file.isOpen()) {
        file.legacyGeometry(facts.heads, facts.sectorsPerTrack);
    }
}

// sr devices, and SCSI devices of type 5 (CD/DVD) whatever their name.
bool IsOptical(const fs::path& dir, const std::string& name) {
    // A name of sr followed by digits needs no sysfs read; any other device has its SCSI type
    // read.
    return (StartsWith(name, "sr") && AllDigits(std::string_view(name).substr(2))) ||
           ReadSysText(dir / "device" / "type") == "5";
}

// Mount points by "major:minor", the first mount of each device.
using MountTable = std::map<std::string, std::string>;

// Splits each line on single spaces into its first five fields and skips shorter lines. emplace
// does not replace a key already present, so the first mount line of a device wins. The mount
// point is decoded from its octal escapes.
MountTable ReadMountTable(const fs::path& mountInfo) {
    MountTable table;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options ...
        std::vector<std::string_view> fields;
        std::string_view rest(line);
        while (fields.size() < 5 && !rest.empty()) {
            const auto space = rest.find(' ');
            fields.push_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        if (fields.size() == 5) {
            table.emplace(std::string(fields[2]), DecodeMountEscapes(fields[4]));
        }
    }
    return table;
}

// The "E:" properties of a udev database record; false when there is none.
bool ReadUdevRecord(const fs::path& file, std::map<std::string, std::string>& props) {
    std::ifstream in(file);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (StartsWith(line, "E:")) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                // Each E:KEY=VALUE line maps KEY to VALUE, split at the first '=', and a repeated
                // key keeps its last value. A file with no E: lines still returns true, with
                // nothing added.
                props[line.substr(2, eq - 2)] = line.substr(eq + 1);
            }
        }
    }
    return true;
}

// The same properties from libblkid's read-only superblock probe, for systems without udev.
std::map<std::string, std::string> ProbeFileSystem(const std::string& devicePath) {
    std::map<std::string, std::string> props;
    // Once the probe is created, it is freed on every path below.
    blkid_probe probe = blkid_new_probe_from_filename(devicePath.c_str());
    if (probe == nullptr) {
        return props;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID |
                                                 BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE |
                                                 BLKID_SUBLKS_VERSION);
    // A disk with a partition table is no volume, whatever stray signature it carries.
    blkid_probe_enable_partitions(probe, 1);
    // blkid_do_safeprobe returns 0 only for a single clear result; when nothing or ambiguous
    // signatures are found, the map stays empty. Tags are renamed to the udev keys so callers read
    // either source the same way.
    if (blkid_do_safeprobe(probe) == 0) {
        static constexpr std::pair<const char*, const char*> kNames[] = {
            {"USAGE", "ID_FS_USAGE"}, {"TYPE", "ID_FS_TYPE"}, {"VERSION", "ID_FS_VERSION"},
            {"LABEL", "ID_FS_LABEL"}, {"UUID", "ID_FS_UUID"},
        };
        for (const auto& [tag, key] : kNames) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe, tag, &value, nullptr) == 0 && value != nullptr) {
                props[key] = value;
            }
        }
    }
    blkid_free_probe(probe);
    return props;
}

std::optional<std::uint64_t> StatFreeBytes(const std::string& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bfree counts all free blocks, including those reserved for root, in units of f_frsize; the
    // product is taken in 64 bits.
    return std::uint64_t{info.f_bfree} * info.f_frsize;
}

// Volumes sort by the family of the disk they lie on; device-mapper and md volumes come last.
int VolumeRank(const std::string& diskName) {
    const int rank = DiskFamilyRank(diskName);
    // Unknown families, -1 from DiskFamilyRank, become 100 so they sort after every known family
    // (0 to 5).
    return rank < 0 ? 100 : rank;
}

}  // namespace

// Families are tested in order: sd, NVMe namespaces, mmcblk with only digits after it, vd, xvd,
// and loop with only digits after it. The sd, vd and xvd tests look at the prefix alone; anything
// else gives -1.
int DiskFamilyRank(const std::string& name) {
    if (StartsWith(name, "sd")) {
        return 0;
    }
    if (IsNvmeNamespace(name)) {
        return 1;
    }
    if (StartsWith(name, "mmcblk") && AllDigits(std::string_view(name).substr(6))) {
        return 2;  // not the boot and rpmb areas (mmcblk0boot0, mmcblk0rpmb)
    }
    if (StartsWith(name, "vd")) {
        return 3;
    }
    if (StartsWith(name, "xvd")) {
        return 4;
    }
    if (StartsWith(name, "loop") && AllDigits(std::string_view(name).substr(4))) {
        return 5;
    }
    return -1;
}

// Family comes first and the name second, so sdb sorts before nvme0n1, and within sd, sdb sorts
// before sdaa.
bool NaturalDiskLess(const std::string& a, const std::string& b) {
    const int ra = DiskFamilyRank(a);
    const int rb = DiskFamilyRank(b);
    if (ra != rb) {
        return ra < rb;
    }
    return NaturalNameLess(a, b);
}

namespace {

// Walks both names run by run. Where one name has a digit and the other a letter, the digit side
// is smaller. Number runs lose their leading zeros (keeping one digit) and then compare by length
// and text, which is by value, so sda2 comes before sda10. Letter runs also compare by length
// first, so sdz comes before sdaa. When all runs match, the name with less left over is smaller,
// and 01 and 1 compare equal.
bool NaturalNameLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        const bool digits = isDigit(a[i]);
        if (digits != isDigit(b[j])) {
            return digits;  // a number sorts before letters at the same place
        }
        std::size_t ei = i;
        std::size_t ej = j;
        while (ei < a.size() && isDigit(a[ei]) == digits) {
            ++ei;
        }
        while (ej < b.size() && isDigit(b[ej]) == digits) {
            ++ej;
        }
        std::string_view runA(a.data() + i, ei - i);
        std::string_view runB(b.data() + j, ej - j);
        if (digits) {
            while (runA.size() > 1 && runA.front() == '0') {
                runA.remove_prefix(1);
            }
            while (runB.size() > 1 && runB.front() == '0') {
                runB.remove_prefix(1);
            }
        }
        // Both letter runs and number runs: the shorter run is the smaller one.
        if (runA.size() != runB.size()) {
            return runA.size() < runB.size();
        }
        if (runA != runB) {
            return runA < runB;
        }
        i = ei;
        j = ej;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

// If sysBlock cannot be opened, the error-code constructor yields an end iterator and the list is
// empty.
std::vector<BlockDeviceFacts> ListWholeDisks(const fs::path& sysBlock, bool useUdev) {
    std::vector<BlockDeviceFacts> disks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        if (DiskFamilyRank(name) < 0) {
            continue;
        }
        const fs::path dir = entry.path();
        // Loop devices without a backing file are unattached and are left out.
        if (StartsWith(name, "loop") && ReadSysText(dir / "loop" / "backing_file").empty()) {
            continue;
        }
        BlockDeviceFacts facts;
        facts.name = name;
        facts.devicePath = "/dev/" + name;
        // sysfs counts the size in 512-byte units whatever the logical sector size is.
        facts.sizeBytes = ReadSysNumber(dir / "size", 0) * 512;
        if (facts.sizeBytes == 0) {
            continue;
        }
        // The logical block size falls back to 512 when the attribute is missing or not a number.
        facts.logicalSectorSize =
            static_cast<std::uint32_t>(ReadSysNumber(dir / "queue" / "logical_block_size", 512));
        facts.removable = ReadSysNumber(dir / "removable", 0) == 1;
        disks.push_back(std::move(facts));
    }
    std::sort(disks.begin(), disks.end(),
              [](const auto& x, const auto& y) { return NaturalDiskLess(x.name, y.name); });
    // Geometry is read only together with udev facts; with useUdev false, heads and
    // sectorsPerTrack keep their defaults. Without a udev context the udev facts are skipped, but
    // geometry is still read.
    if (useUdev) {
        std::unique_ptr<udev, UdevDeleter> context(udev_new());
        for (auto& facts : disks) {
            if (context) {
                AddUdevFacts(context.get(), facts);
            }
            AddGeometry(facts);
        }
    }
    return disks;
}

bool IsFloppy(const std::string& kernelName) {
    return StartsWith(kernelName, "fd") && AllDigits(std::string_view(kernelName).substr(2));
}

// Decodes \xHH escapes, so My\x20Disk becomes My Disk. The test i + 3 < size lets an escape end
// the string, and a backslash not followed by x and two hex digits is kept as it is.
std::string DecodeUdevEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Decodes three-digit octal escapes: \040 is 4 * 8 + 0 = 32, a space, so /media/My\040Disk becomes
// /media/My Disk.
std::string DecodeMountEscapes(std::string_view text) {
    std::string out;
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Only a failure to open sysBlock sets *error and returns nothing; any problem with a single
// device just leaves that device out.
std::vector<VolumeFacts> ListLogicalVolumes(const VolumeSources& sources,
                                            const std::string& leaveOut, std::string* error) {
    struct Candidate {
        std::string name;
        std::string diskName;
        fs::path dir;
        bool isPartition;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator blocks(sources.sysBlock, ec);
    if (ec) {
        if (error != nullptr) {
            *error = "Cannot read the block devices in " + sources.sysBlock.string() + ": " +
                     ec.message();
        }
        return {};
    }
    for (const auto& entry : blocks) {
        const std::string name = entry.path().filename().string();
        const fs::path dir = entry.path();
        if (IsFloppy(name) || IsOptical(dir, name)) {
            continue;
        }
        candidates.push_back({name, name, dir, false});
        std::error_code inner;
        // Each device is listed itself, then each subdirectory holding a partition attribute is
        // listed as one of its partitions, with the parent's name as diskName.
        for (const auto& sub : fs::directory_iterator(dir, inner)) {
            if (fs::exists(sub.path() / "partition", inner)) {
                candidates.push_back({sub.path().filename().string(), name, sub.path(), true});
            }
        }
    }
    const MountTable mounts = ReadMountTable(sources.mountInfo);
    std::vector<VolumeFacts> volumes;
    for (const Candidate& c : candidates) {
        VolumeFacts facts;
        facts.name = c.name;
        facts.devicePath = (sources.devDir / c.name).string();
        // Device-mapper volumes go by the names people know them by: /dev/mapper/<name>.
        if (const std::string mapped = ReadSysText(c.dir / "dm" / "name");
            !mapped.empty() && mapped.find('/') == std::string::npos && mapped != "." &&
            mapped != "..") {
            // Names containing a slash, and the names . and .., are refused so the path stays
            // inside the mapper directory.
            facts.devicePath = (sources.devDir / "mapper" / mapped).string();
        }
        facts.diskName = c.diskName;
        facts.diskPath = (sources.devDir / c.diskName).string();
        facts.isPartition = c.isPartition;
        // leaveOut is compared after the mapper renaming, so a device-mapper volume must be named
        // by its /dev/mapper path.
        if (facts.devicePath == leaveOut) {
            continue;
        }
        facts.sizeBytes = ReadSysNumber(c.dir / "size", 0) * 512;
        if (facts.sizeBytes == 0) {
            continue;  // a drive without a medium, a loop device without a file
        }
        if (c.isPartition) {
            // sysfs gives a partition's start in 512-byte units.
            facts.startSector = ReadSysNumber(c.dir / "start", 0);
        }
        // The major:minor text keys both the udev database file (b followed by it) and the mount
        // table.
        const std::string dev = ReadSysText(c.dir / "dev");
        std::map<std::string, std::string> props;
        if (!ReadUdevRecord(sources.udevData / ("b" + dev), props)) {
            // Without a udev record the device is left out, unless probeWithoutUdev allows a blkid
            // probe of it.
            if (!sources.probeWithoutUdev) {
                continue;
            }
            props = ProbeFileSystem(facts.devicePath);
        }
        // Swap ("other") and closed encryption containers ("crypto") are no volumes to scan.
        if (props["ID_FS_USAGE"] != "filesystem" || props["ID_CDROM"] == "1" ||
            props["ID_DRIVE_FLOPPY"] == "1") {
            continue;
        }
        facts.fsType = props["ID_FS_TYPE"];
        facts.fsVersion = props["ID_FS_VERSION"];
        // The escaped label is preferred, so a label with spaces or other escaped bytes comes back
        // whole.
        facts.fsLabel = props.count("ID_FS_LABEL_ENC") != 0
                            ? DecodeUdevEscapes(props["ID_FS_LABEL_ENC"])
                            : props["ID_FS_LABEL"];
        facts.fsUuid = props["ID_FS_UUID"];
        if (const auto it = mounts.find(dev); it != mounts.end()) {
            facts.mountPoint = it->second;
            // When sources has a freeSpace hook, it replaces the statvfs call. Unmounted volumes
            // get neither a mountPoint nor freeBytes.
            facts.freeBytes = sources.freeSpace ? sources.freeSpace(facts.mountPoint)
                                                : StatFreeBytes(facts.mountPoint);
        }
        volumes.push_back(std::move(facts));
    }
    // Volumes are ordered by their disk's family and then by their own name, so a partition sorts
    // among all volumes of its family rather than directly under its disk.
    std::sort(volumes.begin(), volumes.end(), [](const VolumeFacts& a, const VolumeFacts& b) {
        const int ra = VolumeRank(a.diskName);
        const int rb = VolumeRank(b.diskName);
        if (ra != rb) {
            return ra < rb;
        }
        return NaturalNameLess(a.name, b.name);
    });
    return volumes;
}

std::optional<BlockDeviceFacts> ImageFileFacts(const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // The path used to open the file and shown in errors is the absolute one when it can be
    // formed, otherwise the path as given.
    const std::string shown = ec ? path : absolute.string();
    int errnum = 0;
    const ReadOnlyFile file = ReadOnlyFile::open(shown, errnum);
    if (!file.isOpen()) {
        error = "Cannot open disk image " + shown + ": " + ErrorText(errnum);
        return std::nullopt;
    }
    const std::int64_t size = file.size(errnum);
    if (size < 0) {
        error = "Cannot tell the size of disk image " + shown + ": " + ErrorText(errnum);
        return std::nullopt;
    }
    // Files smaller than one 512-byte sector are refused; a larger size is kept as it is,
    // including any partial last sector.
    if (size < 512) {
        error =
            "Disk image " + shown + " holds no whole sector (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    BlockDeviceFacts facts;
    facts.name = absolute.filename().string();
    facts.devicePath = shown;
    facts.isImage = true;
    facts.sizeBytes = static_cast<std::uint64_t>(size);
    file.legacyGeometry(facts.heads, facts.sectorsPerTrack);
    return facts;
}

std::string ComputerName() {
    std::array<char, 256> name{};
    // Passing one byte less than the buffer leaves its zeroed last byte in place, so the string is
    // terminated even if the name is cut short.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return std::string(name.data());
}

}  // namespace engine::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::platform {

// What the system tells about one whole disk (or a disk image the user added), without
// reading the medium.
struct BlockDeviceFacts {
    std::string name;        // kernel name ("sda", "nvme0n1") or the image's file name
    std::string devicePath;  // "/dev/sda", or the image's absolute path
    bool isImage = false;
    std::uint64_t sizeBytes = 0;
    std::uint32_t logicalSectorSize = 512;
    bool removable = false;
    std::string bus;  // udev ID_BUS: "ata", "usb", "scsi", "ieee1394", ... ("" when unknown)
    bool sata = false;
    std::string vendor;
    std::string model;
    std::string revision;
    std::string serial;
    bool identityKnown = false;  // vendor/model/revision/serial were available
    // HDIO_GETGEO; 0 when the driver does not answer or the device cannot be opened.
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
};

// The disk families the drive tree shows, in the order they are listed.
// Returns -1 for block devices that are not disks of ours (ram, zram, dm, md, sr, ...).
int DiskFamilyRank(const std::string& kernelName);

// Natural order of kernel names within one family: "sdb" before "sdaa" (letters compare by
// length first, as the kernel hands them out), "loop2" before "loop10".
bool NaturalDiskLess(const std::string& a, const std::string& b);

// Whole disks below `sysBlock` in natural order. Loop devices count only when they have a
// backing file; empty devices (a card reader without a card) are left out. With `useUdev`
// the identity and bus come from the udev database, and the geometry from the device itself.
std::vector<BlockDeviceFacts> ListWholeDisks(const std::filesystem::path& sysBlock = "/sys/block",
                                             bool useUdev = true);

// What the system tells about one block device that holds a file system, without reading the
// medium (except through libblkid's probe where udev has no record of the device).
struct VolumeFacts {
    std::string name;        // kernel name: "sda1", "nvme0n1p3", "dm-0", "md127", "loop0p1"
    std::string devicePath;  // "/dev/" + name
    // The whole device a partition belongs to ("sda" for "sda1"); a device that is no
    // partition names itself.
    std::string diskName;
    std::string diskPath;  // "/dev/" + diskName
    bool isPartition = false;
    std::uint64_t startSector = 0;  // a partition's first 512-byte sector on its disk
    std::uint64_t sizeBytes = 0;
    std::string fsType;     // "ntfs", "vfat", "ext4", ...
    std::string fsVersion;  // "FAT32", "FAT16", "FAT12", "1.0", ...
    std::string fsLabel;
    std::string fsUuid;
    std::string mountPoint;  // its first mount; empty when not mounted
    // f_bfree * f_frsize of the mount point; nullopt when not mounted or the query failed.
    std::optional<std::uint64_t> freeBytes;
};

// Where the volume listing reads from. The defaults are the running system's; tests point them
// at recorded trees.
struct VolumeSources {
    std::filesystem::path sysBlock = "/sys/block";
    // The udev database: one file per device named "b<major>:<minor>", "E:KEY=VALUE" lines.
    std::filesystem::path udevData = "/run/udev/data";
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    // Where the device nodes are; tests put image files there under the recorded names.
    std::filesystem::path devDir = "/dev";
    // Probe a device with libblkid (read-only) when udev holds no record of it.
    bool probeWithoutUdev = true;
    // Free bytes of the file system mounted at a directory; empty: statvfs.
    std::function<std::optional<std::uint64_t>(const std::string&)> freeSpace;
};

// True for floppy drives ("fd0").
bool IsFloppy(const std::string& kernelName);

// A mountinfo path with its octal escapes ("\040" for a space) decoded.
std::string DecodeMountEscapes(std::string_view text);

// A udev *_ENC value (ID_FS_LABEL_ENC ...) with its "\x20"-style escapes decoded.
std::string DecodeUdevEscapes(const std::string& text);

// The block devices holding a file system (udev ID_FS_USAGE "filesystem"): partitions, whole
// disks without a table, device-mapper, md and loop volumes, in natural order of their disks
// and names. Optical drives and floppies are left out, and so are swap and closed encryption
// containers (their usage is not "filesystem"), and the device whose path is `leaveOut`.
// When the block device folder cannot be read, `error` (if given) names it and why.
std::vector<VolumeFacts> ListLogicalVolumes(const VolumeSources& sources = {},
                                            const std::string& leaveOut = {},
                                            std::string* error = nullptr);

// Facts of a disk image file; nullopt with `error` set when it is missing, not a regular file
// or block device, empty, or cannot be opened for reading.
std::optional<BlockDeviceFacts> ImageFileFacts(const std::string& path, std::string& error);

// The computer's name, at most 255 characters; empty when it cannot be had.
std::string ComputerName();

}  // namespace engine::platform

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

// Facts of a disk image file; nullopt with `error` set when it is missing, not a regular file
// or block device, empty, or cannot be opened for reading.
std::optional<BlockDeviceFacts> ImageFileFacts(const std::string& path, std::string& error);

// The computer's name, at most 255 characters; empty when it cannot be had.
std::string ComputerName();

}  // namespace engine::platform

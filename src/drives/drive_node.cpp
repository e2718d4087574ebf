/*
 * Turns a physical disk description into its drive-tree node record and label, and reads the disk
 * number back out of such a label. DiskNode and DiskLabel share MediaText and the same trimmed
 * size text, so the label and the size-and-media line describe the disk alike. ShowDiskProperties
 * lays out thirteen of the record's texts as named rows. DiskNumberFromLabel inverts the "(Disk<N>
 * - " part that DiskLabel writes.
 */
#include "drives/drive_node.h"

#include <charconv>

#include "base/format_size.h"

namespace engine::drives {
namespace {

// Images are checked first, so an image of a removable disk still gets the image text; among real
// disks, a bus named exactly "USB" marks an external disk and any other bus a fixed one.
std::string MediaText(const disk::PhysicalDisk& disk) {
    if (disk.isImage) {
        return disk::kImageMediaText;
    }
    if (disk.removable) {
        return "Removable Media";
    }
    return disk.busName == "USB" ? "External hard disk media" : "Fixed hard disk media";
}

}  // namespace

DriveNode DiskNode(const disk::PhysicalDisk& disk, const std::string& modeName) {
    const std::string media = MediaText(disk);
    const std::string sizeText = base::Trim(base::FormatSize(disk.sizeBytes));
    const std::string numberText = std::to_string(disk.number);
    DriveNode node;
    node.nodeLabel = DiskLabel(disk);
    node.mediaText = media;
    node.modeName = modeName;
    node.diskNumberText = numberText;
    node.diskName = "Disk" + numberText;
    node.diskModel = disk.model;
    // An empty media text leaves the size out as well, so this line holds both or nothing.
    node.sizeAndMedia = media.empty() ? "" : sizeText + " - " + media;
    node.propModel = disk.model;
    node.propMediaType = media;
    node.propInterface = disk.busName;
    node.propCapacity = sizeText;
    node.propCylinders = std::to_string(disk.cylinders);
    node.propHeads = std::to_string(disk.heads);
    node.propSectors = std::to_string(disk.totalSectors);
    node.propBytesPerSector = std::to_string(disk.bytesPerSector);
    node.propSectorsPerTrack = std::to_string(disk.sectorsPerTrack);
    node.propFirmware = disk.revision;
    node.propVendor = disk.vendor;
    node.propSerial = disk.serial;
    node.propSystemName = disk.systemName;
    node.propDeviceId = disk.devicePath;
    // Whole mebibytes, rounded down: 3,221,225,472 bytes shift to 3072, and anything under
    // 1,048,576 bytes becomes 0.
    node.diskSizeMB = disk.sizeBytes >> 20;
    return node;
}

std::string DiskLabel(const disk::PhysicalDisk& disk) {
    return MediaText(disk) + " (Disk" + std::to_string(disk.number) + " - " +
           base::Trim(base::FormatSize(disk.sizeBytes)) + ")";
}

std::vector<std::pair<std::string, std::string>> ShowDiskProperties(const DriveNode& node) {
    return {
        {"1. Model :", node.propModel},
        {"2. MediaType :", node.propMediaType},
        {"3. Interface Type :", node.propInterface},
        {"4. Capacity(size) :", node.propCapacity},
        {"5. Cylinders :", node.propCylinders},
        {"6. Heads :", node.propHeads},
        {"7. Sectors :", node.propSectors},
        {"8. Bytes per Sector :", node.propBytesPerSector},
        {"9. Sector per Track :", node.propSectorsPerTrack},
        {"10. Firmware Revision ID :", node.propFirmware},
        {"11. Serial Number :", node.propSerial},
        {"12. System Name :", node.propSystemName},
        {"13. Physical Device ID :", node.propDeviceId},
    };
}

std::optional<std::uint32_t> DiskNumberFromLabel(const std::string& label) {
    const auto open = label.find("(Disk");
    if (open == std::string::npos) {
        return std::nullopt;
    }
    // Skips the five characters of "(Disk"; for "... (Disk12 - <size>)" the text up to the dash is
    // "12 ", trimmed to "12".
    const auto begin = open + 5;
    const auto dash = label.find('-', begin);
    const std::string digits = base::Trim(
        label.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin));
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Rejects an empty number, overflow past 32 bits and any trailing text: a label with no dash,
    // such as "(Disk3)", leaves "3)" and yields nullopt.
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace engine::drives

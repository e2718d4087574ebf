#include "disk/physical_disks.h"

#include <array>
#include <charconv>

#include "base/format_size.h"

namespace engine::disk {
namespace {

constexpr int kNoBusName = 13;
constexpr std::uint32_t kFallbackHeads = 255;
constexpr std::uint32_t kFallbackSectorsPerTrack = 63;

std::string MediaText(const platform::BlockDeviceFacts& facts, const std::string& busName) {
    if (facts.isImage) {
        return kImageMediaText;
    }
    if (facts.removable) {
        return "Removable Media";
    }
    return busName == "USB" ? "External hard disk media" : "Fixed hard disk media";
}

}  // namespace

std::string BusTypeName(int busType) {
    static const std::array<const char*, 13> kNames = {
        "UNKNOWN", "SCSI", "ATAPI", "ATA",  "IEEE 1394", "SSA",     "FIBRE",
        "USB",     "RAID", "iSCSI", "SAS",  "SATA",      "Reserved"};
    if (busType < 0 || busType >= static_cast<int>(kNames.size())) {
        return {};
    }
    return kNames[static_cast<std::size_t>(busType)];
}

int BusTypeFromUdev(const std::string& idBus, bool sata) {
    if (idBus == "ata") {
        return sata ? 11 : 3;
    }
    if (idBus == "usb") {
        return 7;
    }
    if (idBus == "scsi") {
        return 1;
    }
    if (idBus == "ieee1394") {
        return 4;
    }
    return kNoBusName;  // nvme, virtio, mmc, images: no name in the table
}

PhysicalDisk BuildPhysicalDisk(const platform::BlockDeviceFacts& facts, std::uint32_t number,
                               const std::string& modeName, const std::string& systemName) {
    PhysicalDisk disk;
    disk.number = number;
    disk.devicePath = facts.devicePath;
    disk.removable = facts.removable;
    // The whole size counts, not cylinders x heads x sectors, which would drop the last
    // partial cylinder from every scan.
    disk.totalSectors = facts.sizeBytes / 512;
    const bool geometryKnown = facts.heads != 0 && facts.sectorsPerTrack != 0;
    disk.heads = geometryKnown ? facts.heads : kFallbackHeads;
    disk.sectorsPerTrack = geometryKnown ? facts.sectorsPerTrack : kFallbackSectorsPerTrack;
    disk.cylinders = disk.totalSectors / (std::uint64_t{disk.heads} * disk.sectorsPerTrack);
    disk.bytesPerSector = facts.logicalSectorSize != 0 ? facts.logicalSectorSize : 512;

    const std::string busName = base::Trim(BusTypeName(BusTypeFromUdev(facts.bus, facts.sata)));
    std::string model;
    std::string vendor;
    std::string revision;
    std::string serial;
    if (facts.isImage) {
        model = facts.name;
    } else if (facts.identityKnown) {
        vendor = base::Trim(facts.vendor);
        // Linux reports "ATA" as the vendor of every ATA disk; it names no maker.
        if (vendor == "ATA") {
            vendor.clear();
        }
        model = base::Trim(facts.model);
        if (!vendor.empty()) {
            model = vendor + " " + model;
            vendor.clear();
        }
        model = base::Trim(model) + " " + busName + " Device";
        revision = facts.revision;
        serial = facts.serial;
    }

    const std::string media = MediaText(facts, busName);
    const std::string sizeText = base::Trim(base::FormatSize(facts.sizeBytes));
    const std::string numberText = std::to_string(number);

    DriveNode& node = disk.node;
    node.nodeLabel = media + " (Disk" + numberText + " - " + sizeText + ")";
    node.mediaText = media;
    node.modeName = modeName;
    node.diskNumberText = numberText;
    node.diskName = "Disk" + numberText;
    node.diskModel = model;
    node.sizeAndMedia = media.empty() ? "" : sizeText + " - " + media;
    node.propModel = model;
    node.propMediaType = media;
    node.propInterface = busName;
    node.propCapacity = sizeText;
    node.propCylinders = std::to_string(disk.cylinders);
    node.propHeads = std::to_string(disk.heads);
    node.propSectors = std::to_string(disk.totalSectors);
    node.propBytesPerSector = std::to_string(disk.bytesPerSector);
    node.propSectorsPerTrack = std::to_string(disk.sectorsPerTrack);
    node.propFirmware = revision;
    node.propVendor = vendor;
    node.propSerial = serial;
    node.propSystemName = systemName;
    node.propDeviceId = facts.devicePath;
    node.diskSizeMB = facts.sizeBytes >> 20;

    disk.descriptor = model + "||" + sizeText + "||" + node.propSectors + "||" + numberText;
    return disk;
}

DiskEnumeration EnumeratePhysicalDisks(const std::vector<platform::BlockDeviceFacts>& facts,
                                       const std::string& modeName,
                                       const std::string& systemName) {
    DiskEnumeration result;
    for (const auto& f : facts) {
        const auto number = static_cast<std::uint32_t>(result.disks.size());
        result.disks.push_back(BuildPhysicalDisk(f, number, modeName, systemName));
        result.descriptors.push_back(result.disks.back().descriptor);
    }
    return result;
}

DiskEnumeration EnumeratePhysicalDisks(const DiskSources& sources, const std::string& modeName) {
    std::vector<platform::BlockDeviceFacts> facts;
    if (!sources.imagesOnly) {
        facts = platform::ListWholeDisks();
    }
    std::vector<std::string> errors;
    for (const auto& path : sources.imagePaths) {
        std::string error;
        if (auto image = platform::ImageFileFacts(path, error)) {
            facts.push_back(std::move(*image));
        } else {
            errors.push_back(std::move(error));
        }
    }
    DiskEnumeration result = EnumeratePhysicalDisks(facts, modeName, platform::ComputerName());
    result.errors = std::move(errors);
    return result;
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
    const auto begin = open + 5;
    const auto dash = label.find('-', begin);
    const std::string digits =
        base::Trim(label.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin));
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace engine::disk

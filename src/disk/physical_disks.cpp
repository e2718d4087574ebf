/*
 * Builds the description of each physical disk or image file from the facts the platform layer
 * gathers: geometry, bus name, a model text and a descriptor string. EnumeratePhysicalDisks takes
 * the machine's whole disks unless only images are wanted, then appends the image files that could
 * be opened. It numbers all of them by position, so disk numbers stay contiguous even when an
 * image fails.
 */
#include "disk/physical_disks.h"

#include <array>

#include "base/format_size.h"

namespace engine::disk {
namespace {

// One past the last index of the name table, so BusTypeName gives empty text for it.
constexpr int kNoBusName = 13;
constexpr std::uint32_t kFallbackHeads = 255;
constexpr std::uint32_t kFallbackSectorsPerTrack = 63;

}  // namespace

std::string BusTypeName(int busType) {
    static const std::array<const char*, 13> kNames = {
        "UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394", "SSA",     "FIBRE",
        "USB",     "RAID", "iSCSI", "SAS", "SATA",      "Reserved"};
    if (busType < 0 || busType >= static_cast<int>(kNames.size())) {
        return {};
    }
    return kNames[static_cast<std::size_t>(busType)];
}

int BusTypeFromUdev(const std::string& idBus, bool sata) {
    if (idBus == "ata") {
        // SATA and parallel ATA share the udev bus "ata" and are told apart by the flag.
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
                               const std::string& systemName) {
    PhysicalDisk disk;
    disk.number = number;
    disk.devicePath = facts.devicePath;
    disk.removable = facts.removable;
    // The whole size counts, not cylinders x heads x sectors, which would drop the last
    // partial cylinder from every scan.
    disk.totalSectors = facts.sizeBytes / 512;
    // If either value is 0 the geometry counts as unknown, and 255 heads of 63 sectors are used
    // for both, so the cylinder division never divides by zero.
    const bool geometryKnown = facts.heads != 0 && facts.sectorsPerTrack != 0;
    disk.heads = geometryKnown ? facts.heads : kFallbackHeads;
    disk.sectorsPerTrack = geometryKnown ? facts.sectorsPerTrack : kFallbackSectorsPerTrack;
    // Example: 1,000,000,000 bytes give 1953125 sectors; at 255 x 63 = 16065 sectors a cylinder
    // that is 121 cylinders, and the 9260 sectors left over stay in totalSectors.
    disk.cylinders = disk.totalSectors / (std::uint64_t{disk.heads} * disk.sectorsPerTrack);
    disk.bytesPerSector = facts.logicalSectorSize != 0 ? facts.logicalSectorSize : 512;

    const std::string busName = base::Trim(BusTypeName(BusTypeFromUdev(facts.bus, facts.sata)));
    std::string model;
    std::string vendor;
    std::string revision;
    std::string serial;
    // An image keeps its file name as its model and has no vendor, revision or serial; a disk
    // whose identity is unknown gets an empty model.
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
        // A real vendor is folded into the model and cleared, giving "<vendor> <model> <bus>
        // Device", for example "Maker X1 SATA Device".
        model = base::Trim(model) + " " + busName + " Device";
        revision = facts.revision;
        serial = facts.serial;
    }

    disk.sizeBytes = facts.sizeBytes;
    disk.isImage = facts.isImage;
    disk.busName = busName;
    disk.model = model;
    disk.vendor = vendor;
    disk.revision = revision;
    disk.serial = serial;
    disk.systemName = systemName;
    // FormatSize's text is trimmed so that the descriptor carries no padding.
    disk.descriptor = model + "||" + base::Trim(base::FormatSize(facts.sizeBytes)) + "||" +
                      std::to_string(disk.totalSectors) + "||" + std::to_string(number);
    return disk;
}

DiskEnumeration EnumeratePhysicalDisks(const std::vector<platform::BlockDeviceFacts>& facts,
                                       const std::string& systemName) {
    DiskEnumeration result;
    for (const auto& f : facts) {
        const auto number = static_cast<std::uint32_t>(result.disks.size());
        result.disks.push_back(BuildPhysicalDisk(f, number, systemName));
        result.descriptors.push_back(result.disks.back().descriptor);
    }
    return result;
}

std::optional<platform::VolumeSources> LogicalVolumeSources(const DiskSources& sources) {
    // Sources given by a caller win even with imagesOnly; otherwise imagesOnly means no logical
    // drives are listed, and default sources mean the running machine.
    if (sources.volumes) {
        return sources.volumes;
    }
    if (sources.imagesOnly) {
        return std::nullopt;
    }
    return platform::VolumeSources{};
}

DiskEnumeration EnumeratePhysicalDisks(const DiskSources& sources) {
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
            // An image that fails is left out of the disks, so it takes no number, and its message
            // goes to the result's errors.
            errors.push_back(std::move(error));
        }
    }
    DiskEnumeration result = EnumeratePhysicalDisks(facts, platform::ComputerName());
    result.errors = std::move(errors);
    return result;
}

}  // namespace engine::disk

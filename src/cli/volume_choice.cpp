/*
 * Turns a volume named on the command line, either a device path or an image file, into a logical
 * drive, and lists the descriptors of the machine's drives and of image files. A hidden
 * --system-root value, kept in one static string, points every volume listing and the device-node
 * check at a recorded tree. CLI11 writes that string during the parse, so these functions see the
 * recorded machine only when called after it. FindNamedVolume sends regular files to
 * ImageFileVolume and everything else through the volume listing, matched by device path.
 */
#include "cli/volume_choice.h"

#include <CLI/CLI.hpp>
#include <array>
#include <filesystem>
#include <system_error>

#include "disk/sector_reader.h"
#include "drives/drive_selection.h"
#include "partition/boot_sector.h"
#include "platform/block_devices.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using engine::drives::LogicalDrive;

// Bound to --system-root by AddSystemRootOption; empty means the running system.
std::string& SystemRoot() {
    static std::string root;
    return root;
}

// True when `path` lies in the folder of the device nodes of a recorded machine.
bool IsUnderRecordedDevices(const std::string& path) {
    if (SystemRoot().empty()) {
        return false;
    }
    // The trailing slash keeps a sibling folder from counting: with root /rec, "/rec/dev/sdb1"
    // matches and "/rec/devx/a" does not. The test is on the text as given, with links not
    // followed.
    const std::string devices = (fs::path(SystemRoot()) / "dev").string() + "/";
    return path.rfind(devices, 0) == 0;
}

// The path with every symbolic link followed, to compare /dev/disk/by-label/X with /dev/sdb1.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    // A path that cannot be resolved is compared as written.
    return ec ? path : resolved.string();
}

}  // namespace

void AddSystemRootOption(CLI::App& app) {
    app.add_option("--system-root", SystemRoot(),
                   "Read the volume list of a machine recorded in this folder")
        ->group("");
}

engine::platform::VolumeSources VolumeSourcesOfThisRun() {
    // Without a root the sources stay default-constructed, which the header gives as the running
    // system's.
    engine::platform::VolumeSources sources;
    if (!SystemRoot().empty()) {
        const fs::path root = SystemRoot();
        sources.sysBlock = root / "sys/block";
        sources.udevData = root / "run/udev/data";
        sources.mountInfo = root / "proc/self/mountinfo";
        sources.devDir = root / "dev";
    }
    return sources;
}

std::optional<LogicalDrive> ImageFileVolume(const std::string& path, std::string& why) {
    const auto facts = engine::platform::ImageFileFacts(path, why);
    if (!facts) {
        return std::nullopt;
    }
    engine::disk::ReadError error;
    // Only sector 0 is read, to learn the file system; if opening or reading fails, that step's
    // message goes into `why`.
    const auto reader = engine::disk::DeviceReader::open(facts->devicePath, &error);
    std::array<std::byte, engine::partition::kBootSectorSize> boot{};
    if (!reader || !reader->read(0, boot, &error)) {
        why = error.message;
        return std::nullopt;
    }
    engine::platform::VolumeFacts volume;
    volume.name = facts->name;
    volume.devicePath = facts->devicePath;
    volume.sizeBytes = facts->sizeBytes;
    // Named as udev names them, so the drive shows its file system as a listed volume does.
    using engine::partition::FileSystem;
    switch (engine::partition::RecogniseBootSector(boot)) {
        case FileSystem::Ntfs:
            volume.fsType = "ntfs";
            break;
        case FileSystem::Fat32:
            volume.fsType = "vfat";
            volume.fsVersion = "FAT32";
            break;
        case FileSystem::Fat16:
            volume.fsType = "vfat";
            volume.fsVersion = "FAT16";
            break;
        case FileSystem::Unknown:
            break;
    }
    LogicalDrive drive = engine::drives::DescribeLogicalDrive(volume);
    // On no disk: its sectors lie nowhere but in the file.
    drive.mapping.onDynamicDisk = true;
    return drive;
}

std::optional<NamedVolume> FindNamedVolume(const std::string& path,
                                           const std::vector<engine::disk::PhysicalDisk>& disks,
                                           std::string& why) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
        // A path that does not exist ends here, before any listing is read.
        why = "cannot open " + path + ": " + ec.message();
        return std::nullopt;
    }
    // The device nodes of a recorded machine are image files, found in its volume list.
    if (fs::is_regular_file(status) && !IsUnderRecordedDevices(path)) {
        auto drive = ImageFileVolume(path, why);
        if (!drive) {
            return std::nullopt;
        }
        return NamedVolume{std::move(*drive), true};
    }
    // Under a recorded root the device nodes are regular files, so the block-device test is
    // skipped for them and they go on to the listing.
    if (!fs::is_block_file(status) && !IsUnderRecordedDevices(path)) {
        why = path + " is neither a block device nor an image file";
        return std::nullopt;
    }
    std::string listError;
    const auto drives = engine::drives::EnumerateLogicalDrives(
        VolumeSourcesOfThisRun(), "", disks, engine::drives::DeviceOpener(), &listError);
    // Both sides are resolved, so /dev/disk/by-label/X matches a drive listed as /dev/sdb1; the
    // exact comparison comes first and still works when resolving fails.
    const std::string wanted = Resolved(path);
    for (const LogicalDrive& drive : drives) {
        if (drive.facts.devicePath == path || Resolved(drive.facts.devicePath) == wanted) {
            return NamedVolume{drive, false};
        }
    }
    // A listing error is reported only when no drive matched; a drive found in a partial listing
    // is still returned.
    why = listError.empty() ? path + " holds no file system that 'velantrix volumes' lists"
                            : "cannot list the volumes of this machine: " + listError;
    return std::nullopt;
}

std::vector<std::string> LogicalDriveDescriptors(const std::vector<std::string>& images,
                                                 std::vector<std::string>& errors) {
    std::vector<std::string> descriptors;
    std::string listError;
    // Only the descriptors are wanted: no disks, so no partition table is read for a mapping.
    for (const LogicalDrive& drive : engine::drives::EnumerateLogicalDrives(
             VolumeSourcesOfThisRun(), "", {}, engine::drives::DeviceOpener(), &listError)) {
        descriptors.push_back(drive.descriptor);
    }
    if (!listError.empty()) {
        errors.push_back("cannot list the volumes of this machine: " + listError);
    }
    // The machine's drives come first, in listing order, then the images in the order given; each
    // image that fails adds one line to `errors` and no descriptor.
    for (const std::string& image : images) {
        std::string why;
        if (const auto drive = ImageFileVolume(image, why)) {
            descriptors.push_back(drive->descriptor);
        } else {
            errors.push_back(why);
        }
    }
    return descriptors;
}

}  // namespace cli

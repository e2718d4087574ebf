/*
 * Checks EnumerateLogicalDrives on a recorded machine of sysfs, udev and mount data plus in-memory
 * disk sectors. The expectations cover which volumes are listed and in what order, how labels,
 * serials, free-space texts and descriptors are formed, and how each volume maps back to a run of
 * sectors on a physical disk. Extents and dynamic-disk flags depend on the partition tables read
 * through the opener as well as on the recorded facts.
 */
#include "drives/logical_drives.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/recorded_machine.h"
#include "support/sparse_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::drives::LogicalDrive;
using testing_support::SparseDisk;

// Formats udev properties for a volume; usage defaults to "filesystem", and the crypto, raid and
// other usages below mark volumes that stay out of the list.
std::string Fs(const std::string& type, const std::string& version, const std::string& labelEnc,
               const std::string& uuid, const std::string& usage = "filesystem") {
    return testing_support::UdevFileSystem(type, version, labelEnc, uuid, usage);
}

// 31289344 sectors * 512 = 14.92 GiB.
constexpr std::uint64_t kStick = 31289344;      // 14.92 GB
// 976771072 sectors, 465.76 GiB, shared by the NTFS partition and the md members.
constexpr std::uint64_t kNtfsPart = 976771072;  // 465.76 GB
constexpr std::uint64_t kDisk = 976773168;

// The physical disks of the tree and their sectors, opened by device path.
struct Disks {
    std::vector<engine::disk::PhysicalDisk> list;
    std::map<std::string, std::shared_ptr<SparseDisk>> sectors;

    // Numbers disks by insertion order, which fixes the extent disk numbers expected below:
    // nvme0n1 0, sda 1, sdb 2, sdc 3, sdd 4, sde 5, sdf 6.
    SparseDisk& add(const std::string& name, std::uint64_t totalSectors) {
        engine::platform::BlockDeviceFacts facts;
        facts.name = name;
        facts.devicePath = "/dev/" + name;
        facts.sizeBytes = totalSectors * 512;
        const auto number = static_cast<std::uint32_t>(list.size());
        list.push_back(engine::disk::BuildPhysicalDisk(facts, number, "host"));
        auto disk = std::make_shared<SparseDisk>(totalSectors, facts.devicePath);
        sectors[facts.devicePath] = disk;
        return *disk;
    }

    engine::drives::DiskOpener opener() const {
        return [this](const engine::disk::PhysicalDisk& d, engine::disk::ReadError*) {
            return testing_support::BorrowedReader(*sectors.at(d.devicePath));
        };
    }
};

TEST(EnumerateLogicalDrives, ListsMapsAndLabelsTheVolumesOfARecordedMachine) {
    testing_support::TempDir dir;
    testing_support::RecordedMachine m(dir.path());
    Disks disks;

    // A laptop NVMe disk: the EFI partition, and an encrypted LVM volume group whose opened
    // mapping holds the root file system and swap.
    testing_support::WriteGpt(disks.add("nvme0n1", 1000215216),
                              {{testing_support::kBasicDataType, 2048, 1050623},
                               {testing_support::kBasicDataType, 1050624, 1000214527}});
    // The NVMe whole disk has a table and no file system of its own, and neither it, its LUKS
    // partition nor the LVM member beneath is listed.
    m.device("nvme0n1", "259:0", 1000215216, "E:ID_PART_TABLE_TYPE=gpt");
    m.partition("nvme0n1", "nvme0n1p1", "259:1", 2048, 1048576,
                Fs("vfat", "FAT32", "", "A1B2-0C3D"));
    m.partition("nvme0n1", "nvme0n1p2", "259:2", 1050624, 999163904,
                Fs("crypto_LUKS", "2", "", "0d9e-luks", "crypto"));
    m.device("dm-0", "253:0", 999131136, Fs("LVM2_member", "LVM2 001", "", "pv", "raid"));
    m.device("dm-1", "253:1", 950000000, Fs("ext4", "1.0", "root", "6f1c-ext4"));
    m.mapperName("dm-1", "vg-root");
    // Swap, with usage "other", stays out; only the opened root mapping dm-1 is listed, under its
    // mapper name.
    m.device("dm-2", "253:2", 16000000, Fs("swap", "1", "", "5ab-swap", "other"));
    m.mount("253:1", "/");
    m.mount("259:1", "/boot/efi");
    // The same device mounted twice: its label and root use the first mount point, /boot/efi.
    m.mount("259:1", "/mnt/second-mount-of-efi");
    m.freeSpace("/", 100ull << 30);
    // Zero free space gives an empty free-space text, unlike the "Unknown Size " of an unmounted
    // volume.
    m.freeSpace("/boot/efi", 0);

    // A FAT32 stick mounted at a folder with a space, and the same volume listed by name
    // whatever its label's spaces.
    SparseDisk& stick = disks.add("sda", kStick + 2048);
    testing_support::WriteMbrEntry(stick, 0, 0, 0x0C, 2048, kStick);
    m.device("sda", "8:0", kStick + 2048, "E:ID_PART_TABLE_TYPE=dos");
    m.partition("sda", "sda1", "8:1", 2048, kStick, Fs("vfat", "FAT32", "STICK", "0BCD-12EF"));
    // The mountinfo escape \040 decodes to a space, and freeSpace is keyed by the decoded path.
    m.mount("8:1", "/media/user/my\\040stick");
    m.freeSpace("/media/user/my stick", 1536ull << 20);

    // An unmounted NTFS partition whose label holds a TAB.
    SparseDisk& data = disks.add("sdb", kDisk);
    testing_support::WriteMbrEntry(data, 0, 0, 0x07, 2048, kNtfsPart);
    m.device("sdb", "8:16", kDisk, "E:ID_PART_TABLE_TYPE=dos");
    // The udev label escape \x09 decodes to a TAB in the drive's label.
    m.partition("sdb", "sdb1", "8:17", 2048, kNtfsPart,
                Fs("ntfs", "", "Old\\x09Data", "01D9F00A4C3B2A10"));

    // A disk with a dynamic-disk partition beside an NTFS one.
    SparseDisk& dynamic = disks.add("sdc", kDisk);
    testing_support::WriteMbrEntry(dynamic, 0, 0, 0x07, 63, 1000000);
    // Type 0x42 in the same table makes sdc1, the NTFS entry beside it, count as on a dynamic
    // disk.
    testing_support::WriteMbrEntry(dynamic, 0, 1, 0x42, 1000063, 2000000);
    m.device("sdc", "8:32", kDisk, "E:ID_PART_TABLE_TYPE=dos");
    m.partition("sdc", "sdc1", "8:33", 63, 1000000, Fs("ntfs", "", "Legacy", "0000000000ABCDEF"));

    // Two members of an md mirror, and the mirror mounted.
    disks.add("sdd", kDisk);
    // sde fails reading from sector 0, so its table cannot be read; sde2 on it still gets its
    // extent from sysfs and counts as on a dynamic disk.
    disks.add("sde", kDisk).failAt(0);
    m.device("sdd", "8:48", kDisk, "E:ID_PART_TABLE_TYPE=dos");
    m.partition("sdd", "sdd1", "8:49", 2048, kNtfsPart,
                Fs("linux_raid_member", "1.2", "host:0", "9a-md", "raid"));
    m.device("sde", "8:64", kDisk, "E:ID_PART_TABLE_TYPE=dos");
    m.partition("sde", "sde1", "8:65", 2048, kNtfsPart,
                Fs("linux_raid_member", "1.2", "host:0", "9a-md", "raid"));
    // Both raid members stay out; only the md127 mirror built on them is listed.
    m.device("md127", "9:127", kNtfsPart - 4096, Fs("ext4", "1.0", "", "77-md"));
    m.mount("9:127", "/srv");  // statvfs fails: the free space stays unknown

    // A card reader's FAT16 card without a table, an unreadable disk's NTFS partition, an
    // optical drive with a disc, a floppy, an empty loop device and a card reader without a card.
    disks.add("sdf", 4000000);
    m.device("sdf", "8:80", 4000000, Fs("vfat", "FAT16", "CARD", "1234-ABCD"));
    m.partition("sde", "sde2", "8:66", kNtfsPart + 2048, 1000, Fs("ntfs", "", "", "1"));
    // The optical disc and the floppy are not listed, mounted or not, nor are the zero-sized loop
    // device and card reader.
    m.device("sr0", "11:0", 1400000, Fs("iso9660", "Joliet Extension", "DISC", "2020"));
    m.mount("11:0", "/media/user/DISC");
    m.device("fd0", "2:0", 2880, Fs("vfat", "FAT12", "FLOPPY", "1111-2222"));
    m.device("loop0", "7:0", 0, "");
    m.device("sdg", "8:96", 0, "");
    // A volume udev knows nothing of; with the probe turned off it is not listed.
    m.device("vda", "254:0", 100000, "");

    const auto drives =
        engine::drives::EnumerateLogicalDrives(m.sources(), "", disks.list, disks.opener());
    struct Want {
        std::string device;
        std::string label;
        std::string serial;
        std::string freeText;
        std::string rootPath;
        bool hasExtent;
        std::uint32_t disk;
        std::uint64_t start;
        std::uint64_t end;
        bool dynamic;
    };
    // Mounted volumes take their mount path as label and root, unmounted ones their device path;
    // free space is "Unknown Size " when unmounted or when statvfs fails. NTFS and FAT serials
    // read as hex without the dash or leading zeros, NTFS keeping the last eight digits; other
    // types keep the UUID as given.
    const std::vector<Want> want = {
        {"/dev/sda1", "/media/user/my stick (14.92 GB - STICK - FAT32)", "BCD12EF", "1.50 GB",
         "/media/user/my stick", true, 1, 2048, 2048 + kStick, false},
        {"/dev/sdb1", "/dev/sdb1 (465.76 GB - Old\tData - NTFS)", "4C3B2A10", "Unknown Size ",
         "/dev/sdb1", true, 2, 2048, 2048 + kNtfsPart, false},
        {"/dev/sdc1", "/dev/sdc1 (488.28 MB - Legacy - NTFS)", "ABCDEF", "Unknown Size ",
         "/dev/sdc1", true, 3, 63, 1000063, true},
        {"/dev/sde2", "/dev/sde2 (500.00 KB -  - NTFS)", "1", "Unknown Size ", "/dev/sde2", true, 5,
         kNtfsPart + 2048, kNtfsPart + 3048, true},
        {"/dev/sdf", "/dev/sdf (1.91 GB - CARD - FAT16)", "1234ABCD", "Unknown Size ", "/dev/sdf",
         true, 6, 0, 4000000, false},
        {"/dev/nvme0n1p1", "/boot/efi (512.00 MB -  - FAT32)", "A1B20C3D", "", "/boot/efi", true, 0,
         2048, 2048 + 1048576, false},
        // Names outside the disk families: letter runs by length first, as for disks.
        {"/dev/md127", "/srv (465.76 GB -  - EXT4)", "77-md", "Unknown Size ", "/srv", false, 0, 0,
         0, true},
        {"/dev/mapper/vg-root", "/ (453.00 GB - root - EXT4)", "6f1c-ext4", "100.00 GB", "/", false,
         0, 0, 0, true},
    };
    // Sizes are sectors * 512 in binary units with two decimals: sdf's 4000000 sectors are 1.91
    // GB, vg-root's 950000000 are 453.00 GB, sde2's 1000 are 500.00 KB.
    ASSERT_EQ(drives.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const LogicalDrive& d = drives[i];
        const Want& w = want[i];
        SCOPED_TRACE(w.device);
        EXPECT_EQ(d.facts.devicePath, w.device);
        EXPECT_EQ(d.label, w.label);
        EXPECT_EQ(d.serialText, w.serial);
        EXPECT_EQ(d.freeSpaceText, w.freeText);
        EXPECT_EQ(d.rootPath, w.rootPath);
        EXPECT_EQ(d.totalBytes, d.totalSectors * 512);
        // A logical descriptor is the device path and sector count joined by one '|', unlike the
        // "||" of disk descriptors.
        EXPECT_EQ(d.descriptor, w.device + "|" + std::to_string(d.totalSectors));
        EXPECT_EQ(d.mapping.hasExtent, w.hasExtent);
        EXPECT_EQ(d.mapping.extentDiskNumber, w.disk);
        EXPECT_EQ(d.mapping.extentStartSector, w.start);
        EXPECT_EQ(d.mapping.extentEndSector, w.end);
        // A volume that is not one run of sectors on a disk, such as md127 or vg-root, has no
        // extent, disk number and sectors 0, and counts as on a dynamic disk.
        EXPECT_EQ(d.mapping.onDynamicDisk, w.dynamic);
    }

    // The first row stays 0 wherever the volume lies on its disk.
    const engine::drives::PropertyRows rows =
        ShowLogicalProperties(LogicalDriveNode(drives[0], "Deep Search"));
    // End is the volume's length in sectors, kStick, not its end on the disk, 2048 + kStick.
    const engine::drives::PropertyRows wantRows = {
        {"1. Start Sector :", "0"},         {"2. End Sector : ", std::to_string(kStick)},
        {"3. Partition Type : ", "FAT32"},  {"4. Volume : ", "/dev/sda1"},
        {"5. Label : ", "STICK"},           {"6. Size : ", "14.92 GB"},
        {"7. Free Space : ", "1.50 GB"},    {"8. Search Mode : ", "Deep Search"},
        {"9. Serial Number : ", "BCD12EF"},
    };
    EXPECT_EQ(rows, wantRows);

    // The filter leaves out one device path.
    const auto filtered = engine::drives::EnumerateLogicalDrives(m.sources(), "/dev/sdb1",
                                                                 disks.list, disks.opener());
    // Leaving out sdb1 moves sdc1 up to index 1: the filter drops only the matching path and keeps
    // the order.
    ASSERT_EQ(filtered.size(), want.size() - 1);
    EXPECT_EQ(filtered[1].facts.devicePath, "/dev/sdc1");
}

TEST(EnumerateLogicalDrives, TellsWhyTheVolumeListCannotBeRead) {
    engine::platform::VolumeSources sources;
    sources.sysBlock = "/nonexistent/sys/block";
    std::string error;
    // An unreadable sysBlock directory gives an empty list and an error text naming the path.
    EXPECT_TRUE(engine::drives::EnumerateLogicalDrives(sources, "", {}, {}, &error).empty());
    EXPECT_NE(error.find("/nonexistent/sys/block"), std::string::npos) << error;
}

TEST(VolumeFileSystemName, NamesByTypeAndFatVersion) {
    const struct {
        const char* type;
        const char* version;
        const char* name;
    } cases[] = {
        {"ntfs", "", "NTFS"},     {"vfat", "FAT32", "FAT32"}, {"vfat", "FAT16", "FAT16"},
        {"vfat", "FAT12", "FAT"}, {"exfat", "1.0", "EXFAT"},  {"btrfs", "", "BTRFS"},
        {"", "", "Unknown"},
    };
    for (const auto& c : cases) {
        // vfat is named by its version only for FAT32 and FAT16, FAT12 falling back to "FAT";
        // other types are upper-cased, and an empty type reads "Unknown".
        EXPECT_EQ(engine::drives::VolumeFileSystemName(c.type, c.version), c.name) << c.type;
    }
}

TEST(DecodeMountEscapes, DecodesOctalEscapesOnly) {
    EXPECT_EQ(engine::platform::DecodeMountEscapes("/media/a\\040b\\011c\\134d"),
              "/media/a b\tc\\d");
    // Only a backslash followed by three octal digits is decoded; shorter runs or non-octal digits
    // are copied as they stand.
    EXPECT_EQ(engine::platform::DecodeMountEscapes("/x\\04"), "/x\\04");  // cut short
    EXPECT_EQ(engine::platform::DecodeMountEscapes("/x\\890"), "/x\\890");
}

}  // namespace

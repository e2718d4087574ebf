/*
 * Checks how a PhysicalDisk becomes a DriveNode for the tree. The label joins the media kind, disk
 * number and size; the model text depends on bus and identity; the thirteen property rows are read
 * from the node. DiskNumberFromLabel has to recover the number from any such label, so the label
 * format and the parser change together.
 */
#include "drives/drive_node.h"

#include <gtest/gtest.h>

#include "support/disk_facts.h"

namespace engine::drives {
namespace {

constexpr auto Disk = testing_support::DiskFacts;

TEST(DiskNode, LabelsAndModelsFollowMediaAndBus) {
    // 500107862016 bytes is 465.76 GiB, shown as "465.76 GB".
    auto sata = Disk(500107862016ull, "ata", false);
    sata.sata = true;
    sata.identityKnown = true;
    sata.vendor = "ATA";
    sata.model = "Samsung SSD 860 ";
    auto stick = Disk(16ull << 30, "usb", true);
    stick.identityKnown = true;
    stick.vendor = "SanDisk ";
    stick.model = "Cruzer";
    auto usbDisk = Disk(1ull << 40, "usb", false);
    usbDisk.identityKnown = true;
    usbDisk.vendor = "  ";  // spaces only: no vendor
    usbDisk.model = "Expansion";
    auto nvme = Disk(256ull << 30, "nvme", false);
    auto image = Disk(64ull << 20, "", false);
    image.isImage = true;
    image.name = "card.img";

    const struct {
        const char* why;
        platform::BlockDeviceFacts facts;
        const char* label;
        const char* model;
        const char* bus;
    } rows[] = {
        {"fixed SATA", sata, "Fixed hard disk media (Disk3 - 465.76 GB)",
         "Samsung SSD 860 SATA Device", "SATA"},
        {"USB stick", stick, "Removable Media (Disk3 - 16.00 GB)", "SanDisk Cruzer USB Device",
         "USB"},
        {"USB hard disk", usbDisk, "External hard disk media (Disk3 - 1.00 TB)",
         "Expansion USB Device", "USB"},
        {"bus the table does not name, no identity", nvme,
         "Fixed hard disk media (Disk3 - 256.00 GB)", "", ""},
        {"image file", image, "Disk Image File (Disk3 - 64.00 MB)", "card.img", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Trailing spaces of vendor and model are dropped. A SATA disk's model gains " SATA
        // Device" without its vendor, a USB disk joins vendor and model before " USB Device", a
        // disk without identity has no model, and an image shows its file name.
        const DriveNode d = DiskNode(disk::BuildPhysicalDisk(r.facts, 3, "host"), "Basic Search");
        EXPECT_EQ(d.nodeLabel, r.label);
        EXPECT_EQ(d.propModel, r.model);
        EXPECT_EQ(d.propInterface, r.bus);
        EXPECT_EQ(d.propVendor, "");
        EXPECT_EQ(DiskNumberFromLabel(d.nodeLabel), 3u);
    }
}

TEST(DiskNode, CountsEverySectorAndFillsTheThirteenRows) {
    // 1 GB + 7 sectors: not a whole number of 255 x 63 cylinders.
    auto f = Disk(1000000000ull + 7 * 512, "ata", false);
    f.identityKnown = true;
    f.model = "WDC WD10";
    f.revision = "01.01A01";
    f.serial = "WD-123";
    f.logicalSectorSize = 4096;
    const disk::PhysicalDisk d = disk::BuildPhysicalDisk(f, 0, "workstation");
    const DriveNode node = DiskNode(d, "Deep Search");

    EXPECT_EQ(d.totalSectors, 1953132u);  // the real size / 512, last partial cylinder kept
    // 1953132 / (255 * 63) = 1953132 / 16065 = 121, as row 5 shows; the leftover sectors still
    // count in the total.
    EXPECT_EQ(d.cylinders, 1953132u / (255 * 63));
    EXPECT_EQ(d.descriptor, "WDC WD10 ATA Device||953.68 MB||1953132||0");
    EXPECT_EQ(node.sizeAndMedia, "953.68 MB - Fixed hard disk media");
    EXPECT_EQ(node.modeName, "Deep Search");
    // 1000003584 bytes / 1048576 = 953.68 MB, while diskSizeMB keeps only the whole megabytes,
    // 953.
    EXPECT_EQ(node.diskSizeMB, 953u);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1. Model :", "WDC WD10 ATA Device"},
        {"2. MediaType :", "Fixed hard disk media"},
        {"3. Interface Type :", "ATA"},
        {"4. Capacity(size) :", "953.68 MB"},
        {"5. Cylinders :", "121"},
        {"6. Heads :", "255"},
        {"7. Sectors :", "1953132"},
        {"8. Bytes per Sector :", "4096"},
        {"9. Sector per Track :", "63"},
        {"10. Firmware Revision ID :", "01.01A01"},
        {"11. Serial Number :", "WD-123"},
        {"12. System Name :", "workstation"},
        {"13. Physical Device ID :", "/dev/sdx"},
    };
    // The bytes-per-sector row reports the logical sector size, 4096, while the sector count stays
    // in 512-byte units.
    EXPECT_EQ(ShowDiskProperties(node), expected);
}

TEST(DiskNumberFromLabel, ReadsTheNumberBetweenDiskAndDash) {
    const struct {
        const char* label;
        std::optional<std::uint32_t> number;
    } rows[] = {
        {"Fixed hard disk media (Disk0 - 465.76 GB)", 0},
        {"Removable Media (Disk12 - 7.45 GB)", 12},
        {"Disk Image File (Disk 7 -", 7},
        {"Partition - 1 ( NTFS )", std::nullopt},
        {"Fixed hard disk media (Disk - 1.00 GB)", std::nullopt},
        {"(Disk4x - 1 MB)", std::nullopt},
    };
    // The number has to follow "Disk", with at most one space before it, and be ended by " -"; no
    // digits, or a letter after them, gives no number.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(DiskNumberFromLabel(r.label), r.number);
    }
}

}  // namespace
}  // namespace engine::drives

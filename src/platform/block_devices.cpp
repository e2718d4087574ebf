#include "platform/block_devices.h"

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/read_only_file.h"

namespace engine::platform {
namespace {

namespace fs = std::filesystem;

std::string ReadSysText(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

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
    const auto n = name.find('n', 4);
    return n != std::string_view::npos && AllDigits(name.substr(4, n - 4)) &&
           AllDigits(name.substr(n + 1));
}

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Property(udev_device* dev, const char* key) {
    const char* value = udev_device_get_property_value(dev, key);
    return value != nullptr ? value : "";
}

// udev escapes spaces in ID_MODEL etc.; the *_ENC forms keep them as \x20.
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

void AddGeometry(BlockDeviceFacts& facts) {
    int errnum = 0;
    const ReadOnlyFile file = ReadOnlyFile::open(facts.devicePath, errnum);
    if (file.isOpen()) {
        file.legacyGeometry(facts.heads, facts.sectorsPerTrack);
    }
}

}  // namespace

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

bool NaturalDiskLess(const std::string& a, const std::string& b) {
    const int ra = DiskFamilyRank(a);
    const int rb = DiskFamilyRank(b);
    if (ra != rb) {
        return ra < rb;
    }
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

std::vector<BlockDeviceFacts> ListWholeDisks(const fs::path& sysBlock, bool useUdev) {
    std::vector<BlockDeviceFacts> disks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysBlock, ec)) {
        const std::string name = entry.path().filename().string();
        if (DiskFamilyRank(name) < 0) {
            continue;
        }
        const fs::path dir = entry.path();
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
        facts.logicalSectorSize =
            static_cast<std::uint32_t>(ReadSysNumber(dir / "queue" / "logical_block_size", 512));
        facts.removable = ReadSysNumber(dir / "removable", 0) == 1;
        disks.push_back(std::move(facts));
    }
    std::sort(disks.begin(), disks.end(),
              [](const auto& x, const auto& y) { return NaturalDiskLess(x.name, y.name); });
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

std::optional<BlockDeviceFacts> ImageFileFacts(const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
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
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return std::string(name.data());
}

}  // namespace engine::platform

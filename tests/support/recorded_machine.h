#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/block_devices.h"

namespace testing_support {

// A machine's sysfs block tree, udev database and mount table, recorded into a folder. Device
// paths are "/dev/" + name unless placeDevicesIn() names a folder where the test puts image
// files under the device names.
class RecordedMachine {
public:
    explicit RecordedMachine(const std::filesystem::path& root) {
        m_sources.sysBlock = root / "sys/block";
        m_sources.udevData = root / "run/udev/data";
        m_sources.mountInfo = root / "proc/self/mountinfo";
        m_sources.probeWithoutUdev = false;
        m_sources.freeSpace = [free = m_free](const std::string& dir) {
            const auto it = free->find(dir);
            return it == free->end() ? std::nullopt : std::optional(it->second);
        };
        Put(m_sources.mountInfo, "");
    }

    // A whole device; `udev` holds its "E:" lines (empty: no udev record).
    void device(const std::string& name, const std::string& dev, std::uint64_t sectors,
                const std::string& udev) {
        record(m_sources.sysBlock / name, dev, sectors, udev);
    }
    void partition(const std::string& disk, const std::string& name, const std::string& dev,
                   std::uint64_t start, std::uint64_t sectors, const std::string& udev) {
        const std::filesystem::path dir = m_sources.sysBlock / disk / name;
        record(dir, dev, sectors, udev);
        Put(dir / "partition", "1");
        Put(dir / "start", std::to_string(start));
    }
    // A mountinfo line as the kernel writes it: the mount point with octal escapes.
    void mount(const std::string& dev, const std::string& escapedDir) {
        std::ofstream(m_sources.mountInfo, std::ios::app)
            << m_nextMountId++ << " 1 " << dev << " / " << escapedDir
            << " rw,relatime shared:1 - fstype /dev/x rw\n";
    }
    void freeSpace(const std::string& dir, std::uint64_t bytes) { (*m_free)[dir] = bytes; }
    void placeDevicesIn(const std::filesystem::path& dir) { m_sources.devDir = dir; }
    // The device-mapper name of a mapped device: listed as /dev/mapper/<name>.
    void mapperName(const std::string& name, const std::string& mapped) {
        Put(m_sources.sysBlock / name / "dm" / "name", mapped);
    }
    std::string devicePath(const std::string& name) const {
        return (m_sources.devDir / name).string();
    }
    const engine::platform::VolumeSources& sources() const { return m_sources; }

    static void Put(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << '\n';
    }

private:
    void record(const std::filesystem::path& dir, const std::string& dev, std::uint64_t sectors,
                const std::string& udev) {
        Put(dir / "size", std::to_string(sectors));
        Put(dir / "dev", dev);
        if (!udev.empty()) {
            Put(m_sources.udevData / ("b" + dev), udev);
        }
    }

    engine::platform::VolumeSources m_sources;
    // Shared with the sources' free-space query, so that copies of the sources see it too.
    std::shared_ptr<std::map<std::string, std::uint64_t>> m_free =
        std::make_shared<std::map<std::string, std::uint64_t>>();
    int m_nextMountId = 20;
};

// The udev record of a volume holding a file system.
inline std::string UdevFileSystem(const std::string& type, const std::string& version,
                                  const std::string& labelEnc, const std::string& uuid,
                                  const std::string& usage = "filesystem") {
    return "E:ID_FS_USAGE=" + usage + "\nE:ID_FS_TYPE=" + type + "\nE:ID_FS_VERSION=" + version +
           "\nE:ID_FS_LABEL_ENC=" + labelEnc + "\nE:ID_FS_UUID=" + uuid;
}

}  // namespace testing_support

// Any bytes as a recovery log loaded in the Basic Search window. The disk the log names is
// always "found" (a disk of zeros under the log's own descriptor), and the boot-sector copy of
// the volume parameters is blanked so that the drive check passes: the fuzzer then reaches the
// tree and the file table instead of stopping at the drive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "session/recovery_log.h"
#include "session/recovery_log_format.h"

namespace {

using namespace engine;

class ZeroDisk final : public disk::SectorReader {
public:
    bool read(std::uint64_t, std::span<std::byte> buffer, disk::ReadError*) override {
        std::memset(buffer.data(), 0, buffer.size());
        return true;
    }
    std::uint64_t sectorCount() const override {
        return std::numeric_limits<std::uint64_t>::max() / disk::kSectorSize;
    }
    const std::string& path() const override { return m_path; }

private:
    std::string m_path = "zero";
};

constexpr std::size_t kVolumeRecordBytes = 60;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                                 reinterpret_cast<const std::byte*>(data + size));
    // Walk to the saved volume parameters as the loader does, noting the disk descriptor.
    session::LogDecoder in(bytes);
    std::string text;
    std::string kind;
    std::string descriptor;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    in.text(text, ""), in.text(text, ""), in.text(text, ""), in.u32(u32, "");
    in.text(kind, "");
    if (kind == "PHY") {
        in.text(descriptor, ""), in.u16(u16, "");
    } else {
        in.text(text, ""), in.u64(u64, "");
    }
    in.u16(u16, ""), in.u32(u32, ""), in.text(text, ""), in.text(text, "");
    for (int i = 0; i < 4; ++i) {
        in.u64(u64, "");
    }
    if (in.ok() && in.left() >= kVolumeRecordBytes) {
        std::memset(bytes.data() + in.offset(), 0, kVolumeRecordBytes);
    }

    disk::PhysicalDisk found;
    found.devicePath = "zero";
    found.descriptor = descriptor;
    const std::vector<disk::PhysicalDisk> disks = {found};
    FixedAnswerPrompter yes(0);
    session::LogLoadRequest request;
    request.disks = disks;
    request.prompter = &yes;
    request.openDevice = [](const std::string&, disk::ReadError*) {
        return std::unique_ptr<disk::SectorReader>(new ZeroDisk);
    };
    results::ResultsTree tree;
    results::FileTable files;
    session::LoadRecoveryLog(bytes, request, tree, files);
    return 0;
}

#include "support/loop_disk.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/run_command.h"

namespace testing_support {
namespace {

// Waits a moment for a node that udev (where it runs) makes after the kernel reads the table.
bool AppearsSoon(const std::string& node) {
    for (int i = 0; i < 20; ++i) {
        if (std::filesystem::exists(node)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(node);
}

}  // namespace

LoopDisk::LoopDisk(const std::string& image) {
    const auto attached = RunCommand({"losetup", "-f", "--show", "-P", image});
    if (attached.exitCode != 0) {
        error = attached.err;
        return;
    }
    device = attached.out.substr(0, attached.out.find('\n'));
    // Without udev nobody makes the partition nodes.
    if (!AppearsSoon(partition(1))) {
        RunCommand({"partx", "-a", device});
        AppearsSoon(partition(1));
    }
}

LoopDisk::~LoopDisk() {
    if (!device.empty()) {
        RunCommand({"losetup", "-d", device});
    }
}

}  // namespace testing_support

#pragma once

#include <string>

namespace testing_support {

// A disk image attached to a loop device with its partitions (root only), detached at the end.
// `device` is empty, and `error` says why, when nothing could be attached.
class LoopDisk {
public:
    explicit LoopDisk(const std::string& image);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // The node of partition `number`: "/dev/loop3p1".
    std::string partition(int number) const { return device + "p" + std::to_string(number); }

    std::string device;
    std::string error;
};

}  // namespace testing_support

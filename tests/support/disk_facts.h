#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/block_devices.h"

namespace testing_support {

// What the system would tell about a whole disk /dev/sdx of `bytes` on bus `bus`.
inline engine::platform::BlockDeviceFacts DiskFacts(std::uint64_t bytes, std::string bus,
                                                    bool removable) {
    engine::platform::BlockDeviceFacts f;
    f.name = "sdx";
    f.devicePath = "/dev/sdx";
    f.sizeBytes = bytes;
    f.bus = std::move(bus);
    f.removable = removable;
    return f;
}

}  // namespace testing_support

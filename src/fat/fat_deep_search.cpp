#include "fat/fat_deep_search.h"

namespace engine::fat {

std::string_view DeepVolumeSourceText(DeepVolumeSource source) {
    switch (source) {
        case DeepVolumeSource::Boot:
            return "boot";
        case DeepVolumeSource::Pair:
            return "pair";
        case DeepVolumeSource::Root:
            break;
    }
    return "root";
}

FatDeepOutcome RunFatDeepSearch(disk::SectorReader&, const FatDeepRequest&,
                                results::ResultsTree& tree, ScanObserver&, std::stop_token) {
    tree.clear();
    return {};
}

std::array<std::string, 12> FatVolumeTableRow(const FatDeepVolume&) {
    return {};
}

std::optional<FatDeepVolume> FatVolumeFromTableRow(const std::array<std::string, 12>&,
                                                   std::uint32_t, std::uint64_t) {
    return std::nullopt;
}

const FatDeepVolume* VolumeOfFolder(std::span<const FatDeepVolume>, std::uint64_t) {
    return nullptr;
}

}  // namespace engine::fat

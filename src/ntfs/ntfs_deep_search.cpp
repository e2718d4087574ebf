#include "ntfs/ntfs_deep_search.h"

namespace engine::ntfs {

std::string_view VolumeSourceText(VolumeSource source) {
    switch (source) {
        case VolumeSource::Table:
            return "table";
        case VolumeSource::Boot:
            return "boot";
        case VolumeSource::Records:
            return "records";
        case VolumeSource::Default:
            break;
    }
    return "default";
}

NtfsDeepOutcome RunNtfsDeepSearch(disk::SectorReader&, const NtfsDeepRequest&,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  ScanObserver&, std::stop_token) {
    tree.clear();
    files.clear();
    return {};
}

std::vector<DeepNtfsVolume> FindNtfsVolumes(disk::SectorReader&, const NtfsDeepRequest&,
                                            const results::FileTable&) {
    return {};
}

const DeepNtfsVolume* VolumeOfRecord(std::span<const DeepNtfsVolume>, std::uint64_t) {
    return nullptr;
}

}  // namespace engine::ntfs

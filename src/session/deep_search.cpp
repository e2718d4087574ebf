#include "session/deep_search.h"

namespace engine::session {

BasicSearchSession RunDeepSearch(disk::SectorReader&, const DeepSearchSetup& setup,
                                 results::ResultsTree& tree, results::FileTable& files,
                                 ScanObserver&, std::stop_token) {
    tree.clear();
    files.clear();
    BasicSearchSession session;
    session.fileSystem = setup.fileSystem;
    session.deep = true;
    session.searched = true;
    return session;
}

std::vector<DeepVolumeSummary> DeepVolumes(const BasicSearchSession&) { return {}; }

std::uint64_t VolumeStartOfRow(const BasicSearchSession&, const results::ResultsTree&,
                               const results::ListRow&) {
    return 0;
}

}  // namespace engine::session

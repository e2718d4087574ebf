#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::results {

// A tree item handle; 0 is "no item".
using TreeItem = std::uint32_t;

// Key of the folder that collects what has no findable parent.
inline constexpr std::uint32_t MiscellaneousKey = 0x0FFFFFFF;
inline constexpr std::string_view kMiscellaneousName = "QVK_Miscellaneous";
inline constexpr std::string_view kRootName = "Root";
// On NTFS the root folder is MFT record 5: folders directly under "Root" name it as parent.
inline constexpr std::uint32_t kNtfsRootKey = 5;

inline constexpr std::uint32_t kFolderDeleted = 1;

// The longest path a folder may have below the top ("Root/a/b", in bytes). A folder that would
// lie deeper is placed in "QVK_Miscellaneous" instead, with all it holds: the listing, the save
// and the recovery log write each folder's path or depth, so a chain of folders nested
// thousands deep (damaged or hostile parent references) would otherwise cost the square of its
// depth, and no destination could take such paths anyway.
inline constexpr std::uint32_t kMaxFolderPathBytes = 2048;

enum class CheckState : std::uint8_t { Unchecked = 1, Checked = 2, PartlyChecked = 3 };

// One folder of the results tree.
struct RecoveredItem {
    std::string name;
    TreeItem treeItem = 0;
    std::uint32_t key = 0;              // NTFS: MFT record number; FAT: first cluster
    std::uint32_t parentKey = 0;        // NTFS: parent record number; FAT: parent cluster
    std::uint64_t firstTimeStamp = 0;   // NTFS: creation FILETIME; FAT: DOS date word
    std::uint64_t secondTimeStamp = 0;  // FAT and "QVK_Miscellaneous": DOS time word
    std::uint32_t flags = 0;            // kFolderDeleted
    std::uint64_t furtherValue = 0;     // Deep Search only
};

// The folders found by a scan: a tree under one top item "Root", the folder records in the
// order they were added (the folder node list), and an index from folder key to tree item.
// Plain data, no widgets: a front end shows it and keeps its own items in step.
class ResultsTree {
public:
    ResultsTree() { clear(); }

    // Empties everything, the count of folder records included.
    void clear();

    TreeItem root() const { return m_nodes.size() > 1 ? kRoot : 0; }
    // Creates "Root" when the tree is empty; returns it.
    TreeItem ensureRoot();

    // Adds a folder as the last child of `parent` ("Root" when 0; created when missing), or of
    // "QVK_Miscellaneous" (created when missing) when its path would pass kMaxFolderPathBytes.
    // Unless results are being loaded from a recovery log, a key already in the tree returns its
    // existing item and adds nothing. Keys are told apart per volume: `furtherValue` names the
    // volume (Deep Search on FAT: its cluster-0 sector; 0 everywhere else), so two volumes'
    // folders of one cluster number are two folders.
    TreeItem AddFolderItem(TreeItem parent, std::string name, std::uint32_t key,
                           std::uint64_t firstTimeStamp, std::uint64_t secondTimeStamp,
                           std::uint32_t parentKey, std::uint32_t flags,
                           std::uint64_t furtherValue);
    void setLoadingFromLog(bool loading) { m_loadingFromLog = loading; }

    // The item of the folder with `key` on volume `volume` (the last one added when a log held
    // it twice); 0 if none. The folder added last is compared first: consecutive records of one
    // folder hit it.
    TreeItem findKey(std::uint32_t key, std::uint64_t volume = 0) const;

    // The folder record shown by `item`; nullptr for "Root" and for no item.
    const RecoveredItem* folder(TreeItem item) const;
    RecoveredItem* folder(TreeItem item);
    const std::vector<RecoveredItem>& folderNodeList() const { return m_folders; }
    std::vector<RecoveredItem>& folderNodeList() { return m_folders; }
    std::string_view name(TreeItem item) const;

    TreeItem parent(TreeItem item) const { return valid(item) ? m_nodes[item].parent : 0; }
    TreeItem firstChild(TreeItem item) const { return valid(item) ? m_nodes[item].firstChild : 0; }
    TreeItem nextSibling(TreeItem item) const {
        return valid(item) ? m_nodes[item].nextSibling : 0;
    }
    bool hasChildren(TreeItem item) const { return firstChild(item) != 0; }
    std::size_t itemCount() const { return m_nodes.size() - 1; }

    void expand(TreeItem item);
    bool isExpanded(TreeItem item) const { return valid(item) && m_nodes[item].expanded; }

    CheckState checkState(TreeItem item) const {
        return valid(item) ? m_nodes[item].check : CheckState::Unchecked;
    }
    // A click on the item's check box: it and its whole subtree take the toggled state, then
    // each ancestor becomes checked, unchecked or partly checked from its children.
    void toggleCheck(TreeItem item);
    void setCheck(TreeItem item, CheckState state);

    // Folder records added since the tree was last emptied (kept by the recovery log).
    std::uint64_t folderRecordCount() const { return m_folderRecordCount; }
    // Folders placed in "QVK_Miscellaneous" because their path would have been too long.
    std::uint64_t relocatedCount() const { return m_relocated; }

private:
    static constexpr TreeItem kRoot = 1;
    static constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;

    struct Node {
        TreeItem parent = 0;
        TreeItem firstChild = 0;
        TreeItem lastChild = 0;
        TreeItem nextSibling = 0;
        std::uint32_t folderIndex = kNoFolder;
        std::uint32_t pathBytes = 0;  // of "Root/a/b"
        CheckState check = CheckState::Unchecked;
        bool expanded = false;
    };

    bool valid(TreeItem item) const { return item != 0 && item < m_nodes.size(); }
    TreeItem insertNode(TreeItem parent, std::uint32_t folderIndex, std::size_t nameBytes);

    std::vector<Node> m_nodes;  // index 0 unused: item 0 means "none"
    struct VolumeKey {
        std::uint64_t volume = 0;
        std::uint32_t key = 0;
        bool operator==(const VolumeKey&) const = default;
    };
    struct VolumeKeyHash {
        std::size_t operator()(const VolumeKey& k) const {
            return std::hash<std::uint64_t>{}(k.volume * 0x9E3779B97F4A7C15ull ^ k.key);
        }
    };

    std::vector<RecoveredItem> m_folders;
    std::unordered_map<VolumeKey, TreeItem, VolumeKeyHash> m_keyIndex;
    std::uint32_t m_lastKey = 0;
    std::uint64_t m_lastVolume = 0;
    TreeItem m_lastItem = 0;
    std::uint64_t m_folderRecordCount = 0;
    std::uint64_t m_relocated = 0;
    bool m_loadingFromLog = false;
};

}  // namespace engine::results

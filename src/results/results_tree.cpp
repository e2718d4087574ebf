/*
 * Keeps the scan's folders as a flat vector of nodes linked by parent, first-child, last-child and
 * next-sibling handles. Index 0 is reserved, so a handle of 0 means "no item". Folder records live
 * in a separate vector that each node reaches through folderIndex, and "Root" has no record.
 * AddFolderItem skips duplicates through findKey and the per-volume key index, diverts folders
 * whose path would pass kMaxFolderPathBytes into "QVK_Miscellaneous", then has insertNode append
 * and link the node. setCheck pushes a check state down a subtree and recomputes it up the
 * ancestors.
 */
#include "results/results_tree.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace engine::results {

void ResultsTree::clear() {
    // The placeholder at index 0 keeps item numbers equal to vector indices, so root() reports 0
    // until ensureRoot adds item 1.
    m_nodes.assign(1, Node{});
    m_folders.clear();
    m_keyIndex.clear();
    // Resetting m_lastItem to 0 turns off findKey's shortcut, which would otherwise return an item
    // that no longer exists.
    m_lastKey = 0;
    m_lastVolume = 0;
    m_lastItem = 0;
    m_folderRecordCount = 0;
    m_relocated = 0;
}

TreeItem ResultsTree::insertNode(TreeItem parent, std::uint32_t folderIndex,
                                 std::size_t nameBytes) {
    const auto item = static_cast<TreeItem>(m_nodes.size());
    Node node;
    node.parent = parent;
    node.folderIndex = folderIndex;
    // The parent's length, plus one for "/", plus the name. For example, "Root" is 4 bytes and a
    // child "ab" gets 4+1+2=7 ("Root/ab"). The value is clamped so it cannot wrap.
    node.pathBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((parent != 0 ? m_nodes[parent].pathBytes + 1 : 0) + nameBytes,
                                std::numeric_limits<std::uint32_t>::max()));
    m_nodes.push_back(node);
    // Only "Root" is inserted with parent 0. lastChild makes appending constant time and keeps
    // children in the order they were added.
    if (parent != 0) {
        Node& up = m_nodes[parent];
        if (up.lastChild == 0) {
            up.firstChild = item;
        } else {
            m_nodes[up.lastChild].nextSibling = item;
        }
        up.lastChild = item;
    }
    return item;
}

TreeItem ResultsTree::ensureRoot() {
    if (m_nodes.size() == 1) {
        insertNode(0, kNoFolder, kRootName.size());
        m_nodes[kRoot].expanded = true;
    }
    return kRoot;
}

TreeItem ResultsTree::AddFolderItem(TreeItem parent, std::string name, std::uint32_t key,
                                    std::uint64_t firstTimeStamp, std::uint64_t secondTimeStamp,
                                    std::uint32_t parentKey, std::uint32_t flags,
                                    std::uint64_t furtherValue) {
    // A parent of 0, or any parent given before "Root" exists, becomes "Root".
    if (parent == 0 || root() == 0) {
        parent = ensureRoot();
    }
    // While loading from a log, a repeated key adds a second folder, and the index then points at
    // the later one.
    if (!m_loadingFromLog) {
        if (const TreeItem existing = findKey(key, furtherValue); existing != 0) {
            return existing;
        }
    }
    // The sum is widened to 64 bits. For example, a parent of 2040 bytes plus "/" plus an 8-byte
    // name gives 2049 and is moved. Exempting MiscellaneousKey stops the nested call below from
    // redirecting itself. Children of a moved folder measure from its new, short path, so they
    // follow it.
    if (std::uint64_t{m_nodes[parent].pathBytes} + 1 + name.size() > kMaxFolderPathBytes &&
        key != MiscellaneousKey) {
        TreeItem misc = findKey(MiscellaneousKey, 0);
        if (misc == 0) {
            misc = AddFolderItem(root(), std::string(kMiscellaneousName), MiscellaneousKey, 0, 0, 0,
                                 0, 0);
        }
        if (parent != misc) {
            parent = misc;
            ++m_relocated;
        }
    }
    const auto folderIndex = static_cast<std::uint32_t>(m_folders.size());
    const TreeItem item = insertNode(parent, folderIndex, name.size());
    m_folders.push_back(RecoveredItem{std::move(name), item, key, parentKey, firstTimeStamp,
                                      secondTimeStamp, flags, furtherValue});
    // Overwriting keeps the last-added folder for a key, which is the one findKey returns.
    m_keyIndex[VolumeKey{furtherValue, key}] = item;
    m_lastKey = key;
    m_lastVolume = furtherValue;
    m_lastItem = item;
    ++m_folderRecordCount;
    return item;
}

TreeItem ResultsTree::findKey(std::uint32_t key, std::uint64_t volume) const {
    // Checks the last-added folder first; m_lastItem 0 means nothing is cached.
    if (m_lastItem != 0 && m_lastKey == key && m_lastVolume == volume) {
        return m_lastItem;
    }
    const auto found = m_keyIndex.find(VolumeKey{volume, key});
    return found == m_keyIndex.end() ? 0 : found->second;
}

const RecoveredItem* ResultsTree::folder(TreeItem item) const {
    if (!valid(item) || m_nodes[item].folderIndex == kNoFolder) {
        return nullptr;
    }
    return &m_folders[m_nodes[item].folderIndex];
}

RecoveredItem* ResultsTree::folder(TreeItem item) {
    return const_cast<RecoveredItem*>(std::as_const(*this).folder(item));
}

std::string_view ResultsTree::name(TreeItem item) const {
    // "Root" has no folder record, so its name is the constant.
    if (item == kRoot && valid(item)) {
        return kRootName;
    }
    const RecoveredItem* record = folder(item);
    return record != nullptr ? std::string_view(record->name) : std::string_view{};
}

void ResultsTree::expand(TreeItem item) {
    if (valid(item)) {
        m_nodes[item].expanded = true;
    }
}

void ResultsTree::setCheck(TreeItem item, CheckState state) {
    if (!valid(item)) {
        return;
    }
    // The subtree, without recursion: a deep tree from a damaged disk must not exhaust the stack.
    m_nodes[item].check = state;
    // Walks the subtree in preorder without recursion: it descends to the first child, and at a
    // leaf it climbs to the nearest node with a next sibling. Stopping at `item` keeps the walk
    // inside the subtree.
    TreeItem at = m_nodes[item].firstChild;
    while (at != 0) {
        m_nodes[at].check = state;
        if (m_nodes[at].firstChild != 0) {
            at = m_nodes[at].firstChild;
            continue;
        }
        while (at != 0 && at != item && m_nodes[at].nextSibling == 0) {
            at = m_nodes[at].parent;
        }
        at = (at == 0 || at == item) ? 0 : m_nodes[at].nextSibling;
    }
    // Each ancestor is recomputed from all its children. A PartlyChecked child, or a mix of
    // states, makes the ancestor PartlyChecked.
    for (TreeItem up = m_nodes[item].parent; up != 0; up = m_nodes[up].parent) {
        bool all = true;
        bool none = true;
        for (TreeItem child = m_nodes[up].firstChild; child != 0;
             child = m_nodes[child].nextSibling) {
            const CheckState c = m_nodes[child].check;
            all = all && c == CheckState::Checked;
            none = none && c == CheckState::Unchecked;
        }
        m_nodes[up].check = all    ? CheckState::Checked
                            : none ? CheckState::Unchecked
                                   : CheckState::PartlyChecked;
    }
}

void ResultsTree::toggleCheck(TreeItem item) {
    // A PartlyChecked item toggles to Checked.
    setCheck(item,
             checkState(item) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked);
}

}  // namespace engine::results

/*
 * Lays out the results view: a filter bar above a splitter holding the check-box folder tree and,
 * on the right, the current-folder caption, counts, scan note and file list, with the
 * deleted-colour legend at the bottom. Each widget item stores its ResultsTree item number under a
 * custom data role, and m_items maps numbers back to widget items, so tree signals become
 * tree-item signals and refreshes find their widgets. The filter, refresh and select calls only
 * touch items that showTree built; clear() resets all of it and disables the filter bar.
 */
#include "app/results_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/file_list_model.h"
#include "app/filter_bar.h"
#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

using engine::results::CheckState;
using engine::results::ResultsTree;
using engine::results::TreeItem;

// Role under which each widget item keeps its tree item number, read back by treeItemOf.
constexpr int kTreeItemRole = Qt::UserRole + 1;

// Maps the three result check states onto Qt's; Unchecked leaves the switch and falls to the final
// return.
Qt::CheckState QtState(CheckState state) {
    switch (state) {
        case CheckState::Checked:
            return Qt::Checked;
        case CheckState::PartlyChecked:
            return Qt::PartiallyChecked;
        case CheckState::Unchecked:
            break;
    }
    return Qt::Unchecked;
}

}  // namespace

QColor ResultsPage::deletedColour() {
    return {0xb0, 0x2a, 0x1e};
}

ResultsPage::ResultsPage(QWidget* parent)
    : QWidget(parent),
      m_filterBar(new FilterBar(this)),
      m_tree(new widgets::CheckTree(this)),
      m_list(new widgets::FileListView(this)),
      m_model(new FileListModel(this)),
      m_currentCaption(new QLabel("Current Folder", this)),
      m_currentFolder(new QLabel("Root", this)),
      m_counts(new QLabel(this)),
      m_scanNote(new QLabel(this)),
      m_legend(new QLabel(this)) {
    m_tree->setObjectName("resultsTree");
    m_list->setObjectName("resultsList");
    m_list->setModel(m_model);
    m_list->setMarkedColour(deletedColour());
    m_list->setColumnWidths(FileListModel::columnWidths());
    QFont bold = m_currentCaption->font();
    bold.setBold(true);
    m_currentCaption->setFont(bold);
    m_currentFolder->setTextFormat(Qt::PlainText);
    m_currentFolder->setObjectName("currentFolder");
    m_counts->setObjectName("folderCounts");
    m_scanNote->setObjectName("scanNote");
    m_scanNote->setWordWrap(true);
    m_scanNote->setTextFormat(Qt::PlainText);
    m_scanNote->setStyleSheet("color: #a0341f;");
    // Unlike the plain-text labels this one is rich text, so the square entity is drawn in the
    // deleted colour.
    m_legend->setText(QString("<span style='color:%1'>&#9632;</span> Deleted folders and files "
                              "are shown in this colour.")
                          .arg(deletedColour().name()));
    m_legend->setObjectName("deletedLegend");

    auto* caption = new QHBoxLayout;
    caption->addWidget(m_currentCaption);
    caption->addWidget(m_currentFolder, 1);
    caption->addWidget(m_counts);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(caption);
    rightLayout->addWidget(m_scanNote);
    rightLayout->addWidget(m_list, 1);

    auto* split = new QSplitter(this);
    split->addWidget(m_tree);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    split->setSizes({300, 700});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_filterBar);
    layout->addWidget(split, 1);
    layout->addWidget(m_legend);
    // Starts the page empty: captions and legend hidden, filter bar disabled until showTree has a
    // tree.
    clear();

    // A null current item emits nothing; otherwise the item's stored number goes out.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current != nullptr) {
            emit folderSelected(treeItemOf(current));
        }
    });
    connect(m_tree, &widgets::CheckTree::checkClicked, this,
            [this](QTreeWidgetItem* item) { emit checkClicked(treeItemOf(item)); });
    connect(m_tree, &widgets::CheckTree::saveRequested, this, &ResultsPage::saveRequested);
    connect(m_list, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { emit rowOpened(index.row()); });
    connect(m_list, &widgets::FileListView::openRequested, this, [this] {
        const QModelIndex at = m_list->currentIndex();
        // Open with no current row does nothing.
        if (at.isValid()) {
            emit rowOpened(at.row());
        }
    });
    connect(m_list, &widgets::FileListView::saveRequested, this, &ResultsPage::saveRequested);
    connect(m_list, &widgets::FileListView::saveAllRequested, this, &ResultsPage::saveAllRequested);
}

void ResultsPage::clear() {
    {
        // Signals are blocked only while the tree empties, so clearing it sends nothing through
        // the connections made in the constructor.
        const QSignalBlocker block(m_tree);
        m_tree->clear();
    }
    m_items.clear();
    m_matches.clear();
    m_model->clear();
    m_currentFolder->clear();
    m_counts->clear();
    m_currentCaption->hide();
    m_currentFolder->hide();
    m_counts->hide();
    m_scanNote->clear();
    m_scanNote->hide();
    m_legend->hide();
    m_filterBar->reset();
    m_filterBar->setEnabled(false);
}

void ResultsPage::setScanNote(const QString& text) {
    m_scanNote->setText(text);
    m_scanNote->setVisible(!text.isEmpty());
}

QString ResultsPage::scanNoteText() const {
    return m_scanNote->text();
}

TreeItem ResultsPage::treeItemOf(const QTreeWidgetItem* item) {
    // A null item gives 0, the number the tree code uses for no item, as when root() is 0 or a
    // sibling chain ends.
    return item != nullptr ? item->data(0, kTreeItemRole).toUInt() : 0;
}

QTreeWidgetItem* ResultsPage::itemOf(TreeItem item) const {
    // Numbers past the end of m_items give nullptr, as do entries not yet built.
    return item < m_items.size() ? m_items[item] : nullptr;
}

void ResultsPage::styleItem(const ResultsTree& tree, TreeItem item, QTreeWidgetItem* widgetItem) {
    // While a filter is shown m_matches has an entry per item, e.g. Documents with 12 matches
    // becomes "Documents (12)"; with m_matches empty the bare name shows.
    QString text = QString::fromStdString(std::string(tree.name(item)));
    if (item < m_matches.size()) {
        text += QString(" (%1)").arg(m_matches[item]);
    }
    widgetItem->setText(0, text);
    const auto* folder = tree.folder(item);
    // Only folders flagged deleted get the deleted colour; others get a default QColor.
    const bool deleted =
        folder != nullptr && (folder->flags & engine::results::kFolderDeleted) != 0;
    m_tree->setItemColour(widgetItem, deleted ? deletedColour() : QColor());
    m_tree->setCheck(widgetItem, QtState(tree.checkState(item)));
}

QTreeWidgetItem* ResultsPage::makeItem(const ResultsTree& tree, TreeItem item,
                                       QTreeWidgetItem* parent) {
    auto* widgetItem =
        parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    widgetItem->setData(0, kTreeItemRole, item);
    widgetItem->setIcon(
        0, parent == nullptr ? widgets::CheckTree::rootIcon() : widgets::CheckTree::folderIcon());
    styleItem(tree, item, widgetItem);
    // Grows m_items when an item number lies beyond it, so makeItem does not rely on showTree's
    // sizing.
    if (item >= m_items.size()) {
        m_items.resize(item + 1, nullptr);
    }
    m_items[item] = widgetItem;
    return widgetItem;
}

void ResultsPage::showTree(const ResultsTree& tree) {
    clear();
    const TreeItem root = tree.root();
    if (root == 0) {
        return;
    }
    const QSignalBlocker block(m_tree);
    // Sized itemCount + 1 because item numbers start at 1 and index 0 stays unused.
    m_items.assign(tree.itemCount() + 1, nullptr);
    // Depth first without recursion: a damaged disk can nest folders very deep.
    std::vector<TreeItem> pending{root};
    while (!pending.empty()) {
        const TreeItem at = pending.back();
        pending.pop_back();
        // A parent is popped and built before its children are pushed, so m_items already holds
        // the parent's widget item here.
        makeItem(tree, at, at == root ? nullptr : m_items[tree.parent(at)]);
        std::vector<TreeItem> children;
        for (TreeItem c = tree.firstChild(at); c != 0; c = tree.nextSibling(c)) {
            children.push_back(c);
        }
        // Children are pushed in reverse so the first child is popped first and widget items are
        // added in sibling order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    // Restores the expanded state the ResultsTree records, once every item exists.
    for (TreeItem item = 1; item < m_items.size(); ++item) {
        if (m_items[item] != nullptr && tree.isExpanded(item)) {
            m_items[item]->setExpanded(true);
        }
    }
    // Root is expanded whatever the tree records for it.
    m_items[root]->setExpanded(true);
    m_legend->show();
    m_filterBar->setEnabled(true);
}

void ResultsPage::showFiltered(const ResultsTree& tree,
                               const engine::results::FilterCounts& counts) {
    // Match counts are gathered for every item first, so styleItem below appends each item's
    // number to its name.
    m_matches.assign(m_items.size(), 0);
    for (TreeItem item = 1; item < m_items.size(); ++item) {
        m_matches[item] = counts.matchesBelow(item);
    }
    for (TreeItem item = 1; item < m_items.size(); ++item) {
        if (QTreeWidgetItem* widgetItem = m_items[item]) {
            styleItem(tree, item, widgetItem);
            // Folders the filter leaves out are hidden, not removed, so showUnfiltered can bring
            // them back and m_items stays valid.
            widgetItem->setHidden(!counts.shows(tree, item));
        }
    }
}

void ResultsPage::showUnfiltered(const ResultsTree& tree) {
    // Emptying m_matches makes styleItem drop the counts from the names.
    m_matches.clear();
    for (TreeItem item = 1; item < m_items.size(); ++item) {
        if (QTreeWidgetItem* widgetItem = m_items[item]) {
            styleItem(tree, item, widgetItem);
            widgetItem->setHidden(false);
        }
    }
}

void ResultsPage::refreshChildren(const ResultsTree& tree, TreeItem folder) {
    for (TreeItem c = tree.firstChild(folder); c != 0; c = tree.nextSibling(c)) {
        if (QTreeWidgetItem* widgetItem = itemOf(c)) {
            styleItem(tree, c, widgetItem);
        }
    }
}

// A check change can alter the whole subtree below and each ancestor's partial state, so both are
// refreshed: the subtree with an explicit stack, then the chain of parents until parent() gives 0.
void ResultsPage::refreshChecks(const ResultsTree& tree, TreeItem item) {
    std::vector<TreeItem> pending{item};
    while (!pending.empty()) {
        const TreeItem at = pending.back();
        pending.pop_back();
        m_tree->setCheck(itemOf(at), QtState(tree.checkState(at)));
        for (TreeItem c = tree.firstChild(at); c != 0; c = tree.nextSibling(c)) {
            pending.push_back(c);
        }
    }
    for (TreeItem up = tree.parent(item); up != 0; up = tree.parent(up)) {
        m_tree->setCheck(itemOf(up), QtState(tree.checkState(up)));
    }
}

void ResultsPage::selectFolder(TreeItem item) {
    if (QTreeWidgetItem* widgetItem = itemOf(item)) {
        m_tree->setCurrentItem(widgetItem);
        m_tree->scrollToItem(widgetItem);
    }
}

TreeItem ResultsPage::currentFolder() const {
    return treeItemOf(m_tree->currentItem());
}

// Only the list and counts are reset; the current-folder caption keeps its text until showListed
// replaces it.
void ResultsPage::startListing() {
    m_model->clear();
    m_counts->clear();
}

void ResultsPage::appendRows(const std::vector<engine::results::ListRow>& rows, std::size_t first,
                             std::size_t last) {
    m_model->append(rows, first, last);
}

void ResultsPage::showListed(const QString& folderName, const QString& counts) {
    m_currentFolder->setText(folderName);
    m_counts->setText(counts);
    m_currentCaption->show();
    m_currentFolder->show();
    m_counts->show();
}

std::vector<engine::results::ListRow> ResultsPage::selectedRows() const {
    std::vector<engine::results::ListRow> rows;
    QModelIndexList chosen = m_list->selectionModel()->selectedRows();
    // Selected indices come in the order the selection was made, so they are sorted by row to
    // return rows in list order.
    std::sort(chosen.begin(), chosen.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : chosen) {
        rows.push_back(m_model->row(index.row()));
    }
    return rows;
}

void ResultsPage::selectAllRows() {
    m_list->selectAll();
}

void ResultsPage::clearRowSelection() {
    m_list->clearSelection();
}

QString ResultsPage::currentFolderText() const {
    return m_currentFolder->text();
}

QString ResultsPage::countsText() const {
    return m_counts->text();
}

}  // namespace app

#pragma once

#include <QWidget>
#include <vector>

#include "results/folder_list.h"
#include "results/result_filter.h"
#include "results/results_tree.h"

class QLabel;
class QTreeWidgetItem;

namespace widgets {
class FileListView;
class CheckTree;
}  // namespace widgets

namespace app {

class FileListModel;
class FilterBar;

// The results of a file-system scan: the folder tree with its check boxes on the left, the file
// list of the folder listed last on the right, "Current Folder" and "%llu Folders, %llu Files"
// above it, and what the colour of deleted items means. It shows a ResultsTree and keeps its
// items in step with it; it owns no results.
class ResultsPage : public QWidget {
    Q_OBJECT
public:
    explicit ResultsPage(QWidget* parent = nullptr);

    // Shows every folder of `tree`, "Root" expanded, nothing selected.
    void showTree(const engine::results::ResultsTree& tree);
    // Sets text, colour and check box of the items of `folder`'s subfolders from `tree`, after
    // listing renamed them or marked them deleted.
    void refreshChildren(const engine::results::ResultsTree& tree,
                         engine::results::TreeItem folder);
    // Sets every check box of `item`'s subtree and of its ancestors from `tree`.
    void refreshChecks(const engine::results::ResultsTree& tree, engine::results::TreeItem item);
    // Empties tree and list, hides the captions.
    void clear();
    // After a filter was applied: only the folders `counts` shows stay, each named with its
    // number of matches, "Documents (12)".
    void showFiltered(const engine::results::ResultsTree& tree,
                      const engine::results::FilterCounts& counts);
    // Every folder again, under its own name, with the check boxes of `tree`.
    void showUnfiltered(const engine::results::ResultsTree& tree);

    QTreeWidgetItem* itemOf(engine::results::TreeItem item) const;
    static engine::results::TreeItem treeItemOf(const QTreeWidgetItem* item);
    void selectFolder(engine::results::TreeItem item);
    engine::results::TreeItem currentFolder() const;

    // The file list: emptied for a new listing, filled piece by piece.
    void startListing();
    void appendRows(const std::vector<engine::results::ListRow>& rows, std::size_t first,
                    std::size_t last);
    void showListed(const QString& folderName, const QString& counts);
    // The rows selected in the file list, in list order; selectAllRows() selects every row.
    std::vector<engine::results::ListRow> selectedRows() const;
    void selectAllRows();
    void clearRowSelection();

    widgets::CheckTree* tree() const { return m_tree; }
    FilterBar* filterBar() const { return m_filterBar; }
    widgets::FileListView* list() const { return m_list; }
    FileListModel* listModel() const { return m_model; }
    QString currentFolderText() const;
    QString countsText() const;
    // A line below the counts about the scan as a whole (its unreadable sectors); hidden when
    // empty. clear() empties it.
    void setScanNote(const QString& text);
    QString scanNoteText() const;

    static QColor deletedColour();

signals:
    void folderSelected(engine::results::TreeItem item);
    void checkClicked(engine::results::TreeItem item);
    // A double click on a list row, or "Open" on the selected one.
    void rowOpened(int row);
    void saveRequested();
    void saveAllRequested();

private:
    QTreeWidgetItem* makeItem(const engine::results::ResultsTree& tree,
                              engine::results::TreeItem item, QTreeWidgetItem* parent);
    void styleItem(const engine::results::ResultsTree& tree, engine::results::TreeItem item,
                   QTreeWidgetItem* widgetItem);

    FilterBar* m_filterBar;
    widgets::CheckTree* m_tree;
    widgets::FileListView* m_list;
    FileListModel* m_model;
    QLabel* m_currentCaption;
    QLabel* m_currentFolder;
    QLabel* m_counts;
    QLabel* m_scanNote;
    QLabel* m_legend;
    // While a filter is shown: the matches below each tree item, shown beside its name.
    std::vector<std::uint64_t> m_matches;
    // Widget item of each tree item, by the tree item's number.
    std::vector<QTreeWidgetItem*> m_items;
};

}  // namespace app

#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/app_state.h"
#include "drives/drive_selection.h"
#include "drives/drive_tree.h"
#include "partition/partition_search.h"
#include "widgets/sector_progress.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace widgets {
class RangeSlider;
}

namespace app {

class Application;

// The texts of the file-system choice, in the order of its entries.
inline constexpr const char* kFileSystemChoiceLabel = "Search selected Drive's file system as:";
inline constexpr const char* kSectorRangeLabel =
    "You can change the range of sectors by moving the edges of slider:";

// A sector number as typed: blanks on both sides are dropped, the rest must be decimal digits
// that fit 64 bits; nullopt otherwise (empty included).
std::optional<std::uint64_t> ParseSectorNumber(const QString& text);

// The drive page of a mode window: the drive tree, the property list of the selected node (or,
// for a recognised partition, the found-file-system list of its drive's finds), "Refresh Tree",
// "Search More Partitions" with the controls of a running partition search, and "Add Disk
// Image...". Deep Search adds the file-system choice and the sector range: "Min", "Max", "Start
// Sector", "End Sector" and the two-thumb slider over Min..Max, shown for a disk or a partition,
// hidden on the group nodes.
class DrivePage : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a disk image file; returns its path or an empty text.
    using ImageChooser = std::function<QString(QWidget*)>;

    DrivePage(Application& app, Mode mode, QWidget* parent = nullptr);

    // Rebuilds the drive tree from the disks and images, selects its root, and offers to add
    // an image when there is nothing at all. True when a removable disk without partitions
    // waits for the drive-fill search.
    bool refreshTree();
    // "Refresh Tree": refreshes unless the guard refuses (it says why itself).
    void requestRefresh();
    void setRefreshGuard(std::function<bool()> guard) { m_refreshGuard = std::move(guard); }
    // Asks for an image file, adds it to every drive tree and selects its disk.
    void addDiskImage();
    void setImageChooser(ImageChooser chooser) { m_chooseImage = std::move(chooser); }

    const engine::drives::DriveTree& driveTree() const { return m_driveTree; }
    // For the partition searches, which add nodes; each added node is then shown by
    // showAddedNode().
    engine::drives::DriveTree& driveTreeToChange() { return m_driveTree; }
    // Shows `node`, added to the tree since it was built, with its children.
    void showAddedNode(const engine::drives::TreeNode& node);
    // The selected node, or null.
    const engine::drives::TreeNode* currentNode() const;
    // Selects `node` (it runs the selection handling); false when it is not in the tree.
    bool selectNode(const engine::drives::TreeNode* node);
    // Adds the "Recognised" node of `row`, a find of the search of logical drive `drive`, to the
    // tree and shows it; null when `drive` is not in the tree.
    const engine::drives::TreeNode* addRecognisedNode(
        const engine::drives::TreeNode* drive, const engine::partition::FoundPartitionRow& row);
    void selectRoot();

    QTreeWidget* treeWidget() const { return m_tree; }
    QTreeWidget* propertyList() const { return m_properties; }

    // The file-system choice and the sector range; null outside Deep Search.
    QComboBox* fileSystemBox() const { return m_fileSystem; }
    QWidget* rangeControls() const { return m_rangeControls; }
    QLineEdit* minEdit() const { return m_min; }
    QLineEdit* maxEdit() const { return m_max; }
    QLineEdit* startEdit() const { return m_start; }
    QLineEdit* endEdit() const { return m_end; }
    widgets::RangeSlider* rangeSlider() const { return m_slider; }
    QWidget* fileSystemRow() const { return m_fileSystemRow; }
    // The file system chosen; Unknown for "Unknown" and outside Deep Search.
    engine::partition::FileSystem chosenFileSystem() const;
    // The range that Start and End show; a page without them gives the selected disk's sectors.
    engine::partition::SectorRange selectedRange() const;

    // The found-file-system list, shown in place of the property list for a recognised node.
    QTreeWidget* foundList() const { return m_foundList; }

    // "Search More Partitions" and, while a search runs, its controls.
    QPushButton* searchMoreButton() const { return m_searchMore; }
    QPushButton* stopSearchButton() const { return m_stopSearch; }
    QWidget* searchControls() const { return m_searchControls; }
    QLabel* searchSectorsLabel() const { return m_searchSectors; }
    QLabel* searchTotalLabel() const { return m_searchTotal; }
    QProgressBar* searchBar() const { return m_searchBar; }
    QPushButton* refreshButton() const { return m_refresh; }
    // A partition search begins: its controls shown ("Sectors" and `totalText` beside the bar,
    // which runs over 0..total in `step`s), the file-system choice, the range and the page's
    // buttons hidden or disabled, the tree disabled.
    void beginSearch(const QString& totalText, std::uint64_t total, std::uint32_t step);
    // Where the search is: `done` of the total given to beginSearch().
    void showSearchProgress(std::uint64_t done);
    // The search has ended: the page as it was before.
    void endSearch();

signals:
    // Refresh Tree or an added image left a removable disk without partitions.
    void driveFillWanted();

private:
    void rebuildItems();
    // Fills the found-file-system list with `rows` and selects row `current`.
    void showFoundRows(const std::vector<std::array<std::string, 15>>& rows, std::size_t current);
    void onFoundRowClicked(QTreeWidgetItem* item);
    void onCurrentItemChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* findItem(const engine::drives::TreeNode* node) const;
    void makeRangeControls(QVBoxLayout* layout);
    void makeFileSystemChoice(QVBoxLayout* layout);
    void makeSectorRange(QVBoxLayout* layout);
    // Shows what the selection of `node` gave in the file-system choice and the sector range.
    void showRange(const engine::drives::TreeNode& node, const engine::drives::SelectionView& view);
    void chooseFileSystem(engine::partition::FileSystem fs);
    // An edit of Start or End: the thumbs follow unless End is below Start.
    void onRangeEdited();
    void setRangeTexts(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t start,
                       std::uint64_t end);

    Application& m_app;
    Mode m_mode;
    engine::drives::DriveTree m_driveTree;
    QTreeWidget* m_tree;
    QTreeWidget* m_properties;
    QLabel* m_problems;
    QPushButton* m_refresh;
    QPushButton* m_addImage;
    QTreeWidget* m_foundList;
    QPushButton* m_searchMore;
    QWidget* m_searchControls;
    QLabel* m_searchSectors;
    QLabel* m_searchTotal;
    QProgressBar* m_searchBar;
    QPushButton* m_stopSearch;
    widgets::SectorProgress m_searchProgress;
    QWidget* m_fileSystemRow = nullptr;
    QComboBox* m_fileSystem = nullptr;
    QWidget* m_rangeControls = nullptr;
    QLineEdit* m_min = nullptr;
    QLineEdit* m_max = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_end = nullptr;
    widgets::RangeSlider* m_slider = nullptr;
    // What the last selection gave as its range, for a page without Start and End.
    engine::partition::SectorRange m_viewRange;
    ImageChooser m_chooseImage;
    std::function<bool()> m_refreshGuard;
};

}  // namespace app

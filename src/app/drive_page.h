#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/app_state.h"
#include "drives/drive_selection.h"
#include "drives/drive_tree.h"

class QComboBox;
class QLabel;
class QLineEdit;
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

// The drive page of a mode window: the drive tree, the property list of the selected node,
// "Refresh Tree" and "Add Disk Image...". Deep Search adds the file-system choice and the sector
// range: "Min", "Max", "Start Sector", "End Sector" and the two-thumb slider over Min..Max, shown
// for a disk or a partition, hidden on the group nodes.
class DrivePage : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a disk image file; returns its path or an empty text.
    using ImageChooser = std::function<QString(QWidget*)>;

    DrivePage(Application& app, Mode mode, QWidget* parent = nullptr);

    // Rebuilds the drive tree from the disks and images, selects its root, and offers to add
    // an image when there is nothing at all.
    void refreshTree();
    // "Refresh Tree": refreshes unless the guard refuses (it says why itself).
    void requestRefresh();
    void setRefreshGuard(std::function<bool()> guard) { m_refreshGuard = std::move(guard); }
    // Asks for an image file, adds it to every drive tree and selects its disk.
    void addDiskImage();
    void setImageChooser(ImageChooser chooser) { m_chooseImage = std::move(chooser); }

    const engine::drives::DriveTree& driveTree() const { return m_driveTree; }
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
    // The file system chosen; Unknown for "Unknown" and outside Deep Search.
    engine::partition::FileSystem chosenFileSystem() const;

private:
    void rebuildItems();
    void onCurrentItemChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* findItem(const engine::drives::TreeNode* node) const;
    void makeRangeControls(QVBoxLayout* layout);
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
    QComboBox* m_fileSystem = nullptr;
    QWidget* m_rangeControls = nullptr;
    QLineEdit* m_min = nullptr;
    QLineEdit* m_max = nullptr;
    QLineEdit* m_start = nullptr;
    QLineEdit* m_end = nullptr;
    widgets::RangeSlider* m_slider = nullptr;
    ImageChooser m_chooseImage;
    std::function<bool()> m_refreshGuard;
};

}  // namespace app

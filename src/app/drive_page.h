#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "app/app_state.h"
#include "drives/drive_tree.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class Application;

// The drive page of a mode window: the drive tree, the property list of the selected node,
// "Refresh Tree" and "Add Disk Image...".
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
    void selectRoot();

    QTreeWidget* treeWidget() const { return m_tree; }
    QTreeWidget* propertyList() const { return m_properties; }

private:
    void rebuildItems();
    void onCurrentItemChanged(QTreeWidgetItem* current);
    QTreeWidgetItem* findItem(const engine::drives::TreeNode* node) const;

    Application& m_app;
    Mode m_mode;
    engine::drives::DriveTree m_driveTree;
    QTreeWidget* m_tree;
    QTreeWidget* m_properties;
    QLabel* m_problems;
    QPushButton* m_refresh;
    QPushButton* m_addImage;
    ImageChooser m_chooseImage;
    std::function<bool()> m_refreshGuard;
};

}  // namespace app

#include "app/drive_page.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/application.h"
#include "widgets/drive_icons.h"

namespace app {
namespace {

using engine::drives::TreeNode;

constexpr int kNodeRole = Qt::UserRole + 1;

const TreeNode* NodeOf(const QTreeWidgetItem* item) {
    return item != nullptr
               ? reinterpret_cast<const TreeNode*>(item->data(0, kNodeRole).value<quintptr>())
               : nullptr;
}

void AddItems(QTreeWidgetItem* parentItem, const TreeNode& node) {
    auto* item = new QTreeWidgetItem(parentItem, {QString::fromStdString(node.label)});
    item->setIcon(0, widgets::DriveTreeIcon(node.icon));
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
    for (const auto& child : node.children) {
        AddItems(item, *child);
    }
    item->setExpanded(node.expanded);
}

QString DefaultImageChooser(QWidget* parent) {
    return QFileDialog::getOpenFileName(
        parent, "Add Disk Image", QString(),
        "Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)");
}

}  // namespace

DrivePage::DrivePage(Application& app, Mode mode, QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_mode(mode),
      m_tree(new QTreeWidget(this)),
      m_properties(new QTreeWidget(this)),
      m_problems(new QLabel(this)),
      m_refresh(new QPushButton("Refresh Tree", this)),
      m_addImage(new QPushButton("Add Disk Image...", this)),
      m_chooseImage(DefaultImageChooser) {
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(20, 20));
    m_tree->setUniformRowHeights(true);
    m_tree->setObjectName("driveTree");

    m_properties->setColumnCount(2);
    m_properties->setHeaderLabels({"Name", "Value"});
    m_properties->setRootIsDecorated(false);
    m_properties->setAlternatingRowColors(true);
    m_properties->header()->resizeSection(0, 160);
    m_properties->header()->resizeSection(1, 250);
    m_properties->header()->setStretchLastSection(true);
    m_properties->setObjectName("propertyList");

    m_problems->setWordWrap(true);
    m_problems->setStyleSheet("color: #a0341f;");
    m_problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problems->hide();

    auto* hint = new QLabel("Select the partition or drive from which to recover data:", this);
    auto* split = new QSplitter(this);
    split->addWidget(m_tree);
    split->addWidget(m_properties);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    split->setSizes({420, 440});

    for (QPushButton* b : {m_refresh, m_addImage}) {
        b->setAutoDefault(false);
        b->setMinimumSize(120, 30);
    }
    const QString roomyRows = "QTreeView::item { padding: 3px 2px; }";
    m_tree->setStyleSheet(roomyRows);
    m_properties->setStyleSheet(roomyRows);
    m_refresh->setToolTip("List the drives again");
    m_addImage->setToolTip("Add a disk image file as a disk");
    connect(m_refresh, &QPushButton::clicked, this, &DrivePage::requestRefresh);
    connect(m_addImage, &QPushButton::clicked, this, &DrivePage::addDiskImage);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { onCurrentItemChanged(current); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_addImage);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(hint);
    layout->addWidget(split, 1);
    layout->addWidget(m_problems);
    layout->addLayout(buttons);
}

void DrivePage::refreshTree() {
    QWidget* window = this->window();
    m_app.showBusyWindow(window, true);
    {
        // The items point into the model being rebuilt: drop them before it goes.
        const QSignalBlocker block(m_tree);
        m_tree->clear();
        m_properties->clear();
    }
    AppState& state = m_app.state();
    const auto outcome = engine::drives::RefreshDriveTree(m_driveTree, state.drives,
                                                          state.diskSources, ModeName(m_mode));
    rebuildItems();
    m_app.hideBusyWindow(window);

    const auto& errors = state.drives.errors;
    QStringList lines;
    for (const std::string& e : errors) {
        lines << QString::fromStdString(e);
    }
    m_problems->setText(lines.join('\n'));
    m_problems->setVisible(!lines.isEmpty());
    m_tree->setFocus();

    if (outcome.noDevice) {
        static const std::string kButtons[] = {"Add Disk Image...", "OK"};
        const std::size_t answer = m_app.prompter().ask(
            "No disk was found.\n\nConnect the drive that holds the lost data and click "
            "‘Refresh Tree’, or add a disk image file of it.",
            kButtons);
        if (answer == 0) {
            addDiskImage();
        }
    }
    // Removable media without partitions are searched by the drive-fill worker once the
    // partition search exists.
}

void DrivePage::requestRefresh() {
    if (m_refreshGuard && !m_refreshGuard()) {
        return;
    }
    refreshTree();
}

void DrivePage::rebuildItems() {
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    auto* invisible = m_tree->invisibleRootItem();
    AddItems(invisible, m_driveTree.root());
    m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void DrivePage::addDiskImage() {
    const QString chosen = m_chooseImage(this);
    if (chosen.isEmpty()) {
        return;
    }
    const std::string path = QFileInfo(chosen).absoluteFilePath().toStdString();
    auto& images = m_app.state().diskSources.imagePaths;
    if (std::find(images.begin(), images.end(), path) == images.end()) {
        images.push_back(path);
    }
    refreshTree();
    for (const auto& disk : m_app.state().drives.disks) {
        if (disk.devicePath == path) {
            for (const auto& child : m_driveTree.physicalDrives().children) {
                if (child->label == engine::drives::DiskLabel(disk)) {
                    selectNode(child.get());
                }
            }
        }
    }
}

const TreeNode* DrivePage::currentNode() const {
    return NodeOf(m_tree->currentItem());
}

QTreeWidgetItem* DrivePage::findItem(const TreeNode* node) const {
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it) {
        if (NodeOf(*it) == node) {
            return *it;
        }
    }
    return nullptr;
}

bool DrivePage::selectNode(const TreeNode* node) {
    QTreeWidgetItem* item = findItem(node);
    if (item == nullptr) {
        return false;
    }
    m_tree->setCurrentItem(item);
    return true;
}

void DrivePage::selectRoot() {
    // Selecting it anew runs the selection handling even when it is already current.
    QSignalBlocker block(m_tree);
    m_tree->setCurrentItem(nullptr);
    block.unblock();
    selectNode(&m_driveTree.root());
}

void DrivePage::onCurrentItemChanged(QTreeWidgetItem* current) {
    const TreeNode* node = NodeOf(current);
    if (node == nullptr) {
        return;
    }
    const auto view = engine::drives::SelectDriveTreeNode(m_driveTree, *node, m_app.state().drives);
    if (!view.properties) {
        return;
    }
    m_properties->clear();
    for (const auto& [name, value] : *view.properties) {
        new QTreeWidgetItem(m_properties,
                            {QString::fromStdString(name), QString::fromStdString(value)});
    }
}

}  // namespace app

/*
 * Shows the drive tree of a search mode, beside a "Name"/"Value" property list or a list of found
 * partitions, with an optional file-system choice and sector range below and controls for a
 * running partition search. Each tree item holds the address of the engine's TreeNode it shows, so
 * a change of the current item goes through SelectDriveTreeNode, and the view it returns decides
 * what the range, the choice and the right-hand lists show. refreshTree rebuilds the model and its
 * items together, and the items must be dropped first because they point into it. The range
 * widgets exist only in modes other than BasicSearch and None, and the file-system choice only in
 * Deep Search, so methods that touch them check for null first. A partition search is driven by
 * calling beginSearch, then showSearchProgress any number of times, then endSearch, which undoes
 * what beginSearch hid and disabled.
 */
#include "app/drive_page.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "app/application.h"
#include "app/plain_label.h"
#include "drives/found_partitions.h"
#include "partition/boot_sector.h"
#include "partition/found_partition_row.h"
#include "widgets/drive_icons.h"
#include "widgets/range_slider.h"

namespace app {
namespace {

using engine::drives::TreeNode;
using engine::partition::FileSystem;

// The entries of the file-system choice, in their order.
constexpr FileSystem kChoices[] = {FileSystem::Fat16, FileSystem::Fat32, FileSystem::Ntfs,
                                   FileSystem::Unknown};

// Item data role under which each tree item keeps its node's address as a quintptr.
constexpr int kNodeRole = Qt::UserRole + 1;

// An item without the role gives an invalid QVariant, whose quintptr value is 0, so such an item
// maps to null as a null item does; the pointer stays valid only while the node lives in
// m_driveTree.
const TreeNode* NodeOf(const QTreeWidgetItem* item) {
    return item != nullptr
               ? reinterpret_cast<const TreeNode*>(item->data(0, kNodeRole).value<quintptr>())
               : nullptr;
}

// The item of `node` with the items of its children; expand it once it is in a tree.
QTreeWidgetItem* MakeItems(const TreeNode& node) {
    // Builds depth first, adding children in the order of node.children, so the item tree mirrors
    // the model.
    auto* item = new QTreeWidgetItem({QString::fromStdString(node.label)});
    item->setIcon(0, widgets::DriveTreeIcon(node.icon));
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
    for (const auto& child : node.children) {
        item->addChild(MakeItems(*child));
    }
    return item;
}

// Children are handled before their parent; an item without a node is collapsed.
void ExpandAsNodes(QTreeWidgetItem* item) {
    const TreeNode* node = NodeOf(item);
    for (int i = 0; i < item->childCount(); ++i) {
        ExpandAsNodes(item->child(i));
    }
    item->setExpanded(node != nullptr && node->expanded);
}

// The item is added to its parent before it is expanded, so the expansion state takes effect.
void AddItems(QTreeWidgetItem* parentItem, const TreeNode& node) {
    QTreeWidgetItem* item = MakeItems(node);
    parentItem->addChild(item);
    ExpandAsNodes(item);
}

// Starting chooser for addDiskImage; a cancelled dialog gives an empty string, which addDiskImage
// treats as no choice.
QString DefaultImageChooser(QWidget* parent) {
    return QFileDialog::getOpenFileName(
        parent, "Add Disk Image", QString(),
        "Disk images (*.img *.dd *.raw *.bin *.iso);;All files (*)");
}

}  // namespace

// Accepts only plain ASCII digits after trimming: "  1234 " gives 1234, while "", "-5", "+5" and
// "1e3" give nullopt, and so does any character outside Latin-1, which toLatin1 turns into '?'.
std::optional<std::uint64_t> ParseSectorNumber(const QString& text) {
    const QByteArray digits = text.trimmed().toLatin1();
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = digits.constData() + digits.size();
    // from_chars reports result_out_of_range for a value past 2^64 - 1, such as
    // "18446744073709551616", and that case also ends as nullopt.
    const auto [stop, error] = std::from_chars(digits.constData(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;  // more than 64 bits
    }
    return value;
}

DrivePage::DrivePage(Application& app, Mode mode, QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_mode(mode),
      m_tree(new QTreeWidget(this)),
      m_properties(new QTreeWidget(this)),
      m_problems(new QLabel(this)),
      m_refresh(new QPushButton("Refresh Tree", this)),
      m_addImage(new QPushButton("Add Disk Image...", this)),
      m_foundList(new QTreeWidget(this)),
      m_searchMore(new QPushButton("Search More Partitions", this)),
      m_searchControls(new QWidget(this)),
      m_searchSectors(PlainLabel(m_searchControls, "Sectors")),
      m_searchTotal(PlainLabel(m_searchControls, " of total")),
      m_searchBar(new QProgressBar(m_searchControls)),
      m_stopSearch(new QPushButton("Stop Searching Partitions", m_searchControls)),
      m_searchProgress(m_searchBar),
      m_chooseImage(DefaultImageChooser) {
    // The drive tree needs no header: its one column holds icon and label.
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

    // The finds of the drive a recognised node belongs to: the columns after "Size" keep the
    // geometry for the scan, not for the eye.
    m_foundList->setColumnCount(static_cast<int>(engine::partition::kFoundPartitionColumns.size()) -
                                1);
    // Column 0 of kFoundPartitionColumns is left out, so list column c shows definition column c +
    // 1, which is why the column count is the size minus one.
    QStringList foundTitles;
    for (std::size_t c = 1; c < engine::partition::kFoundPartitionColumns.size(); ++c) {
        foundTitles << engine::partition::kFoundPartitionColumns[c];
    }
    m_foundList->setHeaderLabels(foundTitles);
    m_foundList->setRootIsDecorated(false);
    m_foundList->setAllColumnsShowFocus(true);
    m_foundList->header()->resizeSection(0, 130);
    m_foundList->header()->resizeSection(1, 120);
    m_foundList->header()->resizeSection(4, 75);
    // Columns from index 5 on stay in the rows but are hidden.
    for (int c = 5; c < m_foundList->columnCount(); ++c) {
        m_foundList->setColumnHidden(c, true);
    }
    m_foundList->setObjectName("foundFileSystemList");
    m_foundList->hide();
    // Only a mouse click on a found row sets the file-system choice; moving the current row by
    // keyboard leaves it alone.
    connect(m_foundList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { onFoundRowClicked(item); });

    // Shows the errors of the last refresh; refreshTree sets its text and shows it only when there
    // are some.
    m_problems->setWordWrap(true);
    m_problems->setStyleSheet("color: #a0341f;");
    m_problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problems->hide();

    auto* hint = new QLabel("Select the partition or drive from which to recover data:", this);
    auto* split = new QSplitter(this);
    // The property list and the found-file-system list share the right-hand side.
    auto* details = new QWidget(this);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(m_properties);
    detailsLayout->addWidget(m_foundList);
    split->addWidget(m_tree);
    split->addWidget(details);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);
    split->setSizes({420, 440});

    // None of these buttons becomes the default button that Return would press.
    for (QPushButton* b : {m_refresh, m_searchMore, m_addImage, m_stopSearch}) {
        b->setAutoDefault(false);
        b->setMinimumSize(120, 30);
    }
    const QString roomyRows = "QTreeView::item { padding: 3px 2px; }";
    m_tree->setStyleSheet(roomyRows);
    m_properties->setStyleSheet(roomyRows);
    m_refresh->setToolTip("List the drives again");
    m_addImage->setToolTip("Add a disk image file as a disk");
    m_searchMore->setToolTip("Search the selected disk or drive for lost partitions");
    m_searchMore->setObjectName("searchMorePartitions");
    m_stopSearch->setObjectName("stopSearchingPartitions");
    m_searchControls->setObjectName("partitionSearchControls");
    m_searchSectors->setObjectName("searchSectors");
    m_searchTotal->setObjectName("searchTotal");
    m_searchBar->setTextVisible(false);
    auto* searchLayout = new QHBoxLayout(m_searchControls);
    searchLayout->setContentsMargins(0, 4, 0, 4);
    searchLayout->addWidget(PlainLabel(m_searchControls, "Searching Partitions..."));
    searchLayout->addWidget(m_searchBar, 1);
    searchLayout->addWidget(m_searchSectors);
    searchLayout->addWidget(m_searchTotal);
    searchLayout->addWidget(m_stopSearch);
    // Hidden until beginSearch and hidden again by endSearch.
    m_searchControls->hide();
    connect(m_refresh, &QPushButton::clicked, this, &DrivePage::requestRefresh);
    connect(m_addImage, &QPushButton::clicked, this, &DrivePage::addDiskImage);
    // Every change of the current tree item runs the selection handling, except where a
    // QSignalBlocker holds the tree's signals.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { onCurrentItemChanged(current); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_refresh);
    buttons->addWidget(m_searchMore);
    buttons->addWidget(m_addImage);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(hint);
    layout->addWidget(split, 1);
    layout->addWidget(m_problems);
    // Deep Search and the carving modes scan a sector range of the drive.
    if (mode != Mode::BasicSearch && mode != Mode::None) {
        makeRangeControls(layout);
    }
    layout->addWidget(m_searchControls);
    layout->addLayout(buttons);
}

// In other modes the range and file-system members keep their null defaults, which later methods
// test.
void DrivePage::makeRangeControls(QVBoxLayout* layout) {
    // Only Deep Search reads a file system; the carving modes read sectors as they come.
    if (m_mode == Mode::DeepSearch) {
        makeFileSystemChoice(layout);
    }
    makeSectorRange(layout);
}

// The entries are added in kChoices order, so a combo index is an index into kChoices;
// chosenFileSystem and chooseFileSystem rely on this.
void DrivePage::makeFileSystemChoice(QVBoxLayout* layout) {
    m_fileSystem = new QComboBox(this);
    m_fileSystem->setObjectName("fileSystemChoice");
    for (const FileSystem fs : kChoices) {
        m_fileSystem->addItem(QString::fromUtf8(engine::partition::FileSystemName(fs).data()));
    }
    m_fileSystem->setCurrentIndex(1);  // FAT32
    m_fileSystemRow = new QWidget(this);
    m_fileSystemRow->setObjectName("fileSystemRow");
    auto* fileSystemRow = new QHBoxLayout(m_fileSystemRow);
    fileSystemRow->setContentsMargins(0, 0, 0, 0);
    fileSystemRow->addWidget(new QLabel(kFileSystemChoiceLabel, m_fileSystemRow));
    fileSystemRow->addWidget(m_fileSystem);
    fileSystemRow->addStretch(1);
    layout->addWidget(m_fileSystemRow);
}

// The range widgets start at zero and hidden; showRange shows them for a node that is not a group
// node.
void DrivePage::makeSectorRange(QVBoxLayout* layout) {
    m_rangeControls = new QWidget(this);
    m_rangeControls->setObjectName("sectorRange");
    m_min = new QLineEdit(m_rangeControls);
    m_max = new QLineEdit(m_rangeControls);
    m_start = new QLineEdit(m_rangeControls);
    m_end = new QLineEdit(m_rangeControls);
    m_slider = new widgets::RangeSlider(m_rangeControls);
    // Min and Max are the drive's bounds; the user moves Start and End.
    for (QLineEdit* bound : {m_min, m_max}) {
        bound->setReadOnly(true);
    }
    for (QLineEdit* edit : {m_min, m_max, m_start, m_end}) {
        edit->setMaximumWidth(170);
    }
    m_min->setObjectName("minSector");
    m_max->setObjectName("maxSector");
    m_start->setObjectName("startSector");
    m_end->setObjectName("endSector");
    m_end->setToolTip("The first sector after the range");
    auto* grid = new QGridLayout(m_rangeControls);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->addWidget(new QLabel(kSectorRangeLabel, m_rangeControls), 0, 0, 1, 6);
    grid->addWidget(new QLabel("Min", m_rangeControls), 1, 0);
    grid->addWidget(m_min, 1, 1);
    grid->addWidget(m_slider, 1, 2, 1, 2);
    grid->addWidget(new QLabel("Max", m_rangeControls), 1, 4);
    grid->addWidget(m_max, 1, 5);
    grid->addWidget(new QLabel("Start Sector", m_rangeControls), 2, 0);
    grid->addWidget(m_start, 2, 1);
    grid->addWidget(new QLabel("End Sector", m_rangeControls), 2, 4);
    grid->addWidget(m_end, 2, 5);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(m_rangeControls);
    setRangeTexts(0, 0, 0, 0);
    m_rangeControls->hide();

    // textEdited fires only on typing, not on setText, so the texts written by setRangeTexts or by
    // the slider do not come back here.
    connect(m_start, &QLineEdit::textEdited, this, &DrivePage::onRangeEdited);
    connect(m_end, &QLineEdit::textEdited, this, &DrivePage::onRangeEdited);
    // A slider move writes both texts; since setText does not emit textEdited, this does not loop
    // back into onRangeEdited.
    connect(m_slider, &widgets::RangeSlider::rangeMoved, this, [this](quint64 start, quint64 end) {
        m_start->setText(QString::number(start));
        m_end->setText(QString::number(end));
    });
}

// Without a combo the index is -1, and any index outside kChoices, so the result is Unknown.
FileSystem DrivePage::chosenFileSystem() const {
    const int index = m_fileSystem != nullptr ? m_fileSystem->currentIndex() : -1;
    return index >= 0 && index < static_cast<int>(std::size(kChoices)) ? kChoices[index]
                                                                       : FileSystem::Unknown;
}

void DrivePage::chooseFileSystem(FileSystem fs) {
    if (m_fileSystem == nullptr) {
        return;
    }
    // The position of fs in kChoices is also its index in the combo.
    const auto* at = std::find(std::begin(kChoices), std::end(kChoices), fs);
    m_fileSystem->setCurrentIndex(static_cast<int>(at - std::begin(kChoices)));
}

// Keeps the four texts and the slider in step; the slider gets its span first, then the chosen
// pair.
void DrivePage::setRangeTexts(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t start,
                              std::uint64_t end) {
    m_min->setText(QString::number(minimum));
    m_max->setText(QString::number(maximum));
    m_start->setText(QString::number(start));
    m_end->setText(QString::number(end));
    m_slider->setRange(minimum, maximum);
    m_slider->setValues(start, end);
}

// The slider follows the texts only when both parse and end is not below start: Start "100" with
// End "50" leaves the slider where it was while the fields keep what was typed.
void DrivePage::onRangeEdited() {
    const auto start = ParseSectorNumber(m_start->text());
    const auto end = ParseSectorNumber(m_end->text());
    if (start && end && *end >= *start) {
        m_slider->setValues(*start, *end);
    }
}

// Does nothing when the mode has no range controls; group nodes hide the range, other nodes show
// it.
void DrivePage::showRange(const TreeNode& node, const engine::drives::SelectionView& view) {
    if (m_rangeControls == nullptr) {
        return;
    }
    // The root and the two group nodes are compared by address with the model's own nodes.
    const bool group = &node == &m_driveTree.root() || &node == &m_driveTree.physicalDrives() ||
                       &node == &m_driveTree.logicalDrives();
    m_rangeControls->setVisible(!group);
    if (group || (!view.properties && !view.foundRows)) {
        return;  // a node whose selection set nothing leaves the range as it was
    }
    const engine::drives::DriveState& drives = m_app.state().drives;
    const engine::drives::DriveSelection& selection = drives.selection;
    // The file-system choice follows the kind of the selection; chooseFileSystem ignores this when
    // there is no combo, as outside Deep Search.
    if (selection.nodeKind == engine::disk::NodeKind::HardDisk) {
        // A disk is searched as its first partition's file system.
        const engine::partition::PartitionTable* table =
            drives.partitionTable(selection.currentDisk);
        chooseFileSystem(table != nullptr && table->count() > 0 ? table->entries.front().fileSystem
                                                                : FileSystem::Unknown);
    } else if (selection.nodeKind == engine::disk::NodeKind::Partition) {
        chooseFileSystem(selection.partitionParams.fileSystem);
    } else if (selection.nodeKind == engine::disk::NodeKind::Logical && node.record) {
        // The volume's "3. Partition Type : " row.
        chooseFileSystem(engine::partition::FileSystemFromName(node.record->fileSystemText));
    } else if (view.fileSystemChoice) {
        chooseFileSystem(*view.fileSystemChoice);  // a "Recognised" node: what its label names
    }
    // Each bound the view leaves unset keeps what its field shows, or 0 when the field does not
    // parse.
    const auto current = [](const QLineEdit* edit) {
        return ParseSectorNumber(edit->text()).value_or(0);
    };
    // Example: a disk view that gives only End 1000 while Max shows 0 ends with maximum = max(0,
    // 1000) = 1000, so the slider can reach End.
    const std::uint64_t minimum = view.minSector.value_or(current(m_min));
    const std::uint64_t end = view.endSector.value_or(current(m_end));
    // A disk gives its End alone; the slider's span grows to hold it.
    const std::uint64_t maximum = std::max(view.maxSector.value_or(current(m_max)), end);
    const std::uint64_t start = view.startSector.value_or(current(m_start));
    setRangeTexts(minimum, maximum, start, end);
}

// Without range controls this is the range of the last selection that set properties or found
// rows; otherwise it is read from the texts, with 0 for a field that does not parse and no check
// that start is below end.
engine::partition::SectorRange DrivePage::selectedRange() const {
    if (m_start == nullptr) {
        return m_viewRange;
    }
    return {ParseSectorNumber(m_start->text()).value_or(0),
            ParseSectorNumber(m_end->text()).value_or(0)};
}

// The range rows are hidden and the tree and buttons disabled so the selection cannot change while
// the search runs; only the stop button stays usable and gets the focus.
void DrivePage::beginSearch(const QString& totalText, std::uint64_t total, std::uint32_t step) {
    m_searchSectors->setText("0");
    m_searchTotal->setText(totalText);
    m_searchProgress.begin(0, total, step);
    for (QWidget* w : {m_fileSystemRow, m_rangeControls}) {
        if (w != nullptr) {
            w->hide();
        }
    }
    for (QWidget* w : {static_cast<QWidget*>(m_searchMore), static_cast<QWidget*>(m_refresh),
                       static_cast<QWidget*>(m_addImage), static_cast<QWidget*>(m_tree)}) {
        w->setEnabled(false);
    }
    m_searchControls->show();
    m_stopSearch->setFocus();
}

// Call only between beginSearch and endSearch; the counter shows the raw number of sectors done.
void DrivePage::showSearchProgress(std::uint64_t done) {
    m_searchSectors->setText(QString::number(done));
    m_searchProgress.advanceTo(done);
}

// beginSearch hid the range rows, so their visibility is worked out again from the current node;
// the file-system row is shown only when range controls exist.
void DrivePage::endSearch() {
    m_searchControls->hide();
    for (QWidget* w : {static_cast<QWidget*>(m_searchMore), static_cast<QWidget*>(m_refresh),
                       static_cast<QWidget*>(m_addImage), static_cast<QWidget*>(m_tree)}) {
        w->setEnabled(true);
    }
    if (m_rangeControls != nullptr) {
        if (m_fileSystemRow != nullptr) {
            m_fileSystemRow->show();
        }
        const TreeNode* node = currentNode();
        // The range belongs to a drive or a partition; a group node shows none.
        m_rangeControls->setVisible(node != nullptr && node != &m_driveTree.root() &&
                                    node != &m_driveTree.physicalDrives() &&
                                    node != &m_driveTree.logicalDrives());
    }
}

// Returns silently when the parent has no item.
void DrivePage::showAddedNode(const TreeNode& node) {
    QTreeWidgetItem* parentItem = findItem(node.parent);
    if (parentItem == nullptr) {
        return;
    }
    const auto& siblings = node.parent->children;
    // The new item is inserted at the node's index among its siblings so the items keep the
    // model's order; a node not found among them gives the sibling count, which appends it.
    const auto at = std::find_if(siblings.begin(), siblings.end(),
                                 [&node](const auto& child) { return child.get() == &node; });
    QTreeWidgetItem* item = MakeItems(node);
    parentItem->insertChild(static_cast<int>(at - siblings.begin()), item);
    ExpandAsNodes(item);
    parentItem->setExpanded(node.parent->expanded);
    m_tree->scrollToItem(item);
}

// Returns true when the refresh names a disk to fill, false when no device was found.
bool DrivePage::refreshTree() {
    QWidget* window = this->window();
    m_app.showBusyWindow(window, true);
    {
        // The items point into the model being rebuilt: drop them before it goes.
        const QSignalBlocker block(m_tree);
        // With signals blocked, clearing fires no selection handling on items about to become
        // dangling.
        m_tree->clear();
        m_properties->clear();
    }
    AppState& state = m_app.state();
    const auto volumes = engine::disk::LogicalVolumeSources(state.diskSources);
    // A listDisks function in the state, when set, replaces the enumeration of physical disks.
    const auto outcome = engine::drives::RefreshDriveTree(
        m_driveTree, state.drives,
        state.listDisks ? state.listDisks(state.diskSources)
                        : engine::disk::EnumeratePhysicalDisks(state.diskSources),
        engine::drives::DeviceOpener(), ModeName(m_mode), volumes ? &*volumes : nullptr);
    // A refresh always returns to the property list, even if found rows were showing.
    m_foundList->hide();
    m_foundList->clear();
    m_properties->show();
    rebuildItems();
    m_app.hideBusyWindow(window);

    // Each error of the refresh becomes one line of the problems label.
    const auto& errors = state.drives.errors;
    QStringList lines;
    for (const std::string& e : errors) {
        lines << QString::fromStdString(e);
    }
    m_problems->setText(lines.join('\n'));
    m_problems->setVisible(!lines.isEmpty());
    m_tree->setFocus();

    // Answer 0 is the first button, "Add Disk Image...", which goes on to addDiskImage and its own
    // refresh.
    if (outcome.noDevice) {
        static const std::string kButtons[] = {"Add Disk Image...", "OK"};
        const std::size_t answer = m_app.prompter().ask(
            "No disk was found.\n\nConnect the drive that holds the lost data and click "
            "‘Refresh Tree’, or add a disk image file of it.",
            kButtons);
        if (answer == 0) {
            addDiskImage();
        }
        return false;
    }
    return outcome.driveFillDisk != nullptr;
}

// A set guard that returns false cancels the refresh.
void DrivePage::requestRefresh() {
    if (m_refreshGuard && !m_refreshGuard()) {
        return;
    }
    if (refreshTree()) {
        emit driveFillWanted();
    }
}

// Signals are blocked, so making the root item current here does not run onCurrentItemChanged.
void DrivePage::rebuildItems() {
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    auto* invisible = m_tree->invisibleRootItem();
    AddItems(invisible, m_driveTree.root());
    m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

// The path is stored absolute and only once, so adding the same image twice does not duplicate it.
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
    const bool fill = refreshTree();
    // The image's disk is found by its device path, then its tree node by label; selectNode runs
    // the selection handling because signals are not blocked here.
    for (const auto& disk : m_app.state().drives.disks) {
        if (disk.devicePath == path) {
            for (const auto& child : m_driveTree.physicalDrives().children) {
                if (child->label == engine::drives::DiskLabel(disk)) {
                    selectNode(child.get());
                }
            }
        }
    }
    // The fill request comes after the selection, so it sees the new disk as current.
    if (fill) {
        emit driveFillWanted();
    }
}

const TreeNode* DrivePage::currentNode() const {
    return NodeOf(m_tree->currentItem());
}

// A linear walk over every item, comparing node addresses.
QTreeWidgetItem* DrivePage::findItem(const TreeNode* node) const {
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it) {
        if (NodeOf(*it) == node) {
            return *it;
        }
    }
    return nullptr;
}

// Returns false when no item shows the node, leaving the current item as it was.
bool DrivePage::selectNode(const TreeNode* node) {
    QTreeWidgetItem* item = findItem(node);
    if (item == nullptr) {
        return false;
    }
    m_tree->setCurrentItem(item);
    return true;
}

// Returns null, with the model untouched, when the drive has no item; otherwise the new node,
// already shown in the tree.
const TreeNode* DrivePage::addRecognisedNode(const TreeNode* drive,
                                             const engine::partition::FoundPartitionRow& row) {
    QTreeWidgetItem* driveItem = findItem(drive);
    if (driveItem == nullptr) {
        return nullptr;
    }
    // The tree owns its nodes: the one given is ours to change.
    auto& parent = const_cast<TreeNode&>(*drive);
    const TreeNode& node = engine::drives::AddRecognisedNode(m_driveTree, parent, row);
    showAddedNode(node);
    return &node;
}

void DrivePage::selectRoot() {
    // Selecting it anew runs the selection handling even when it is already current.
    QSignalBlocker block(m_tree);
    m_tree->setCurrentItem(nullptr);
    block.unblock();
    selectNode(&m_driveTree.root());
}

// Items without a node, such as a null current item after a clear, are ignored.
void DrivePage::onCurrentItemChanged(QTreeWidgetItem* current) {
    const TreeNode* node = NodeOf(current);
    if (node == nullptr) {
        return;
    }
    const auto view = engine::drives::SelectDriveTreeNode(m_driveTree, *node, m_app.state().drives);
    showRange(*node, view);
    // m_viewRange changes only for a view that shows something, so it keeps the last range that
    // did.
    if (view.properties || view.foundRows) {
        m_viewRange = {view.startSector.value_or(0), view.endSector.value_or(0)};
    }
    // Found rows win over properties: the property list is hidden and only the found rows are
    // shown.
    if (view.foundRows) {
        showFoundRows(*view.foundRows, view.foundRow.value_or(0));
        return;
    }
    if (!view.properties) {
        return;
    }
    m_foundList->hide();
    m_properties->show();
    m_properties->clear();
    for (const auto& [name, value] : *view.properties) {
        new QTreeWidgetItem(m_properties,
                            {QString::fromStdString(name), QString::fromStdString(value)});
    }
}

// A current index outside the rows leaves no found row current; focus returns to the tree so
// keyboard moves keep changing the selection.
void DrivePage::showFoundRows(const std::vector<std::array<std::string, 15>>& rows,
                              std::size_t current) {
    m_foundList->clear();
    for (const auto& row : rows) {
        QStringList cells;
        for (const std::string& cell : row) {
            cells << QString::fromStdString(cell);
        }
        new QTreeWidgetItem(m_foundList, cells);
    }
    if (current < rows.size()) {
        m_foundList->setCurrentItem(m_foundList->topLevelItem(static_cast<int>(current)));
    }
    m_properties->hide();
    m_foundList->show();
    m_tree->setFocus();
}

// Only Deep Search has a file-system choice, so clicks in other modes do nothing.
void DrivePage::onFoundRowClicked(QTreeWidgetItem* item) {
    if (item == nullptr || m_fileSystem == nullptr) {
        return;
    }
    // Column 1 is the row's "File System Name".
    chooseFileSystem(engine::partition::FileSystemOfFoundName(item->text(1).toStdString()));
}

}  // namespace app

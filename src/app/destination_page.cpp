/*
 * Builds the destination page of a scan mode. It shows a list of the scan's parameters, an
 * optional list of checkable file types with Check All and Uncheck All, the thorough and trim
 * boxes, a destination field with Browse, and a note on where results go. Browse only emits
 * browseRequested, and choosing the path is left to the owner. showTypes fills the list from a
 * TypeSelectionModel and readChecks writes the check boxes back by row index, so the model's rows
 * must keep their order between the two calls. Without typeList the type list is never created,
 * and both type methods return at once.
 */
#include "app/destination_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "partition/boot_sector.h"

namespace app {

// The mode word appears in both folder names; for example "Deep" yields paths ending "Deep Search
// >> General" and "Deep Search >> Omitted".
QString ResultsFolderText(const QString& modeWord) {
    return "The results of Primary Scanning are saved in folder: Velantrix NTFS Recovery >> " +
           modeWord +
           " Search >> General, in selected location by user and (if selected) Thorough Scanning "
           "results are saved in folder: Velantrix NTFS Recovery >> " +
           modeWord + " Search >> Omitted, in the same path.";
}

QTreeWidget* NewPropertyList(QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(2);
    list->setHeaderLabels({"Name", "Value"});
    list->setRootIsDecorated(false);
    list->header()->resizeSection(0, 160);
    list->setFocusPolicy(Qt::NoFocus);
    // Four rows at most: no more room than they need.
    list->setMaximumHeight(list->fontMetrics().height() * 7);
    return list;
}

void ShowScanProperties(QTreeWidget* list, const SearchParameters& search) {
    list->clear();
    const QString type = QString::fromStdString(search.modeName);
    const QString start = QString::number(search.startSector);
    const QString end = QString::number(search.endSector);
    std::vector<std::pair<QString, QString>> rows;
    // A hard-disk scan shows three rows without a partition type; any other node kind shows four,
    // with the file system's name second.
    if (search.nodeKind == engine::disk::NodeKind::HardDisk) {
        rows = {
            {"1. Search Type : ", type}, {"2. Start Sector : ", start}, {"3. End Sector : ", end}};
    } else {
        const auto fileSystem = engine::partition::FileSystemName(search.fileSystem);
        rows = {{"1. Search Type : ", type},
                {"2. Partition Type : ",
                 QString::fromUtf8(fileSystem.data(), static_cast<qsizetype>(fileSystem.size()))},
                {"3. Start Sector : ", start},
                {"4. End Sector : ", end}};
    }
    for (const auto& [name, value] : rows) {
        // Each item is created with the list as its parent, so the list owns it and clear()
        // removes it.
        new QTreeWidgetItem(list, {name, value});
    }
}

DestinationPage::DestinationPage(const QString& modeWord, bool typeList, QWidget* parent)
    : QWidget(parent),
      m_destination(new QLineEdit(this)),
      m_browse(new QPushButton("Browse", this)),
      m_properties(NewPropertyList(this)),
      m_thorough(new QCheckBox(kThoroughBoxText, this)),
      m_trim(new QCheckBox(kTrimBoxText, this)) {
    setObjectName("destinationPage");
    m_destination->setObjectName("destinationField");
    // Auto-default is turned off, so Enter never presses Browse.
    m_browse->setAutoDefault(false);
    connect(m_browse, &QPushButton::clicked, this, &DestinationPage::browseRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    m_properties->setObjectName("scanPropertyList");
    layout->addWidget(m_properties);
    if (typeList) {
        m_types = new QTreeWidget(this);
        m_types->setObjectName("typeSelectionList");
        m_types->setColumnCount(2);
        m_types->setHeaderLabels({"Extension", "Description"});
        m_types->setRootIsDecorated(false);
        m_types->header()->resizeSection(0, 120);
        m_checkAll = new QPushButton("Check All", this);
        m_uncheckAll = new QPushButton("Uncheck All", this);
        for (QPushButton* b : {m_checkAll, m_uncheckAll}) {
            b->setAutoDefault(false);
        }
        connect(m_checkAll, &QPushButton::clicked, this, [this] { setAllChecked(true); });
        connect(m_uncheckAll, &QPushButton::clicked, this, [this] { setAllChecked(false); });
        auto* checks = new QHBoxLayout;
        checks->addWidget(m_checkAll);
        checks->addWidget(m_uncheckAll);
        checks->addStretch(1);
        layout->addWidget(m_types, 1);
        layout->addLayout(checks);
    }
    layout->addWidget(m_thorough);
    layout->addWidget(m_trim);
    auto* explanation = new QLabel(kCarveExplanation, this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    layout->addWidget(new QLabel(kDestinationLabel, this));
    auto* field = new QHBoxLayout;
    field->addWidget(m_destination, 1);
    field->addWidget(m_browse);
    layout->addLayout(field);
    auto* folders = new QLabel(ResultsFolderText(modeWord), this);
    folders->setObjectName("resultsFolderText");
    folders->setWordWrap(true);
    layout->addWidget(folders);
    if (!typeList) {
        layout->addStretch(1);
    }
    // Starts the page in its reset state: no types, an empty destination, thorough checked and
    // trim unchecked.
    reset();
}

void DestinationPage::reset() {
    if (m_types != nullptr) {
        m_types->clear();
    }
    m_destination->clear();
    // Thorough scanning is on by default and trim is off, each time the page is reset.
    m_thorough->setChecked(true);
    m_trim->setChecked(false);
}

QString DestinationPage::destination() const {
    // Surrounding spaces typed around the path are dropped.
    return m_destination->text().trimmed();
}

void DestinationPage::showTypes(const engine::carving::TypeSelectionModel& selection) {
    if (m_types == nullptr) {
        return;
    }
    m_types->clear();
    for (const auto& row : selection.rows()) {
        auto* item = new QTreeWidgetItem(m_types, {QString::fromStdString(row.extension),
                                                   QString::fromStdString(row.description)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    }
    // Making the first row current lets the keyboard work in the list at once.
    if (m_types->topLevelItemCount() > 0) {
        m_types->setCurrentItem(m_types->topLevelItem(0));
    }
    m_types->setFocus();
}

void DestinationPage::readChecks(engine::carving::TypeSelectionModel& selection) const {
    if (m_types == nullptr) {
        return;
    }
    // Only rows present in both are copied: a model of 10 rows shown in a list of 8 has its first
    // 8 set and its last 2 left as they were.
    const auto count = std::min<std::size_t>(
        selection.rows().size(), static_cast<std::size_t>(m_types->topLevelItemCount()));
    for (std::size_t i = 0; i < count; ++i) {
        selection.setChecked(
            i, m_types->topLevelItem(static_cast<int>(i))->checkState(0) == Qt::Checked);
    }
}

void DestinationPage::setAllChecked(bool checked) {
    for (int i = 0; i < m_types->topLevelItemCount(); ++i) {
        m_types->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace app

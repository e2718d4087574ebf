/*
 * Presents a flat vector of ListRow records as a nine-column Qt table model for the file list
 * view. Rows arrive only through append(), which wraps each batch in begin/endInsertRows so that
 * attached views update piece by piece. clear() resets the model and frees the vector's storage.
 * data() maps each column to one field of the row, adds a row-kind role that marks deleted
 * entries, right-aligns the size column and supplies an icon for the name column. Icons are kept
 * in a mutable hash keyed by lower-cased extension, so each extension's MIME lookup runs once.
 */
#include "app/file_list_model.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

#include "widgets/check_tree.h"
#include "widgets/file_list_view.h"

namespace app {
namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Indexed by column; the last four widths are zero, lining up with the four hidden debug and SFN
// columns.
const QList<int>& FileListModel::columnWidths() {
    static const QList<int> kWidths = {145, 60, 60, 60, 60, 0, 0, 0, 0};
    return kWidths;
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A table has no children: any valid parent gets zero rows, so views never treat a row as
// expandable.
int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// Titles come only for horizontal display headers in 0..8; vertical headers and other roles get an
// empty variant, so the view uses its defaults.
QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* kTitles[kColumnCount] = {"Name",
                                                "Type",
                                                "Size",
                                                "Date",
                                                "Time",
                                                "SelfCluster-Debug Info 1",
                                                "ParentCluster-Debug Info 2",
                                                "TreeItem-Debug Info 3",
                                                "SFN"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumnCount) {
        return QString(kTitles[section]);
    }
    return {};
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // An index whose row is at or past the current row count, for instance one kept by a view
    // across clear(), gives an empty variant instead of reading past the vector.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& r = m_rows[static_cast<std::size_t>(index.row())];
    // The row-kind role is answered for every column, 1 for a deleted entry and 0 otherwise, so
    // the view can style the whole row the same way.
    if (role == widgets::FileListView::kRowKindRole) {
        return r.deleted ? 1 : 0;
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        return iconFor(r);
    }
    if (role == Qt::TextAlignmentRole && index.column() == 2) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case 0:
            return Text(r.name);
        case 1:
            return Text(r.typeText);
        case 2:
            // Folders always show 0, whatever their size field holds: a folder row with size 4096
            // displays "0".
            return QString::number(r.isFolder ? 0 : r.size);
        case 3:
            return Text(r.dateText);
        case 4:
            return Text(r.timeText);
        case 5:
            return QString::number(r.self);
        case 6:
            return QString::number(r.parent);
        case 7:
            // Only folders show their tree item; files show 0 here.
            return QString::number(r.isFolder ? r.treeItem : 0);
        case 8:
            return Text(r.shortName);
        default:
            return {};
    }
}

// Folders get the check tree's folder icon. For files, the text after the last dot, lower-cased,
// is the cache key: "Photo.JPG" and "x.jpg" share the key "jpg", and a name without a dot uses the
// empty key.
QIcon FileListModel::iconFor(const engine::results::ListRow& row) const {
    if (row.isFolder) {
        return widgets::CheckTree::folderIcon();
    }
    const QString name = Text(row.name);
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    auto it = m_icons.constFind(extension);
    if (it != m_icons.constEnd()) {
        return *it;
    }
    // By the name alone: the file is not on this machine, and nothing is read to guess.
    static const QMimeDatabase kMime;
    const QMimeType type = kMime.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // Tries the theme icon for the specific MIME type, then the one for its generic type, then the
    // current style's plain file icon.
    QIcon icon =
        QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
    // The fallback is cached too, so an unknown extension is looked up only once.
    m_icons.insert(extension, icon);
    return icon;
}

void FileListModel::clear() {
    beginResetModel();
    m_rows.clear();
    // shrink_to_fit gives back the capacity of a large earlier listing, which clear() alone would
    // keep.
    m_rows.shrink_to_fit();
    endResetModel();
}

void FileListModel::append(const std::vector<engine::results::ListRow>& rows, std::size_t first,
                           std::size_t last) {
    // An empty or reversed range does nothing, since beginInsertRows with last below first would
    // announce an invalid range.
    if (first >= last) {
        return;
    }
    // Announces the new positions before inserting them: appending [10, 25) to a model of 100 rows
    // announces rows 100..114. `last` must not exceed rows.size(); nothing here checks it.
    beginInsertRows({}, rowCount(), rowCount() + static_cast<int>(last - first) - 1);
    m_rows.insert(m_rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(first),
                  rows.begin() + static_cast<std::ptrdiff_t>(last));
    endInsertRows();
}

}  // namespace app

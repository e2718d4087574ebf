#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <vector>

#include "results/folder_list.h"

namespace app {

// The rows of the file list of one folder, in the columns the list shows: "Name", "Type",
// "Size", "Date", "Time", then the hidden "SelfCluster-Debug Info 1",
// "ParentCluster-Debug Info 2", "TreeItem-Debug Info 3" and "SFN".
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 9;
    static const QList<int>& columnWidths();

    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    // Appends rows [first, last) of `rows`; a listing is added piece by piece so that the
    // window paints between pieces.
    void append(const std::vector<engine::results::ListRow>& rows, std::size_t first,
                std::size_t last);
    const engine::results::ListRow& row(int index) const { return m_rows[std::size_t(index)]; }
    const std::vector<engine::results::ListRow>& rows() const { return m_rows; }

private:
    QIcon iconFor(const engine::results::ListRow& row) const;

    std::vector<engine::results::ListRow> m_rows;
    mutable QHash<QString, QIcon> m_icons;  // by extension
};

}  // namespace app

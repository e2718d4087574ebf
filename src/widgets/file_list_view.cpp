/*
 * Sets up a QTreeView as a flat list with whole-row, multi-row selection. The RowColours delegate
 * recolours the text of rows the model marks, reading the view's marked colour at each paint, so a
 * new colour applies from the next repaint. setColumnWidths records the widths, and the
 * sectionResized handler uses that record to force zero-width columns back to 0. The right-click
 * menu only emits signals for the owner to act on.
 */
#include "widgets/file_list_view.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <algorithm>

namespace widgets {
namespace {

// Owned by the list it is given as parent. It keeps that list to read the marked colour.
class RowColours : public QStyledItemDelegate {
public:
    explicit RowColours(FileListView* list) : QStyledItemDelegate(list), m_list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only kind 1 is marked; any other value keeps the palette's colours.
        if (index.data(FileListView::kRowKindRole).toInt() == 1) {
            option->palette.setColor(QPalette::Text, m_list->markedColour());
            // A brighter shade for selected rows, so the text stays readable on the highlight.
            option->palette.setColor(QPalette::HighlightedText,
                                     m_list->markedColour().lighter(190));
        }
    }

private:
    FileListView* m_list;
};

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeView(parent), m_marked(0xb0, 0x2a, 0x1e) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    setItemDelegate(new RowColours(this));
    // Without stretching, the last column keeps the width it was given.
    header()->setStretchLastSection(false);
    // A hidden column dragged open again would show debugging numbers: keep it shut.
    connect(header(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
        // resizeSection(index, 0) sends this signal again with size 0, and the `size != 0` test
        // ends that loop. Columns past the recorded list resize freely.
        if (index < m_widths.size() && m_widths[index] == 0 && size != 0) {
            header()->resizeSection(index, 0);
        }
    });
}

void FileListView::setColumnWidths(const QList<int>& widths) {
    m_widths = widths;
    // The widths were made for a font in which a date ("07-MAR-2013") fits 60 pixels; grow them
    // all alike with a wider font so that dates and type texts are not cut short.
    const double scale =
        std::max(1.0, (fontMetrics().horizontalAdvance(QStringLiteral("00-MMM-0000")) + 14) / 60.0);
    for (int i = 0; i < widths.size(); ++i) {
        if (widths[i] == 0) {
            header()->setSectionHidden(i, true);
        } else {
            // Unhides explicitly, because an earlier call may have hidden this column.
            header()->setSectionHidden(i, false);
            header()->resizeSection(i, static_cast<int>(widths[i] * scale));
        }
    }
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // A right-click on an unselected row makes that row current, so the menu acts on it; on a
    // selected row the whole selection stays.
    if (at.isValid() && !selectionModel()->isRowSelected(at.row(), at.parent())) {
        setCurrentIndex(at);
    }
    QMenu menu(this);
    QAction* open = menu.addAction("Open");
    menu.addSeparator();
    QAction* save = menu.addAction("Save");
    QAction* saveAll = menu.addAction("Save All");
    // A dismissed menu returns null, which matches no action, so nothing is emitted.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == open) {
        emit openRequested();
    } else if (chosen == save) {
        emit saveRequested();
    } else if (chosen == saveAll) {
        emit saveAllRequested();
    }
}

}  // namespace widgets

#pragma once

#include <QColor>
#include <QTreeView>

namespace widgets {

// A flat list whose rows may be drawn in a colour of their own, chosen by the model through
// `kRowKindRole` (0 plain, 1 the marked colour), with columns that the header keeps hidden at
// width 0 however the user drags (the debugging columns). Rows are selected whole, several at
// a time.
class FileListView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kRowKindRole = Qt::UserRole + 70;

    explicit FileListView(QWidget* parent = nullptr);

    void setMarkedColour(const QColor& colour) { m_marked = colour; }
    const QColor& markedColour() const { return m_marked; }
    // Sets the width of each column; a width of 0 hides the column for good.
    void setColumnWidths(const QList<int>& widths);

signals:
    // The right-click menu: "Open", a separator, "Save", "Save All".
    void openRequested();
    void saveRequested();
    void saveAllRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QColor m_marked;
    QList<int> m_widths;
};

}  // namespace widgets

#pragma once

#include <QColor>
#include <QTreeWidget>

namespace widgets {

// A tree whose items may carry three-state check boxes (unchecked, checked, partly checked)
// that the owner decides, a colour of their own, and rows 1.1 times the usual height. A click
// on a check box does not change it: checkClicked() tells the owner, who sets the new states.
// The right-click menu offers "Save".
class CheckTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit CheckTree(QWidget* parent = nullptr);

    static QIcon rootIcon();
    static QIcon folderIcon();

    // Gives `item` a check box showing `state`, without reporting a click.
    void setCheck(QTreeWidgetItem* item, Qt::CheckState state);
    void setItemColour(QTreeWidgetItem* item, const QColor& colour);

signals:
    void checkClicked(QTreeWidgetItem* item);
    void saveRequested();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void onItemChanged(QTreeWidgetItem* item, int column);

    bool m_settingCheck = false;
};

}  // namespace widgets

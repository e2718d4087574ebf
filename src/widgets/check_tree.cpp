#include "widgets/check_tree.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyle>
#include <QStyledItemDelegate>

namespace widgets {
namespace {

// The check state the owner set last, to tell a click from other changes of the item.
constexpr int kOwnCheckRole = Qt::UserRole + 60;

// Rows a tenth taller than the style's: the check box, icon and name do not touch.
class RoomyRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(size.height() * 11 / 10);
        return size;
    }
};

}  // namespace

CheckTree::CheckTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setItemDelegate(new RoomyRows(this));
    setIconSize(QSize(18, 18));
    connect(this, &QTreeWidget::itemChanged, this, &CheckTree::onItemChanged);
}

QIcon CheckTree::rootIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
}

QIcon CheckTree::folderIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
}

void CheckTree::setCheck(QTreeWidgetItem* item, Qt::CheckState state) {
    if (item == nullptr) {
        return;
    }
    m_settingCheck = true;
    if (!(item->flags() & Qt::ItemIsUserCheckable)) {
        // Not auto-tristate: the owner propagates, Qt must not do it a second time.
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
    }
    if (item->checkState(0) != state || item->data(0, Qt::CheckStateRole).isNull()) {
        item->setCheckState(0, state);
    }
    item->setData(0, kOwnCheckRole, static_cast<int>(state));
    m_settingCheck = false;
}

void CheckTree::setItemColour(QTreeWidgetItem* item, const QColor& colour) {
    m_settingCheck = true;
    item->setForeground(0, colour.isValid() ? QBrush(colour) : QBrush());
    m_settingCheck = false;
}

void CheckTree::onItemChanged(QTreeWidgetItem* item, int column) {
    if (m_settingCheck || column != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) {
        return;
    }
    // Text and colour changes arrive here too: only a state the owner did not set is a click.
    const QVariant own = item->data(0, kOwnCheckRole);
    if (own.isValid() && own.toInt() == static_cast<int>(item->checkState(0))) {
        return;
    }
    // The view changed the state by itself on a click; the owner's model decides what it
    // becomes, so report the click and let the owner set every state it touches.
    emit checkClicked(item);
}

void CheckTree::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    if (item != nullptr) {
        setCurrentItem(item);
    }
    QMenu menu(this);
    QAction* save = menu.addAction("Save");
    if (menu.exec(event->globalPos()) == save) {
        emit saveRequested();
    }
}

}  // namespace widgets

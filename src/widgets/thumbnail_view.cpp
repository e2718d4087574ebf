#include "widgets/thumbnail_view.h"

#include <QPixmap>
#include <algorithm>

#include "widgets/thumbnail_decoder.h"

namespace widgets {

ThumbnailView::ThumbnailView(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    setGridSize(QSize(kCell, kCell));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        emit openRequested(item->data(kPathRole).toString());
    });
}

void ThumbnailView::addThumbnail(int index, const QImage& thumbnail, const QString& name,
                                 const QString& path) {
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(thumbnail)), name);
    item->setData(kPathRole, path);
    item->setToolTip(path.isEmpty() ? name : path);
    insertItem(std::clamp(index, 0, count()), item);
    if (index % 4 == 3) {
        scrollToBottom();
    }
}

}  // namespace widgets

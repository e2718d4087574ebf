#include "widgets/thumbnail_view.h"

#include <QPixmap>
#include <algorithm>

#include "widgets/thumbnail_decoder.h"

namespace widgets {

ThumbnailView::ThumbnailView(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // A cell holds the thumbnail and its caption whole: "GNDR00001.JPEG" in the view's font.
    const int captionWidth = fontMetrics().horizontalAdvance(QStringLiteral("GNDR000000.JPEG"));
    setGridSize(QSize(std::max(kCell, captionWidth + 12),
                      std::max(kCell, kThumbnailSide + fontMetrics().height() + 16)));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Items laid out by their own size: a uniform size comes from the first item, and a
    // caption wider than its thumbnail was cut to it.
    setUniformItemSizes(false);
    setWordWrap(true);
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

#pragma once

#include <QImage>
#include <QListWidget>
#include <QString>

namespace widgets {

// The Photo Search picture list: 100 x 100 thumbnails with their names below, laid out in a
// grid of 135-pixel cells that wraps with the width. Each item keeps the path of the picture's
// saved file; a double click (or Enter) asks for it to be opened.
class ThumbnailView : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 135;
    static constexpr int kPathRole = Qt::UserRole + 80;

    explicit ThumbnailView(QWidget* parent = nullptr);

public slots:
    // Puts `thumbnail` at `index` (the end, as ThumbnailPipeline counts), captioned `name`.
    void addThumbnail(int index, const QImage& thumbnail, const QString& name, const QString& path);

signals:
    // `path` is empty when the picture could not be saved.
    void openRequested(const QString& path);
};

}  // namespace widgets

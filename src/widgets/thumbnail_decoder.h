#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace widgets {

inline constexpr int kThumbnailSide = 100;

// Limits for decoding untrusted picture bytes: carved data may claim any size in its header.
struct ThumbnailLimits {
    // Refused before decoding when the header claims more pixels than this.
    qint64 maxPixels = 64LL * 1000 * 1000;
    // What the reader may allocate for one picture, in megabytes (QImageReader's own limit).
    int allocationLimitMb = 128;
};

struct Thumbnail {
    QImage image;          // kThumbnailSide x kThumbnailSide, RGB
    bool decoded = false;  // false: the fallback picture stands in
};

// The picture shown for one that does not decode: 199 x 151, drawn here.
const QImage& FallbackPicture();

// `picture` scaled to fit kThumbnailSide x kThumbnailSide and centred on white.
QImage FitOnWhite(const QImage& picture);

// The Qt image format for a carved file's name ("GNDR00001.JPG" -> "jpg"); the reader uses
// it instead of guessing from the bytes.
QByteArray FormatOfName(const QString& name);

// Decodes `bytes`, or when they are empty the file at `path`, as a picture of `format`, straight
// to thumbnail size where the format can; anything that fails, or claims more than the limits
// allow, gets the fallback picture.
Thumbnail DecodeThumbnail(const QByteArray& bytes, const QString& path, const QByteArray& format,
                          const ThumbnailLimits& limits = {});

}  // namespace widgets

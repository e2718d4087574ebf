// Photo Search thumbnails: the decoder with untrusted bytes, the decoding thread, the clearing
// after 2000 thumbnails, Stop, and pictures handed over without their bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "base/prompter.h"
#include "carving/carve_job.h"
#include "disk/sector_reader.h"
#include "widgets/thumbnail_decoder.h"
#include "widgets/thumbnail_pipeline.h"
#include "widgets/thumbnail_view.h"

using widgets::ThumbnailPipeline;

namespace {

QByteArray Encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage Solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool NearlyWhite(QRgb p) {
    return qRed(p) > 245 && qGreen(p) > 245 && qBlue(p) > 245;
}
bool Reddish(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

// A JPEG whose frame header claims 65,000 x 65,000 pixels (libjpeg itself refuses more).
QByteArray HugeClaimJpeg() {
    QByteArray bytes = Encode(Solid(16, 16, Qt::red), "jpg");
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    Q_ASSERT(sof > 0);
    for (const qsizetype at : {sof + 5, sof + 7}) {
        bytes[at] = '\xFD';
        bytes[at + 1] = '\xE8';
    }
    return bytes;
}

quint32 Crc32(const char* data, qsizetype size) {
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= static_cast<quint8>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

// A PNG whose header claims 65,535 x 65,535 pixels, with a correct checksum so that only the
// size gives it away.
QByteArray HugeClaimPng() {
    QByteArray bytes = Encode(Solid(16, 16, Qt::red), "png");
    constexpr qsizetype kIhdrType = 12;  // after the signature and the chunk length
    for (const qsizetype at : {kIhdrType + 4, kIhdrType + 8}) {
        bytes[at] = 0;
        bytes[at + 1] = 0;
        bytes[at + 2] = '\xFF';
        bytes[at + 3] = '\xFF';
    }
    const quint32 crc = Crc32(bytes.constData() + kIhdrType, 4 + 13);
    for (int i = 0; i < 4; ++i) {
        bytes[kIhdrType + 17 + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
    return bytes;
}

long PeakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Shown {
    QString event;  // "thumb", "clearing", "cleared"
    int index = -1;
    QString name;
    bool decoded = false;
};

// Records everything the pipeline says, in order.
class Recorder : public QObject {
public:
    explicit Recorder(ThumbnailPipeline& pipeline) {
        connect(&pipeline, &ThumbnailPipeline::thumbnailReady, this,
                [this](int index, const QImage& image, const QString& name, const QString&,
                       bool decoded) {
                    shown.push_back({"thumb", index, name, decoded});
                    images.push_back(image);
                });
        connect(&pipeline, &ThumbnailPipeline::clearing, this, [this] {
            shown.push_back({"clearing", -1, {}, false});
        });
        connect(&pipeline, &ThumbnailPipeline::cleared, this, [this] {
            shown.push_back({"cleared", -1, {}, false});
        });
    }
    int thumbnails() const {
        return static_cast<int>(std::count_if(shown.begin(), shown.end(),
                                              [](const Shown& s) { return s.event == "thumb"; }));
    }
    std::vector<Shown> shown;
    std::vector<QImage> images;
};

// A saved path whose reading blocks until release(): a decoder held in the middle of a picture.
class BlockingFile {
public:
    explicit BlockingFile(const QTemporaryDir& dir) : m_path(dir.filePath("held.PNG")) {
        ::mkfifo(m_path.toLocal8Bit().constData(), 0600);
    }
    ~BlockingFile() { release(); }
    QString path() const { return m_path; }
    void release() {
        if (!m_released) {
            m_released = true;
            const int fd = ::open(m_path.toLocal8Bit().constData(), O_WRONLY);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

private:
    QString m_path;
    bool m_released = false;
};

class NoQuestions final : public engine::Prompter {
public:
    void inform(std::string_view) override {}
    std::size_t ask(std::string_view, std::span<const std::string> buttons) override {
        return buttons.size();
    }
};

}  // namespace

class ThumbnailTest : public QObject {
    Q_OBJECT
private slots:
    void decodesSafelyOrFallsBack();
    void producerNeverWaitsAndOrderIsKept();
    void aLongBacklogWaitsOnDiskInItsOrder();
    void the2001stIsShownAloneAfterAClearing();
    void nothingIsShownAfterStop();
    void aPictureAboveTheBytesCapIsDecodedFromItsFile();
    void doubleClickAsksToOpenTheSavedFile();
};

// Each row feeds DecodeThumbnail from bytes, from a path, or from neither, and picks the format
// from the row's name. Every result must be a 100 x 100 image, and the decoded flag must match the
// row. A picture that is not decoded must equal the fallback picture scaled to 100 x 100.
void ThumbnailTest::decodesSafelyOrFallsBack() {
    QTemporaryDir dir;
    const QByteArray wide = Encode(Solid(400, 200, Qt::red), "png");
    const QString jpegPath = dir.filePath("GNDR00001.JPG");
    QFile jpeg(jpegPath);
    QVERIFY(jpeg.open(QIODevice::WriteOnly));
    jpeg.write(Encode(Solid(400, 200, Qt::red), "jpg", 95));
    jpeg.close();
    const QImage fallback = widgets::FallbackPicture();
    // The fallback picture is what a thumbnail shows whenever decoding is refused or fails; its
    // own size is pinned here so that the scaled comparison below means something.
    QCOMPARE(fallback.size(), QSize(199, 151));

    const struct {
        const char* why;
        QByteArray bytes;
        QString path;
        QString name;
        bool decoded;
    } rows[] = {
        {"400 x 200 PNG from memory", wide, {}, "GNDR00001.PNG", true},
        {"400 x 200 JPEG from its file (scaled while decoding)",
         {},
         jpegPath,
         "GNDR00001.JPG",
         true},
        {"bytes that are no picture", QByteArray(4096, 'x'), {}, "GNDR00002.JPG", false},
        {"a PNG named as a JPEG: the name decides, not the content",
         wide,
         {},
         "GNDR00003.JPG",
         false},
        {"PNG header claims 65,535 x 65,535", HugeClaimPng(), {}, "GNDR00004.PNG", false},
        {"JPEG header claims 65,000 x 65,000", HugeClaimJpeg(), {}, "GNDR00005.JPG", false},
        {"a type Qt cannot read", wide, {}, "THDR00001.CR2", false},
        {"no bytes and no file", {}, dir.filePath("gone.PNG"), "gone.PNG", false},
    };
    for (const auto& r : rows) {
        const long before = PeakResidentKib();
        // The format comes from the name, not the content, so the PNG bytes named GNDR00003.JPG
        // are expected to fail rather than be sniffed.
        const auto t = widgets::DecodeThumbnail(r.bytes, r.path, widgets::FormatOfName(r.name));
        // ru_maxrss is in KiB, so the peak may rise by less than 64 MiB. A 65,535 x 65,535 RGB32
        // buffer would need about 16 GiB, so allocating the claimed size would fail this check.
        // The peak only ever rises, so a small decode may show no change at all.
        QVERIFY2(PeakResidentKib() - before < 64 * 1024, r.why);
        QCOMPARE(t.image.size(), QSize(100, 100));
        QVERIFY2(t.decoded == r.decoded, r.why);
        if (!r.decoded) {
            // The comparison is exact, so the pipeline must scale the fallback the same way:
            // smooth, ignoring the aspect ratio, and converted to the thumbnail's own format.
            QVERIFY2(t.image ==
                         fallback.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(t.image.format()),
                     r.why);
            continue;
        }
        // 100 x 50 drawn at vertical offset 25 on white.
        for (const int x : {0, 50, 99}) {
            // Scaling 400 x 200 to fit 100 wide gives 100 x 50, and (100 - 50) / 2 = 25, so rows
            // 25 to 74 are red. Rows 24/26 and 73/75 are checked instead of the boundary rows,
            // because smoothing may blend the edge rows.
            QVERIFY2(NearlyWhite(t.image.pixel(x, 0)) && NearlyWhite(t.image.pixel(x, 24)), r.why);
            QVERIFY2(Reddish(t.image.pixel(x, 26)) && Reddish(t.image.pixel(x, 73)), r.why);
            QVERIFY2(NearlyWhite(t.image.pixel(x, 75)) && NearlyWhite(t.image.pixel(x, 99)), r.why);
        }
    }
}

// Adding pictures must not wait on the decoder, and thumbnails must come out in the order they
// were added, even while the decoder is stuck on the first one.
void ThumbnailTest::producerNeverWaitsAndOrderIsKept() {
    QTemporaryDir dir;
    BlockingFile held(dir);
    ThumbnailPipeline pipeline;
    Recorder recorder(pipeline);
    const QByteArray png = Encode(Solid(8, 8, Qt::red), "png");
    QElapsedTimer timer;
    timer.start();
    // The first picture has only a path, and that path is the FIFO, so the decoder blocks on it
    // while everything behind it queues.
    pipeline.add("held.PNG", held.path(), {});
    for (int i = 1; i <= 300; ++i) {
        pipeline.add(QString("GNDR%1.PNG").arg(i, 5, 10, QChar('0')), {}, png);
    }
    // All 301 calls to add must return within 2 s, although nothing can be decoded yet.
    QVERIFY(timer.elapsed() < 2000);
    QTest::qWait(100);
    // Pending counts the picture held in the decoder as well as the 300 queued behind it.
    QCOMPARE(pipeline.pending(), 301);  // the decoder is still held by the first picture
    QCOMPARE(recorder.thumbnails(), 0);
    held.release();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.thumbnails(), 301, 10000);
    QCOMPARE(pipeline.pending(), 0);
    QCOMPARE(recorder.shown[0].name, QString("held.PNG"));
    // Release closes the FIFO's write end without writing, so the decoder reads zero bytes and
    // falls back.
    QVERIFY(!recorder.shown[0].decoded);  // an empty file: fallback, still counted
    for (int i = 1; i <= 300; ++i) {
        // Indices count from 0 in the order of add, and the held picture took index 0, so the i-th
        // added PNG has index i.
        QCOMPARE(recorder.shown[static_cast<std::size_t>(i)].index, i);
        QCOMPARE(recorder.shown[static_cast<std::size_t>(i)].name,
                 QString("GNDR%1.PNG").arg(i, 5, 10, QChar('0')));
    }
}

void ThumbnailTest::aLongBacklogWaitsOnDiskInItsOrder() {
    // 50 pictures wait in memory; the rest of a backlog of 1,000 goes to the temporary file in
    // batches and comes back in its order, bytes and names intact.
    QTemporaryDir dir;
    BlockingFile held(dir);
    // The last argument limits how many waiting pictures stay in memory to 50, as the comment
    // above describes.
    ThumbnailPipeline pipeline(nullptr, ThumbnailPipeline::kClearingPause, {}, 50);
    Recorder recorder(pipeline);
    const QByteArray png = Encode(Solid(8, 8, Qt::red), "png");
    const QString pngPath = dir.filePath("GNDR00000.PNG");
    QFile file(pngPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    pipeline.add("held.PNG", held.path(), {});
    for (int i = 1; i <= 1000; ++i) {
        // Every other picture from its bytes, the others from their file.
        const QString name = QString("GNDR%1.PNG").arg(i, 5, 10, QChar('0'));
        // Odd i hand over the PNG bytes with no path, and even i hand over only the path of the
        // same PNG written to disk.
        pipeline.add(name, i % 2 ? QString() : pngPath, i % 2 ? png : QByteArray());
    }
    QTest::qWait(100);
    QCOMPARE(pipeline.pending(), 1001);
    // Of 1,000 pictures behind the held one, 950 are beyond the 50 kept in memory. The check asks
    // for at least 900 to leave room for spilling in batches.
    QVERIFY2(pipeline.spilled() >= 900, qPrintable(QString::number(pipeline.spilled())));
    held.release();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.thumbnails(), 1001, 20000);
    QCOMPARE(pipeline.pending(), 0);
    // Once all pictures are shown, nothing is left in the temporary file.
    QCOMPARE(pipeline.spilled(), 0);
    for (int i = 1; i <= 1000; ++i) {
        const auto& shown = recorder.shown[static_cast<std::size_t>(i)];
        QCOMPARE(shown.name, QString("GNDR%1.PNG").arg(i, 5, 10, QChar('0')));
        QVERIFY2(shown.decoded, qPrintable(shown.name));
    }

    // A backlog on disk is dropped at Stop.
    BlockingFile heldAgain(dir);
    pipeline.add("held.PNG", heldAgain.path(), {});
    for (int i = 0; i < 200; ++i) {
        pipeline.add("GNDR99999.PNG", {}, png);
    }
    QTest::qWait(50);
    // 200 pictures behind a held one exceed the 50 kept in memory, so some must have spilled.
    QVERIFY(pipeline.spilled() > 0);
    pipeline.stop();
    heldAgain.release();
    // Checked right after stop, before the event loop runs, so the spilled backlog is dropped by
    // stop itself.
    QCOMPARE(pipeline.spilled(), 0);
    QTest::qWait(200);
    // Neither the held picture nor any of the 200 may appear after Stop, so the count stays at the
    // earlier 1,001.
    QCOMPARE(recorder.thumbnails(), 1001);
}

void ThumbnailTest::the2001stIsShownAloneAfterAClearing() {
    // The second argument is the clearing pause, shortened to 50 ms to keep the test quick.
    ThumbnailPipeline pipeline(nullptr, std::chrono::milliseconds(50));
    Recorder recorder(pipeline);
    widgets::ThumbnailView view;
    connect(&pipeline, &ThumbnailPipeline::thumbnailReady, &view,
            &widgets::ThumbnailView::addThumbnail);
    connect(&pipeline, &ThumbnailPipeline::cleared, &view, &widgets::ThumbnailView::clear);
    const QByteArray png = Encode(Solid(2, 2, Qt::red), "png");
    for (int i = 1; i <= 2001; ++i) {
        pipeline.add(QString("GNDR%1.PNG").arg(i, 5, 10, QChar('0')), {}, png);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.thumbnails(), 2001, 30000);
    // 2,001 thumbnails plus one clearing and one cleared event make 2,003 recorded signals.
    QCOMPARE(recorder.shown.size(), std::size_t{2003});
    // shown[1999] is the 2,000th thumbnail (index 1999). The clearing and cleared events follow
    // it, and then the 2,001st arrives with its index restarted at 0.
    QCOMPARE(recorder.shown[1999].index, 1999);
    QCOMPARE(recorder.shown[2000].event, QString("clearing"));
    QCOMPARE(recorder.shown[2001].event, QString("cleared"));
    QCOMPARE(recorder.shown[2002].index, 0);
    // The view's clear slot is driven by cleared, so only the thumbnail after the clearing
    // remains.
    QCOMPARE(view.count(), 1);
    QCOMPARE(view.item(0)->text(), QString("GNDR02001.PNG"));
}

void ThumbnailTest::nothingIsShownAfterStop() {
    QTemporaryDir dir;
    BlockingFile held(dir);
    ThumbnailPipeline pipeline;
    Recorder recorder(pipeline);
    const QByteArray png = Encode(Solid(8, 8, Qt::red), "png");
    pipeline.add("GNDR00001.PNG", {}, png);
    // The first picture must be shown before the held one is queued, so it is the only thumbnail
    // expected to appear.
    QTRY_COMPARE(recorder.thumbnails(), 1);
    pipeline.add("held.PNG", held.path(), {});  // in the decoder when Stop comes
    pipeline.add("GNDR00003.PNG", {}, png);     // still queued
    QTest::qWait(50);
    pipeline.stop();
    // Added after stop, this picture must be ignored rather than queued again.
    pipeline.add("GNDR00004.PNG", {}, png);  // after Stop
    held.release();
    QTest::qWait(300);
    QCOMPARE(recorder.thumbnails(), 1);
    // Stop empties the queue, including the picture that was held in the decoder.
    QCOMPARE(pipeline.pending(), 0);
}

void ThumbnailTest::aPictureAboveTheBytesCapIsDecodedFromItsFile() {
    // A 400 x 200 PNG planted in a disk image, carved with a cap below its size.
    const QByteArray png = Encode(Solid(400, 200, Qt::red), "png");
    // 256 zeroed sectors of 512 bytes, with the PNG copied in at sector 10, i.e. byte 5,120.
    auto image = std::make_shared<std::vector<std::byte>>(256 * 512);
    std::memcpy(image->data() + 10 * 512, png.constData(), static_cast<std::size_t>(png.size()));
    QTemporaryDir dir;
    engine::carving::CarveJob job;
    job.request.mode = engine::carving::CarveMode::Photo;
    job.request.devicePath = "memory";
    // Each open hands the carver a MemoryReader over the shared buffer, so no real device is
    // touched.
    job.request.openDevice = [image](const std::string&, engine::disk::ReadError*) {
        return std::unique_ptr<engine::disk::SectorReader>(new engine::disk::MemoryReader(*image));
    };
    job.request.endSector = 255;
    job.request.destination = dir.path().toStdString();
    job.request.trim = true;
    job.request.keepPictureBytes = true;
    // The cap is one byte below the PNG's size, so the carver may not keep this picture's bytes
    // and only its saved path reaches the pipeline.
    job.request.pictureBytesCap = static_cast<std::uint64_t>(png.size()) - 1;
    job.thorough = false;

    ThumbnailPipeline pipeline;
    Recorder recorder(pipeline);
    struct Feed final : engine::carving::CarveObserver {
        ThumbnailPipeline* pipeline = nullptr;
        std::size_t bytesHandedOver = 0;
        void fileFinished(const engine::carving::CarvedFile& file) override {
            bytesHandedOver += file.pictureBytes.size();
            pipeline->add(QString::fromStdString(file.name), QString::fromStdString(file.savedPath),
                          QByteArray(reinterpret_cast<const char*>(file.pictureBytes.data()),
                                     static_cast<qsizetype>(file.pictureBytes.size())));
        }
    } feed;
    feed.pipeline = &pipeline;
    NoQuestions prompter;
    engine::carving::TypeSummaryModel summary;
    const auto result = engine::carving::RunCarveJob(job, summary, feed, prompter, {});
    QCOMPARE(result.generalFound, std::uint64_t{1});
    // No bytes were handed over, so the decoded thumbnail below can only have come from the saved
    // file.
    QCOMPARE(feed.bytesHandedOver, std::size_t{0});
    QTRY_COMPARE(recorder.thumbnails(), 1);
    QCOMPARE(recorder.shown[0].name, QString("GNDR00001.PNG"));
    QVERIFY(recorder.shown[0].decoded);
    // In the 100 x 50 band drawn from row 25, pixel (50, 50) lies inside the red, and (50, 10)
    // lies in the white margin above it.
    QVERIFY(Reddish(recorder.images[0].pixel(50, 50)));
    QVERIFY(NearlyWhite(recorder.images[0].pixel(50, 10)));
}

// Only a double click opens a picture, and it must pass the saved path rather than the shown name.
void ThumbnailTest::doubleClickAsksToOpenTheSavedFile() {
    widgets::ThumbnailView view;
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.addThumbnail(0, widgets::FallbackPicture(), "GNDR00001.JPG", "/out/GNDR00001.JPG");
    view.addThumbnail(1, widgets::FallbackPicture(), "GNDR00002.JPG", "/out/GNDR00002.JPG");
    QSignalSpy opened(&view, &widgets::ThumbnailView::openRequested);
    const QPoint at = view.visualItemRect(view.item(1)).center();
    // A single click first must not emit openRequested, so exactly one signal is expected after
    // the double click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(opened.count(), 1);
    // The signal's first argument is the path given as the fourth argument of addThumbnail.
    QCOMPARE(opened.at(0).at(0).toString(), QString("/out/GNDR00002.JPG"));
}

QTEST_MAIN(ThumbnailTest)
#include "thumbnail_test.moc"

#include "gui_fixture.h"

#include <algorithm>

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace gui_test {

std::size_t ScriptedPrompter::ask(std::string_view text, std::span<const std::string> buttons) {
    texts.emplace_back(text);
    if (onAsk) {
        onAsk();
    }
    const std::size_t nothing = buttons.empty() ? 0 : buttons.size() - 1;
    if (answers.empty()) {
        ++unexpected;
        return nothing;
    }
    const std::string answer = answers.front();
    answers.pop_front();
    const auto it = std::find(buttons.begin(), buttons.end(), answer);
    if (it == buttons.end()) {
        ++unexpected;
        return nothing;
    }
    return static_cast<std::size_t>(it - buttons.begin());
}

DefinitionFolder::DefinitionFolder(bool general, bool thorough) {
    for (const auto& [wanted, name] : {std::pair{general, "ZORSig.dll"},
                                       std::pair{thorough, "ZORSigAdv.dll"}}) {
        if (wanted) {
            QFile::copy(QString(VELANTRIX_SOURCE_DIR "/resources/") + name, m_dir.filePath(name));
        }
    }
}

QString MakeTwoPartitionImage(const QTemporaryDir& dir) {
    const QString path = dir.filePath("two-partitions.img");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(static_cast<qint64>(kImageSectors * 512));
    QByteArray mbr(512, '\0');
    const auto entry = [&mbr](int slot, char type, quint32 first, quint32 count) {
        const int at = 446 + 16 * slot;
        mbr[at + 4] = type;
        qToLittleEndian(first, mbr.data() + at + 8);
        qToLittleEndian(count, mbr.data() + at + 12);
    };
    entry(0, 0x07, 2048, 40960);
    entry(1, 0x0C, 47104, 73728);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    file.write(mbr);
    return path;
}

QString UnpackSampleDisk(const QTemporaryDir& dir) {
    const QString path = dir.filePath("sample-disk.img");
    QProcess zstd;
    zstd.start("zstd", {"-q", "-d", "-f", VELANTRIX_SOURCE_DIR "/samples/sample-disk.img.zst",
                        "-o", path});
    return zstd.waitForFinished(30000) && zstd.exitCode() == 0 ? path : QString();
}

RunningApp::RunningApp(std::vector<std::string> images)
    : program(std::make_unique<app::CKorvathApp>(prompter)) {
    app::LaunchOptions options;
    options.imagesOnly = true;
    options.imagePaths = std::move(images);
    program->start(options, definitions.path());
}

}  // namespace gui_test

#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include "app/korvath_app.h"
#include "disk/scan_observer.h"

namespace gui_test {

// Answers questions by button text from a queue and keeps every text it was shown. A question
// it has no answer for counts as unexpected and gets the last button (the one that changes
// nothing), so a test never blocks on a human.
class ScriptedPrompter final : public engine::Prompter {
public:
    void inform(std::string_view text) override { texts.emplace_back(text); }
    std::size_t ask(std::string_view text, std::span<const std::string> buttons) override;

    std::vector<std::string> texts;
    std::deque<std::string> answers;
    int unexpected = 0;
    // Runs when a question is asked, before it is answered (what a user does meanwhile).
    std::function<void()> onAsk;
    std::string lastText() const { return texts.empty() ? std::string() : texts.back(); }
};

// A folder with the two definition files that start-up insists on.
class DefinitionFolder {
public:
    explicit DefinitionFolder(bool general = true, bool thorough = true);
    std::string path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

// A 64 MiB sparse disk image with an MBR: NTFS from 2048 (40960 sectors) and FAT32 from
// 47104 (73728 sectors), the layout of the sample disk.
inline constexpr std::uint64_t kImageSectors = 131072;
QString MakeTwoPartitionImage(const QTemporaryDir& dir);

// The sample disk (NTFS, then FAT32) unpacked into `dir`; empty when zstd could not unpack it.
QString UnpackSampleDisk(const QTemporaryDir& dir);

// The program started on images only, its launcher up.
struct RunningApp {
    explicit RunningApp(std::vector<std::string> images);
    ScriptedPrompter prompter;
    DefinitionFolder definitions;
    std::unique_ptr<app::CKorvathApp> program;
};

}  // namespace gui_test

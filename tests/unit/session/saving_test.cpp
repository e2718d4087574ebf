/*
 * Exercises FileSaver against a small sector source, checking how a located file's runs, holes,
 * resident bytes and compression units become exact bytes on disk. It also checks how unreadable
 * sectors, stops and skips show up in the summary and in the last file's facts, and how name
 * collisions are settled by standing answers or a dialog. Further tests check that no path outside
 * the chosen destination is ever written, the rules for cleaned names and collision names, and
 * locating files across deep-search NTFS volumes. The last ones cover saving a checked tree
 * selection and copying files into a private temporary folder for viewing. Each case builds a
 * fresh saver, sets a destination where one is needed, saves, then compares the file contents and
 * the summary.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "platform/private_temp_folder.h"
#include "session/file_saver.h"
#include "session/save_names.h"
#include "session/save_selection.h"
#include "support/mft_builder.h"
#include "support/temp_dir.h"

namespace engine::session {
namespace {

using testing_support::TempDir;
using namespace engine::results;

// Reads the whole file as raw bytes; a file that is missing yields an empty string because the
// stream simply fails.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the hex digest from carving::Sha256Stream, the form that lastFile().sha256 is compared
// against.
std::string Sha256Of(const std::string& bytes) {
    carving::Sha256Stream hash;
    hash.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return hash.finishHex();
}

// Truncates the file and writes the text in binary mode; it plants existing files that later saves
// collide with.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A source of 64 sectors; sector n holds the byte 'A' + n % 26 throughout. Reads of the
// sectors in `bad` fail.
class TestSource final : public disk::SectorReader {
public:
    // Sectors listed in bad fail to read; every other sector below 64 succeeds.
    explicit TestSource(std::set<std::uint64_t> bad = {}) : m_bad(std::move(bad)) {}
    // Fills each 512-byte sector of the buffer in turn. The first bad or out-of-range sector zeros
    // the whole buffer, records that sector in error and fails the read, so a multi-sector read
    // loses its good sectors too. Example: reading sectors 10..12 with 11 bad returns false and
    // all zeros.
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        ++reads;
        const std::uint64_t count = buffer.size() / 512;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (m_bad.count(lba + i) != 0 || lba + i >= sectorCount()) {
                std::fill(buffer.begin(), buffer.end(), std::byte{0});
                if (error != nullptr) {
                    error->sector = lba + i;
                    error->message = "sector " + std::to_string(lba + i) + " unreadable";
                }
                return false;
            }
            std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(i * 512), 512,
                        static_cast<std::byte>('A' + (lba + i) % 26));
        }
        return true;
    }
    // Sector 64 and beyond fail just like the bad ones.
    std::uint64_t sectorCount() const override { return 64; }
    const std::string& path() const override { return m_path; }
    // Counts every call to read, failed ones included.
    int reads = 0;

private:
    std::set<std::uint64_t> m_bad;
    std::string m_path = "test source";
};

// Builds the expected bytes for the given sector letters: each sector is 512 bytes except the
// last, which is cut to lastBytes. Example: Sectors("FBCU", 64) is 3 × 512 + 64 = 1600 bytes.
std::string Sectors(const std::string& letters, std::size_t lastBytes = 512) {
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        out += std::string(i + 1 == letters.size() ? lastBytes : 512, letters[i]);
    }
    return out;
}

// Returns a found, non-resident file whose initialised size equals its size, so no tail reads as
// uninitialised zeros unless a test lowers it.
LocatedFile Runs(std::vector<SectorRun> runs, std::uint64_t size) {
    LocatedFile data;
    data.found = true;
    data.runs = std::move(runs);
    data.size = size;
    data.initializedSize = size;
    return data;
}

TEST(FileSaver, WritesExactlyTheFileFromItsRuns) {
    LocatedFile initialized = Runs({{10, 3}}, 1300);
    // Sectors 10..12 hold K, L and M, so the 700 initialised bytes are 512 of K and 188 of L,
    // followed by 600 zeros to reach 1300.
    initialized.initializedSize = 700;  // the rest was never written: zeros
    LocatedFile empty = Runs({{10, 8}}, 0);
    LocatedFile resident;
    resident.found = true;
    resident.resident = true;
    resident.residentBytes = {std::byte{'r'}, std::byte{'s'}};
    resident.size = 2;
    LocatedFile emptyResident = resident;
    emptyResident.residentBytes.clear();
    emptyResident.size = 0;
    LocatedFile tooShort = Runs({{3, 1}}, 1100);
    // Sector 3 holds D: 512 bytes are read, then 588 zeros make up the 1100.
    tooShort.incomplete = "its runs cover only 512 of its 1100 bytes";

    // Runs are {start sector, count}, with an optional third field marking a hole. The first row
    // reads sectors 5, 1, 2 and 20, which hold F, B, C and U, and cuts the last one to 1600 − 3 ×
    // 512 = 64 bytes.
    const struct {
        const char* why;
        LocatedFile data;
        std::string expected;
        SaveOutcome outcome;
    } rows[] = {
        // Physically out of order: file order is run order, not sector order.
        {"three extents, cut to size", Runs({{5, 1}, {1, 2}, {20, 1}}, 1600), Sectors("FBCU", 64),
         SaveOutcome::Written},
        {"sparse run reads as zeros", Runs({{2, 1}, {0, 2, true}, {4, 1}}, 2048),
         Sectors("C") + std::string(1024, '\0') + Sectors("E"), SaveOutcome::Written},
        // A volume read on its own has its boot sector, cluster 0, at sector 0.
        {"a run at sector 0 is data, not a hole", Runs({{0, 1}, {0, 1, true}}, 1024),
         Sectors("A") + std::string(512, '\0'), SaveOutcome::Written},
        {"past the initialised size", initialized,
         std::string(512, 'K') + std::string(188, 'L') + std::string(600, '\0'),
         SaveOutcome::Written},
        // Not 4096 bytes of whatever the first cluster holds: the recorded size is 0.
        {"non-resident size 0", empty, "", SaveOutcome::Written},
        {"resident", resident, "rs", SaveOutcome::Written},
        {"resident 0 bytes", emptyResident, "", SaveOutcome::Written},
        {"runs end early: zeros, exact size, reported", tooShort,
         Sectors("D") + std::string(588, '\0'), SaveOutcome::Incomplete},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TempDir dir;
        TestSource source;
        FixedAnswerPrompter prompter;
        SaveControl control;
        FileSaver saver(source, prompter, control);
        // Saves are refused until a destination is set, so each row sets one first.
        ASSERT_TRUE(saver.setDestination(dir.path()));
        const std::string path = dir / "out.bin";
        EXPECT_EQ(saver.save("out.bin", path, r.data), r.outcome);
        EXPECT_EQ(ReadAll(path), r.expected);
        // An incomplete save still counts as written; it adds exactly one problem.
        EXPECT_EQ(saver.summary().filesWritten, 1u);
        EXPECT_EQ(saver.summary().problems.size(), r.outcome == SaveOutcome::Incomplete ? 1u : 0u);
        const SavedFileFacts& facts = saver.lastFile();
        EXPECT_EQ(facts.writtenPath, path);
        EXPECT_EQ(facts.written, r.expected.size());
        EXPECT_EQ(facts.sha256, Sha256Of(r.expected));
        // The status quotes the located file's own incomplete reason after "incomplete: ".
        EXPECT_EQ(facts.status, r.outcome == SaveOutcome::Incomplete
                                    ? "incomplete: " + r.data.incomplete
                                    : std::string("complete"));
        // A plain save does no content check, so the check reads "unchecked".
        EXPECT_EQ(facts.check.text(), "unchecked");
    }
}

TEST(FileSaver, UnreadableSectorsBecomeZerosAndTheFileIsReportedIncomplete) {
    TempDir dir;
    // Sector 11 is bad. A failing read zeros its whole buffer, so the expected K and M on either
    // side show that the saver gets sectors 10 and 12 through reads that do not include sector 11.
    TestSource source({11});
    FixedAnswerPrompter prompter;
    SaveControl control;
    FileSaver saver(source, prompter, control);
    ASSERT_TRUE(saver.setDestination(dir.path()));
    const std::string path = dir / "f";
    EXPECT_EQ(saver.save("f", path, Runs({{10, 3}}, 1536)), SaveOutcome::Incomplete);
    EXPECT_EQ(ReadAll(path), Sectors("K") + std::string(512, '\0') + Sectors("M"));
    ASSERT_EQ(saver.summary().problems.size(), 1u);
    EXPECT_TRUE(saver.summary().problems[0].incomplete);
    EXPECT_NE(saver.summary().problems[0].reason.find("at sector 11"), std::string::npos)
        << saver.summary().problems[0].reason;
    // The status counts the unreadable sectors and names the first one: here 1 from 11.
    EXPECT_EQ(saver.lastFile().status, "incomplete: 1 unreadable sectors from 11");
    // The hash covers the bytes as written, zeros included.
    EXPECT_EQ(saver.lastFile().sha256, Sha256Of(ReadAll(path)));
}

TEST(FileSaver, CompressedUnitsAreDecompressedStoredOrZero) {
    // Units of 16 sectors. Unit 0: one sector of LZNT1 chunks (at sector 1), then a hole.
    // Unit 1: all 16 sectors present (2..17), stored as they are. Unit 2: all hole.
    std::vector<std::byte> image(64 * 512);
    const unsigned char chunk[] = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    std::copy(std::begin(chunk), std::end(chunk),
              reinterpret_cast<unsigned char*>(image.data()) + 512);
    std::fill(image.begin() + 512 * 2, image.begin() + 512 * 18, std::byte{'s'});
    disk::MemoryReader reader(image);
    // Unit 0 is 1 sector at sector 1 plus 15 hole sectors, unit 1 is sectors 2..17, and unit 2 is
    // 16 hole sectors. The size 3 × 8192 − 100 cuts 100 bytes off the last unit.
    LocatedFile data = Runs({{1, 1}, {0, 15, true}, {2, 16}, {0, 16, true}}, 3 * 8192 - 100);
    data.compressionUnitSectors = 16;

    TempDir dir;
    FixedAnswerPrompter prompter;
    SaveControl control;
    FileSaver saver(reader, prompter, control);
    ASSERT_TRUE(saver.setDestination(dir.path()));
    const std::string path = dir / "c";
    EXPECT_EQ(saver.save("c", path, data), SaveOutcome::Written);
    // Each unit is 16 × 512 = 8192 bytes: unit 0 gives the 12 expected bytes and zeros up to 8192,
    // unit 1 gives its 8192 stored 's' bytes, and unit 2 gives 8092 zeros.
    const std::string expected = std::string("abcabcabcabc") + std::string(8192 - 12, '\0') +
                                 std::string(8192, 's') + std::string(8192 - 100, '\0');
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(FileSaver, NothingIsWrittenOutsideTheDestination) {
    // Paths come from cleaned names, and from what the user types when renaming: any that does
    // not lead below the destination is refused, and so is everything when none was given.
    TempDir dir;
    const std::filesystem::path dest = dir / "dest";
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(dest / "sub");
    std::filesystem::create_directory(elsewhere);
    // Each row both saves a file and makes a folder at a path that must be refused; each refusal
    // adds a problem whose reason begins with the row's text.
    const struct {
        const char* why;
        bool destination;
        std::string path;
        const char* reason;
    } rows[] = {
        {"no destination given", false, dest / "f", "no destination folder was chosen"},
        {"beside the destination", true, elsewhere / "f", "it lies outside the destination"},
        {"a name that begins like it", true, dir / "destination-f",
         "it lies outside the destination"},
        {"climbing out with ..", true, dest / "sub/../../elsewhere/f",
         "it lies outside the destination"},
        {"the destination itself", true, dest.string() + "/", "it lies outside the destination"},
        {"relative to the working folder", true, "f", "it lies outside the destination"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TestSource source;
        FixedAnswerPrompter prompter;
        SaveControl control;
        FileSaver saver(source, prompter, control);
        if (r.destination) {
            ASSERT_TRUE(saver.setDestination(dest));
        }
        EXPECT_EQ(saver.save("f", r.path, Runs({{1, 1}}, 3)), SaveOutcome::NotWritten);
        EXPECT_FALSE(saver.makeFolder("d", r.path));
        ASSERT_EQ(saver.summary().problems.size(), 2u);
        EXPECT_EQ(saver.summary().problems[0].path, r.path);
        EXPECT_TRUE(saver.summary().problems[0].reason.starts_with(
            std::string("cannot be created: ") + r.reason))
            << saver.summary().problems[0].reason;
        EXPECT_TRUE(saver.summary().problems[1].reason.starts_with(
            std::string("the folder cannot be created: ") + r.reason))
            << saver.summary().problems[1].reason;
        // Nothing appears beside the destination, in the working folder or at the look-alike name,
        // and the destination still holds only sub.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_FALSE(std::filesystem::exists("f"));
        EXPECT_FALSE(std::filesystem::exists(dir / "destination-f"));
        EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dest),
                                std::filesystem::recursive_directory_iterator()),
                  1);  // "sub"
    }
    // A destination that is not a folder refuses everything, saying why.
    TestSource source;
    FixedAnswerPrompter prompter;
    SaveControl control;
    FileSaver saver(source, prompter, control);
    // setDestination fails for a missing folder. The later save's reason then carries that
    // folder's path and the system error text.
    EXPECT_FALSE(saver.setDestination(elsewhere / "missing"));
    EXPECT_EQ(saver.save("f", elsewhere / "missing/f", Runs({{1, 1}}, 3)), SaveOutcome::NotWritten);
    ASSERT_EQ(saver.summary().problems.size(), 1u);
    EXPECT_EQ(saver.summary().problems[0].reason,
              "cannot be created: the destination folder " + (elsewhere / "missing").string() +
                  " cannot be opened: No such file or directory");
}

// Shares one temp folder among a test's saves. put plants an existing file and returns its full
// path; save writes sector 1 (three B bytes) under the given name.
class CollisionTest : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& text) {
        WriteText(m_dir / name, text);
        return m_dir / name;
    }
    SaveOutcome save(FileSaver& saver, const std::string& name) {
        return saver.save(name, m_dir / name, Runs({{1, 1}}, 3));
    }
    TempDir m_dir;
    TestSource m_source;
    FixedAnswerPrompter m_prompter;
    SaveControl m_control;
};

TEST_F(CollisionTest, StandingAnswersRenameSkipAndOverwrite) {
    put("a.txt", "old");
    // Because a_dd_0.txt already exists, RenameAll has to go on to number 1.
    put("a_dd_0.txt", "old");
    FileSaver saver(m_source, m_prompter, m_control);
    ASSERT_TRUE(saver.setDestination(m_dir.path()));

    saver.setStandingAnswer(CollisionAnswer::RenameAll);
    std::string written;
    // written receives the path that was actually used.
    EXPECT_EQ(saver.save("a.txt", m_dir / "a.txt", Runs({{1, 1}}, 3), true, &written),
              SaveOutcome::Written);
    EXPECT_EQ(written, (m_dir / "a_dd_1.txt").string());
    EXPECT_EQ(ReadAll(m_dir / "a_dd_1.txt"), "BBB");

    saver.setStandingAnswer(CollisionAnswer::SkipAll);
    EXPECT_EQ(save(saver, "a.txt"), SaveOutcome::Skipped);
    EXPECT_EQ(ReadAll(m_dir / "a.txt"), "old");

    saver.setStandingAnswer(CollisionAnswer::OverwriteAll);
    // OverwriteAll replaces the old contents with BBB.
    EXPECT_EQ(save(saver, "a.txt"), SaveOutcome::Written);
    EXPECT_EQ(ReadAll(m_dir / "a.txt"), "BBB");
    // The overwrite went through a new file: nothing of it is left beside the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()),
                            std::filesystem::directory_iterator()),
              3);
    // The skipped file is named in the summary.
    ASSERT_EQ(saver.summary().problems.size(), 1u);
    // Only the skip counts as a problem; the rename and the overwrite add none.
    EXPECT_EQ(saver.summary().problems[0].path, (m_dir / "a.txt").string());
}

TEST_F(CollisionTest, DialogAnswersApplyAndCancelStopsEverything) {
    put("x", "old");
    put("y", "old");
    put("z", "old");
    // Replays scripted replies in order and logs each question as "existing -> proposed"; an empty
    // renamed path falls back to the proposed one.
    struct Dialog final : CollisionDialog {
        std::vector<CollisionReply> replies;
        std::vector<std::string> asked;
        CollisionReply ask(const std::string& existing, const std::string& proposed) override {
            asked.push_back(existing + " -> " + proposed);
            CollisionReply reply = replies.front();
            replies.erase(replies.begin());
            if (reply.renamedPath.empty()) {
                reply.renamedPath = proposed;
            }
            return reply;
        }
    } dialog;
    const std::string typed = m_dir / "typed name";
    // Rename to a typed path, then Overwrite once, then SkipAll with the second field set. The
    // test treats that last reply as Cancel: the third save is skipped and the saver stops.
    dialog.replies = {{CollisionAnswer::Rename, false, typed},
                      {CollisionAnswer::Overwrite, false, {}},
                      {CollisionAnswer::SkipAll, true, {}}};
    FileSaver saver(m_source, m_prompter, m_control, &dialog);
    ASSERT_TRUE(saver.setDestination(m_dir.path()));
    EXPECT_EQ(save(saver, "x"), SaveOutcome::Written);
    EXPECT_EQ(ReadAll(typed), "BBB");
    // The name proposed for x is its collision name with number 0.
    EXPECT_EQ(dialog.asked[0], (m_dir / "x").string() + " -> " + (m_dir / "x_dd_0").string());
    EXPECT_EQ(save(saver, "y"), SaveOutcome::Written);  // overwrite this one; ask again next
    EXPECT_EQ(ReadAll(m_dir / "y"), "BBB");
    EXPECT_EQ(save(saver, "z"), SaveOutcome::Skipped);  // Cancel
    EXPECT_TRUE(saver.stopped());
    // Once stopped, saves are refused without asking the dialog again, which keeps its question
    // count at 3.
    EXPECT_EQ(saver.save("new", m_dir / "new", Runs({{1, 1}}, 3)), SaveOutcome::NotWritten);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "new"));
    EXPECT_EQ(dialog.asked.size(), 3u);
}

TEST_F(CollisionTest, SkipAndStopDuringAFileRemoveWhatWasWritten) {
    // Stop and Skip are set while the first piece is being written; the next piece sees them.
    struct Pusher final : SaveObserver {
        std::atomic<bool>* flag = nullptr;
        void fileProgress(std::uint64_t, std::uint64_t) override {
            if (flag != nullptr) {
                *flag = true;
                flag = nullptr;
            }
        }
    };
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "skip");
        TempDir dir;
        SaveControl control;
        Pusher pusher;
        pusher.flag = stop ? &control.stop : &control.skip;
        FileSaver saver(m_source, m_prompter, control, nullptr, &pusher);
        ASSERT_TRUE(saver.setDestination(dir.path()));
        // 200 sectors: two pieces.
        const auto big =
            Runs({{0, 60, true}, {0, 60, true}, {0, 60, true}, {0, 20, true}}, 200 * 512);
        const SaveOutcome outcome = saver.save("big", dir / "big", big);
        // A stop leaves the outcome NotWritten, while a skip gives Skipped; in both cases the
        // partial file is removed.
        EXPECT_EQ(outcome, stop ? SaveOutcome::NotWritten : SaveOutcome::Skipped);
        EXPECT_FALSE(std::filesystem::exists(dir / "big"));
        // Half-written and removed: no hash, and the report row says why.
        EXPECT_TRUE(saver.lastFile().sha256.empty());
        EXPECT_TRUE(saver.lastFile().writtenPath.empty());
        EXPECT_EQ(saver.lastFile().status.rfind("not written: ", 0), 0u) << saver.lastFile().status;
        // Skip is for one file only; Stop holds for the rest of the operation.
        EXPECT_EQ(saver.save("next", dir / "next", Runs({{1, 1}}, 5)),
                  stop ? SaveOutcome::NotWritten : SaveOutcome::Written);
        // A stop leaves next unwritten as well, adding a second problem; a skip adds only the one
        // for big.
        EXPECT_EQ(saver.summary().problems.size(), stop ? 2u : 1u);
    }
}

TEST(SaveNames, CleanedNamesStayInsideTheirFolder) {
    // A 300-byte stem with .jpeg is cleaned to 250 n plus the 5-byte extension, 255 bytes in all.
    const std::string longStem(300, 'n');
    // 253 u, two two-byte characters and .txt make 261 bytes; the cleaned result is 251 u plus
    // .txt, which is 255 bytes.
    const std::string longUtf8 = std::string(253, 'u') + "\xC3\xA9\xC3\xA9.txt";
    const struct {
        std::string name;
        std::string cleaned;
    } rows[] = {
        {"plain.txt", "plain.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"tab\tand\nnewline\x7f", "tab_and_newline_"},
        {"", "unnamed"},
        {".", "unnamed"},
        {"..", "unnamed"},
        {longStem + ".jpeg", std::string(250, 'n') + ".jpeg"},
        // Cut before the two-byte character that would be split.
        {longUtf8, std::string(251, 'u') + ".txt"},
        // Stray continuation bytes cut back to the dots in front of them leave no name.
        {".." + std::string(300, '\xA1'), "unnamed"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CleanPathName(r.name), r.cleaned);
        // Every cleaned name stays within kMaxNameBytes, whatever it was cut from.
        EXPECT_LE(CleanPathName(r.name).size(), kMaxNameBytes);
    }
}

TEST(SaveNames, CollisionNamesAndViewingExtensions) {
    // The number goes before the last dot of the file name. When the result would pass 255 bytes
    // the stem is cut: 249 x plus _dd_12 is 255 bytes, and a. plus 248 x plus _dd_7 is also 255.
    const struct {
        std::string path;
        std::uint64_t n;
        std::string expected;
    } rows[] = {
        {"/d/a.txt", 1, "/d/a_dd_1.txt"},
        {"/d/archive.tar.gz", 0, "/d/archive.tar_dd_0.gz"},
        // The last "." of the file name, not of the folders above it.
        {"/out/rec.d/Makefile", 0, "/out/rec.d/Makefile_dd_0"},
        {"/d/" + std::string(255, 'x'), 12, "/d/" + std::string(249, 'x') + "_dd_12"},
        // All but the first byte after the "." fills the name: the mark ends it, inside 255.
        {"/d/a." + std::string(253, 'x'), 7, "/d/a." + std::string(248, 'x') + "_dd_7"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CollisionName(r.path, r.n), r.expected);
    }
    // Only a plain trailing extension is kept; no dot, a slash, or symbols such as $ and
    // parentheses all give an empty string.
    EXPECT_EQ(CleanExtension("photo.JPG"), "JPG");
    EXPECT_EQ(CleanExtension("x./../../y"), "");
    EXPECT_EQ(CleanExtension("noext"), "");
    EXPECT_EQ(CleanExtension("a.$(rm)"), "");
}

// After a Deep Search each file is read with the volume in front of its record: its clusters
// counted from that volume's start in its cluster size; data continued in extension records
// needs that volume's $MFT runs, and without them the file is incomplete, saying why.
TEST(DeepNtfsFileLocator, ReadsEachFileWithTheVolumeInFrontOfItsRecord) {
    using B = testing_support::MftRecordBuilder;
    // A 512-sector disk; each record is written at the sector the file table later points to.
    std::vector<std::byte> disk(512 * 512);
    const auto put = [&](std::uint64_t sector, const std::vector<std::byte>& record) {
        std::copy(record.begin(), record.end(),
                  disk.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    };
    // On the second volume (from sector 200, 2 sectors per cluster): cluster 5.
    put(300, B(1, 1)
                 .number(20)
                 .fileName(u"near.bin", B::Ref(5, 5))
                 .nonResident(0x80, 1024, B::Runs({B::Run(1, 5)}))
                 .build());
    // On the first: its first cluster here, the rest in extension record 21.
    put(50, B(1, 1)
                .number(22)
                .fileName(u"split.bin", B::Ref(5, 5))
                .attributeList({{0x80, B::Ref(22, 1)}, {0x80, B::Ref(21, 1)}})
                .nonResident(0x80, 16384, B::Runs({B::Run(1, 3)}))
                .build());
    disk::MemoryReader reader(std::move(disk));

    // Volume 0 starts at sector 0 with 8 sectors per cluster and has no usable $MFT runs, so it
    // keeps an error instead. Volume 1 starts at sector 200 with 2 sectors per cluster.
    std::vector<ntfs::DeepNtfsVolume> volumes(2);
    volumes[0].geometry.partitionStart = 0;
    volumes[0].geometry.sectorsPerCluster = 8;
    volumes[0].mftRunsError = "MFT record 0 of the volume at sector 0 was not found";
    volumes[1].geometry.partitionStart = 200;
    volumes[1].geometry.sectorsPerCluster = 2;
    FileTable files;
    // Row 0 is the record at sector 300 and row 1 the one at sector 50; the list rows below refer
    // to them through fileRow and self.
    for (const auto& [sector, number] : {std::pair{300, 20}, std::pair{50, 22}}) {
        FileRow row;
        row.location = static_cast<std::uint64_t>(sector);
        row.recordNumber = static_cast<std::uint32_t>(number);
        files.add(row);
    }
    BasicSearchSession session;
    session.fileSystem = partition::FileSystem::Ntfs;
    session.deep = true;
    session.ntfsVolumes = volumes;
    const auto locator = MakeFileLocator(session, {}, reader, files);

    ListRow near;
    near.self = 300;
    near.fileRow = 0;
    const LocatedFile nearData = locator->locate(near);
    ASSERT_TRUE(nearData.found) << nearData.whyNotFound;
    ASSERT_EQ(nearData.runs.size(), 1u);
    // Sector 300 lies in volume 1: cluster 5 × 2 + 200 = 210.
    EXPECT_EQ(nearData.runs[0].startSector, 210u);
    EXPECT_EQ(nearData.incomplete, "");

    ListRow split;
    split.self = 50;
    split.fileRow = 1;
    const LocatedFile splitData = locator->locate(split);
    ASSERT_TRUE(splitData.found) << splitData.whyNotFound;
    ASSERT_FALSE(splitData.runs.empty());
    // Sector 50 lies in volume 0: cluster 3 × 8 + 0 = 24. The rest of the data needs record 21,
    // which volume 0 cannot find without its $MFT runs, so the reason quotes that volume's error.
    EXPECT_EQ(splitData.runs[0].startSector, 24u);
    EXPECT_EQ(splitData.incomplete,
              "the extension MFT record 21 cannot be read (MFT record 0 of the volume at sector 0 "
              "was not found)");
}

TEST(SaveSelectionTo, RecreatesCheckedFoldersWithCleanedNamesAndCountsProgress) {
    ResultsTree tree;
    // docs is checked; evil is a child folder named "..", and other stays unchecked.
    const TreeItem docs = tree.AddFolderItem(0, "docs", 40, 0, 0, 5, 0, 0);
    const TreeItem evil = tree.AddFolderItem(docs, "..", 41, 0, 0, 40, 0, 0);
    tree.AddFolderItem(0, "other", 42, 0, 0, 5, 0, 0);
    tree.toggleCheck(docs);
    ASSERT_EQ(CheckedFolders(tree), std::vector<TreeItem>{docs});

    // Lists a folder's child folders from the tree plus one 4-byte file: in the ".." folder that
    // file is a/b at sector 2, elsewhere it is f.txt at sector 3.
    const FolderLister lister = [&](TreeItem item) {
        FolderListing listing;
        for (TreeItem child = tree.firstChild(item); child != 0; child = tree.nextSibling(child)) {
            ListRow row;
            row.isFolder = true;
            row.name = std::string(tree.name(child));
            row.treeItem = child;
            listing.rows.push_back(row);
        }
        ListRow file;
        file.name = item == evil ? "a/b" : "f.txt";
        file.self = item == evil ? 2 : 3;
        file.size = 4;
        listing.rows.push_back(file);
        return listing;
    };
    struct Locator final : FileLocator {
        using FileLocator::FileLocator;
        // Turns every row into one run at its self sector with the row's size.
        LocatedFile locate(const ListRow& row) override { return Runs({{row.self, 1}}, row.size); }
    };
    struct Counts final : SaveObserver {
        std::uint64_t files = 0, filesTotal = 0, folders = 0, foldersTotal = 0;
        // Keeps the last counts reported: files done and total, then folders done and total.
        void counts(std::uint64_t f, std::uint64_t ft, std::uint64_t d, std::uint64_t dt) override {
            files = f, filesTotal = ft, folders = d, foldersTotal = dt;
        }
    } counts;
    TempDir dir;
    TestSource source;
    Locator locator(source);
    FixedAnswerPrompter prompter;
    SaveControl control;
    FileSaver saver(source, prompter, control, nullptr, &counts);
    SaveSelection selection;
    selection.folders = CheckedFolders(tree);
    ListRow direct;
    direct.name = "direct.bin";
    direct.self = 4;
    direct.size = 2;
    selection.files = {direct};
    SaveSelectionTo(dir.path(), selection, tree, lister, locator, saver);

    EXPECT_EQ(ReadAll(dir / "docs/f.txt"), "DDDD");
    // The ".." folder is cleaned to unnamed and a/b to a_b, so nothing escapes docs; sector 2
    // gives CCCC.
    EXPECT_EQ(ReadAll(dir / "docs/unnamed/a_b"), "CCCC");
    EXPECT_EQ(ReadAll(dir / "direct.bin"), "EE");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
    EXPECT_TRUE(saver.summary().problems.empty());
    // docs and docs/unnamed are the two folders created; the directly selected file is the third
    // file counted.
    EXPECT_EQ(saver.summary().foldersCreated, 2u);
    EXPECT_EQ(counts.files, 3u);
    EXPECT_EQ(counts.filesTotal, 3u);
    EXPECT_EQ(counts.folders, 2u);
    EXPECT_EQ(counts.foldersTotal, 2u);
}

TEST(SaveForViewing, CopiesIntoAPrivateFolderUnderTqxNames) {
    std::string folderPath;
    {
        int errnum = 0;
        auto folder = platform::PrivateTempFolder::create(errnum);
        ASSERT_NE(folder, nullptr) << errnum;
        folderPath = folder->path();
        struct stat st {};
        ASSERT_EQ(::stat(folderPath.c_str(), &st), 0);
        // The private folder is created with owner-only permissions, 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        TestSource source;
        FixedAnswerPrompter prompter;
        SaveControl control;
        FileSaver saver(source, prompter, control);
        // counter supplies the number in each TQX name and moves past names that are already
        // taken.
        int counter = 0;
        // A link planted at the next name is stepped over, never written through.
        TempDir elsewhere;
        std::filesystem::create_symlink(elsewhere / "target", folderPath + "/TQX1.txt");
        // Each copy keeps only the cleaned extension of its original. The link at TQX1 is stepped
        // over, so the second copy takes TQX2 and the link's target is never created.
        EXPECT_EQ(SaveForViewing(saver, folderPath, counter, "photo.JPG", Runs({{0, 1}}, 2)),
                  folderPath + "/TQX0.JPG");
        EXPECT_EQ(SaveForViewing(saver, folderPath, counter, "../x.txt", Runs({{1, 1}}, 2)),
                  folderPath + "/TQX2.txt");
        EXPECT_EQ(ReadAll(folderPath + "/TQX2.txt"), "BB");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));
    }
    // Leaving the block destroys the folder object, which removes the folder together with its
    // copies.
    EXPECT_FALSE(std::filesystem::exists(folderPath));  // copies and folder gone
}

}  // namespace
}  // namespace engine::session

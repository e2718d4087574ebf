/*
 * Tests of the carving pass and the whole carve job, running signature definitions over sector
 * images and checking each carved file's start sector, size, bytes, name, folder and the problems
 * reported. Images live in memory behind disk::MemoryReader, or come from SyntheticDevice, which
 * serves zeros and planted bytes, fails chosen sectors and can log every read. Recorder gathers
 * the files an observer is told about and can request a stop after a set count, while
 * FixedAnswerPrompter, given a fixed answer, lists the messages it was shown. Types come from Def
 * through SignatureRecord or from definition files written into a TempDir.
 */
#include "carving/carve_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "carving/carve_job.h"
#include "support/temp_dir.h"

namespace engine::carving {
namespace {

using Bytes = std::vector<std::byte>;

// Two hex characters per byte, so "A1A2" gives {0xA1, 0xA2}; an odd last character is dropped
// because the loop needs a full pair, and a non-hex pair makes std::stoi throw.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The plants below put each header at byte offset - 1 of its sector: kC (offset 5) at byte 4 and
// kD (offset 510) at byte 509.
SignatureDefinition Def(const std::string& ext, const std::string& max, const std::string& header,
                        std::int32_t offset = 1) {
    SignatureRecord record;
    record.extension = ext;
    record.maximumSize = max;
    record.headerText = header;
    record.offset = offset;
    return MakeSignatureDefinition(record);
}

// A header to write starting at byte `offset` of `sector`; the planted bytes must fit inside the
// image.
struct Plant {
    std::uint64_t sector;
    std::size_t offset;  // within the sector
    std::string hex;
};

// An image of `sectors` sectors whose bytes are a pattern (so misplaced data shows), with
// headers planted; the pattern never begins a header of these tests.
Bytes Image(std::uint64_t sectors, const std::vector<Plant>& plants) {
    Bytes image(static_cast<std::size_t>(sectors * 512));
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Every byte is below 64 and the period of 509 does not divide 512, so sectors differ from
        // one another: byte 0 holds 0 while byte 512 holds 512 % 509 % 64 = 3.
        image[i] = static_cast<std::byte>(i % 509 % 64);
    }
    // Plants are copied in list order, so a later plant overwrites an earlier one where they
    // overlap.
    for (const auto& p : plants) {
        const Bytes header = Hex(p.hex);
        std::copy(header.begin(), header.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(p.sector * 512 + p.offset));
    }
    return image;
}

// Keeps every finished file in arrival order; with stopAfter nonzero it requests a stop on `stop`
// once that many files have arrived, so `stop` must then point at a live stop_source.
class Recorder final : public CarveObserver {
public:
    void fileFinished(const CarvedFile& file) override {
        files.push_back(file);
        if (stopAfter != 0 && files.size() == stopAfter) {
            stop->request_stop();
        }
    }
    std::vector<CarvedFile> files;
    std::size_t stopAfter = 0;
    std::stop_source* stop = nullptr;
};

// The device factory captures the shared image, which therefore stays alive as long as any copy of
// the request; keepPictureBytes is set so each CarvedFile carries its bytes for comparison with
// the image.
CarveRequest MemoryRequest(std::shared_ptr<const Bytes> image, std::uint64_t start,
                           std::uint64_t end) {
    CarveRequest request;
    request.devicePath = "memory";
    request.openDevice = [image](const std::string&, disk::ReadError*) {
        return std::unique_ptr<disk::SectorReader>(new disk::MemoryReader(*image));
    };
    request.startSector = start;
    request.endSector = end;
    request.listOnly = true;
    request.keepPictureBytes = true;
    return request;
}

// Types are appended in the given order; EdgeCasesOfOnePass expects files begun in one sector in
// that order, kB before kLongB giving BBB00001 before LLL00001.
DefinitionSet Set(const std::vector<SignatureDefinition>& types) {
    DefinitionSet set;
    for (const auto& t : types) {
        set.append(t);
    }
    return set;
}

const SignatureDefinition kA = Def(".AAA", "100000000", "A1A2A3A4");
const SignatureDefinition kB = Def(".BBB", "100000", "B1B2B3B4");
const SignatureDefinition kC = Def(".CCC", "1000000", "C1C2C3C4", 5);
const SignatureDefinition kD = Def(".DDD", "1000000", "D1EA6246D5D6A966", 510);
const SignatureDefinition kE = Def(".EEE", "5000000", "E1E2E3E4");
// kLongB's header begins with all of kB's, so one planting of B1B2B3B4B5 matches both types.
const SignatureDefinition kLongB = Def(".LLL", "300000", "B1B2B3B4B5");

// One expected file: its name, first sector and size in bytes.
struct Expected {
    std::string name;
    std::uint64_t sector;
    std::uint64_t bytes;
};

// Sizes in the rows follow from sector arithmetic: the second A file runs from sector 50 to the
// end of the 200-sector range, 150 sectors, and the 100-sector range still finds the header at 300
// because the whole first 512-sector chunk is scanned, giving 512 - 300 = 212 sectors.
TEST(CarveRange, EdgeCasesOfOnePass) {
    const struct {
        const char* why;
        std::uint64_t sectors;
        std::vector<Plant> plants;
        // start and end are inclusive sectors: 0 to 199 covers all 200, as the 150-sector file
        // from sector 50 shows.
        std::uint64_t start, end;
        std::vector<Expected> files;
    } rows[] = {
        {"two headers 40 sectors apart",
         200,
         {{10, 0, "A1A2A3A4"}, {50, 0, "A1A2A3A4"}},
         0,
         199,
         {{"AAA00001.AAA", 10, 40 * 512}, {"AAA00002.AAA", 50, 150 * 512}}},
        {"header at offset 5 begins at its sector",
         64,
         {{7, 4, "C1C2C3C4"}},
         0,
         63,
         {{"CCC00001.CCC", 7, 57 * 512}}},
        {"100,000-byte limit at chunk offset 0",
         1024,
         {{0, 0, "B1B2B3B4"}},
         0,
         1023,
         {{"BBB00001.BBB", 0, 100000}}},
        {"begun at chunk offset 200,704, runs on through later chunks",
         12000,
         {{392, 0, "E1E2E3E4"}},
         0,
         11999,
         {{"EEE00001.EEE", 392, 5000000}}},
        {"a 100-sector range is scanned as one chunk of 512 sectors",
         1024,
         {{300, 0, "A1A2A3A4"}},
         0,
         99,
         {{"AAA00001.AAA", 300, 212 * 512}}},
        {"a header across a chunk boundary is found",
         1024,
         {{511, 509, "D1EA6246D5D6A966"}},
         0,
         1023,
         {{"DDD00001.DDD", 511, 513 * 512}}},
        {"each file begun in one sector stops at its own maximum",
         1024,
         {{3, 0, "B1B2B3B4B5"}},
         0,
         1023,
         {{"BBB00001.BBB", 3, 100000}, {"LLL00001.LLL", 3, 300000}}},
        {"a header after the last file reached its maximum",
         2048,
         {{0, 0, "B1B2B3B4"}, {600, 0, "A1A2A3A4"}},
         0,
         2047,
         {{"BBB00001.BBB", 0, 100000}, {"AAA00001.AAA", 600, 1448 * 512}}},
        {"the range starts inside the image",
         1024,
         {{5, 0, "A1A2A3A4"}, {40, 0, "A1A2A3A4"}},
         20,
         1023,
         {{"AAA00001.AAA", 40, 984 * 512}}},
        {"an end past the device is clipped; the file ends with the device",
         100,
         {{90, 0, "A1A2A3A4"}},
         0,
         5000,
         {{"AAA00001.AAA", 90, 10 * 512}}},
    };
    // One set of all six types serves every row, so rows also check that unplanted types find
    // nothing; the D row's 8-byte header starts at byte 509 of sector 511 and ends in sector 512,
    // the next chunk, and the E row's header lies 392 * 512 = 200,704 bytes into its chunk.
    const DefinitionSet set = Set({kA, kB, kC, kD, kE, kLongB});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto image = std::make_shared<const Bytes>(Image(r.sectors, r.plants));
        // Each row gets a new summary with one row per extension, plus a new recorder and
        // prompter, so numbering restarts at 00001.
        TypeSummaryModel summary;
        for (const char* ext : {"AAA", "BBB", "CCC", "DDD", "EEE", "LLL"}) {
            summary.append(ext);
        }
        Recorder recorder;
        FixedAnswerPrompter prompter;
        const auto result = CarveRange(MemoryRequest(image, r.start, r.end), CarvePassKind::General,
                                       set, summary, recorder, prompter, {});
        // The count is asserted first so the loop below never indexes past the recorded files;
        // found must match it and no row may put a question to the prompter.
        ASSERT_EQ(recorder.files.size(), r.files.size());
        EXPECT_EQ(result.found, r.files.size());
        EXPECT_TRUE(prompter.messages().empty());
        for (std::size_t i = 0; i < r.files.size(); ++i) {
            const auto& got = recorder.files[i];
            EXPECT_EQ(got.name, r.files[i].name);
            EXPECT_EQ(got.firstSector, r.files[i].sector);
            EXPECT_EQ(got.bytes, r.files[i].bytes);
            // With keepPictureBytes and no cap each file's bytes come back whole, and they must
            // equal the image from its first sector on, even for C, whose header sits 4 bytes into
            // that sector.
            ASSERT_EQ(got.pictureBytes.size(), got.bytes);
            EXPECT_TRUE(
                std::equal(got.pictureBytes.begin(), got.pictureBytes.end(),
                           image->begin() + static_cast<std::ptrdiff_t>(got.firstSector * 512)))
                << got.name << " does not hold the disk's bytes from its sector on";
            // A General pass with the mode MemoryRequest leaves files under the results root, then
            // Signature Search/General, then the extension folder.
            EXPECT_EQ(got.relativePath, "Velantrix NTFS Recovery/Signature Search/General/" +
                                            got.extension + "/" + got.name);
        }
    }
}

TEST(CarveRange, PictureBytesAreKeptUpToTheCapOnly) {
    // 40 sectors, then 150 sectors (to the end of the range); the cap lies between them.
    const auto image =
        std::make_shared<const Bytes>(Image(200, {{10, 0, "A1A2A3A4"}, {50, 0, "A1A2A3A4"}}));
    // The files are 40 * 512 = 20,480 and 150 * 512 = 76,800 bytes: a cap of 20,480 keeps only the
    // first, 20,479 keeps neither, so the cap is inclusive, and 76,800 keeps both; a file over the
    // cap gets no bytes at all, not a prefix.
    for (const std::uint64_t cap : {40u * 512, 40u * 512 - 1, 150u * 512}) {
        SCOPED_TRACE(cap);
        CarveRequest request = MemoryRequest(image, 0, 199);
        request.pictureBytesCap = cap;
        TypeSummaryModel summary;
        summary.append("AAA");
        Recorder recorder;
        FixedAnswerPrompter prompter;
        CarveRange(request, CarvePassKind::General, Set({kA}), summary, recorder, prompter, {});
        ASSERT_EQ(recorder.files.size(), 2u);
        for (const auto& file : recorder.files) {
            EXPECT_EQ(file.pictureBytes.size(), file.bytes <= cap ? file.bytes : 0u) << file.name;
        }
    }
}

TEST(CarveRange, OffsetsMoveWithAPrefix) {
    const std::vector<Plant> plants{{10, 0, "A1A2A3A4"},
                                    {100, 0, "B1B2B3B4"},
                                    {700, 4, "C1C2C3C4"},
                                    {1023, 509, "D1EA6246D5D6A966"}};
    const DefinitionSet set = Set({kA, kB, kC, kD});
    std::vector<std::vector<CarvedFile>> runs;
    // Each prefix moves the plants relative to chunk starts: only with no prefix does D cross a
    // chunk boundary, running from sector 1023 into 1024, while at 1026 or 1532 it lies inside one
    // chunk; starts must shift by the prefix and sizes stay equal as the image grows by the prefix
    // too.
    for (const std::uint64_t prefix : {0u, 3u, 509u}) {
        std::vector<Plant> shifted = plants;
        for (auto& p : shifted) {
            p.sector += prefix;
        }
        const auto image = std::make_shared<const Bytes>(Image(2048 + prefix, shifted));
        TypeSummaryModel summary;
        Recorder recorder;
        FixedAnswerPrompter prompter;
        CarveRange(MemoryRequest(image, 0, 2047 + prefix), CarvePassKind::General, set, summary,
                   recorder, prompter, {});
        ASSERT_EQ(recorder.files.size(), plants.size());
        for (std::size_t i = 0; i < plants.size(); ++i) {
            EXPECT_EQ(recorder.files[i].firstSector, plants[i].sector + prefix) << prefix;
            // runs[0] is the unshifted run, so sizes are compared against it from the second
            // prefix on.
            if (!runs.empty()) {
                EXPECT_EQ(recorder.files[i].bytes, runs[0][i].bytes) << prefix;
            }
        }
        runs.push_back(recorder.files);
    }
}

TEST(CarveRange, TrimDropsMatchesWhoseHeaderFailsAndCountsThem) {
    // A 2,000-byte BMP (24 bits, 40-byte DIB header), then two "BM" matches whose headers do
    // not hold: one in the pattern bytes, one with a plausible start but 3 planes.
    const std::string bmp =
        "424D"
        "D0070000"
        "00000000"
        "36000000"
        "28000000"
        "10000000"
        "10000000"
        "0100"
        "1800";
    std::string badPlanes = bmp;
    // Hex characters 52 to 55 are the two bytes after the two 10000000 fields; only that field
    // changes, to 0300, so this start matches the good one elsewhere.
    badPlanes.replace(52, 4, "0300");
    const auto image = std::make_shared<const Bytes>(
        Image(200, {{10, 0, bmp}, {12, 0, "424D"}, {30, 0, badPlanes}}));
    const DefinitionSet set = Set({Def(".BMP", "60000000", "424D")});
    for (const bool trim : {true, false}) {
        SCOPED_TRACE(trim ? "trim" : "no trim");
        CarveRequest request = MemoryRequest(image, 0, 199);
        request.trim = trim;
        TypeSummaryModel summary;
        summary.append("BMP");
        Recorder recorder;
        FixedAnswerPrompter prompter;
        CarveRange(request, CarvePassKind::General, set, summary, recorder, prompter, {});
        std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
        for (const auto& f : recorder.files) {
            files.emplace_back(f.firstSector, f.bytes);
        }
        using Files = decltype(files);
        if (trim) {
            // The false starts do not cut the file before them either.
            EXPECT_EQ(files, (Files{{10, 2000}}));
            EXPECT_EQ(summary.rows()[0].falseStarts, 2u);
        } else {
            // Without trim every match starts a file that ends at the next one: 10 to 12, 12 to 30
            // and 30 to the range end at 200, and nothing counts as a false start.
            EXPECT_EQ(files, (Files{{10, 2 * 512}, {12, 18 * 512}, {30, 170 * 512}}));
            EXPECT_EQ(summary.rows()[0].falseStarts, 0u);
        }
    }
}

// Tar members, MPEG packs and transport stream packets repeat the type's magic at sector starts:
// with --trim they stay in the file they belong to, and a second file right behind the first's
// end is still a file of its own.
TEST(CarveRange, TrimKeepsPartsThatRepeatTheMagicInTheirFile) {
    // Reads a sample file byte for byte from the source tree's sample folder; a file that fails to
    // open is reported and yields an empty buffer.
    const auto sample = [](const std::string& name) {
        std::ifstream in(std::string(VELANTRIX_SOURCE_DIR) + "/tests/unit/carving/samples/" + name,
                         std::ios::binary);
        EXPECT_TRUE(in) << name;
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        Bytes out(text.size());
        std::transform(text.begin(), text.end(), out.begin(),
                       [](char c) { return static_cast<std::byte>(c); });
        return out;
    };
    // 130 packets: the 129th begins sector 47 of the stream with 47 40 00, as the first does.
    Bytes ts;
    // Each packet is 188 bytes, a 4-byte head and 184 fill bytes holding its index, so 130 packets
    // make 24,440 bytes and packet 128 starts at 128 * 188 = 24,064 = 47 * 512.
    for (int i = 0; i < 130; ++i) {
        const Bytes head = Hex("47400010");
        ts.insert(ts.end(), head.begin(), head.end());
        ts.insert(ts.end(), 184, static_cast<std::byte>(i));
    }
    struct Case {
        const char* name;
        SignatureDefinition type;
        Bytes file;
        std::size_t untrimmedPieces;  // files the two copies give without --trim
    };
    const Case cases[] = {
        {"TAR: two members", Def(".TAR", "1000000000", "7573746172", 258), sample("small.tar"), 4},
        {"MPG: two packs", Def(".MPG", "4000000000", "000001BA"), sample("packs.mpg"), 4},
        {"TS: a packet run", Def(".TS", "4000000000", "474000"), ts, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rounded up to whole sectors: the stream's 24,440 bytes take 48 sectors, so its image
        // holds 10 + 96 + 20 = 126 sectors, with copies at sectors 10 and 58.
        const std::uint64_t sectors = (c.file.size() + 511) / 512;
        Bytes image = Image(10 + 2 * sectors + 20, {});
        // The second copy starts at the sector right after the first copy's last one; the braced
        // 10 gives both list elements one type.
        for (const std::uint64_t at : {std::uint64_t{10}, 10 + sectors}) {
            std::copy(c.file.begin(), c.file.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(at * 512));
        }
        const auto shared = std::make_shared<const Bytes>(image);
        const DefinitionSet set = Set({c.type});
        for (const bool trim : {true, false}) {
            SCOPED_TRACE(trim ? "trim" : "no trim");
            CarveRequest request = MemoryRequest(shared, 0, image.size() / 512 - 1);
            request.trim = trim;
            TypeSummaryModel summary;
            summary.append(c.type.extensionName());
            Recorder recorder;
            FixedAnswerPrompter prompter;
            CarveRange(request, CarvePassKind::General, set, summary, recorder, prompter, {});
            if (trim) {
                // With trim each copy is one file starting at its own sector, and its bytes are
                // exactly the stream, not padded to a whole sector.
                ASSERT_EQ(recorder.files.size(), 2u);
                for (std::size_t i = 0; i < 2; ++i) {
                    EXPECT_EQ(recorder.files[i].firstSector, 10 + i * sectors);
                    EXPECT_EQ(recorder.files[i].pictureBytes, c.file);
                }
            } else {
                // Without trim the TS stream splits at sectors 10, 57, 58 and 105, where a copy or
                // its packet 128 starts, giving 4 files.
                EXPECT_EQ(recorder.files.size(), c.untrimmedPieces);
            }
        }
    }
}

TEST(CarvedFileName, FiveDigitsAtLeast) {
    // Numbers below 100000 are padded to five digits and longer ones kept whole; the extension may
    // come with or without its dot, and a suffix goes between number and dot.
    EXPECT_EQ(MakeCarvedFileName("JPG", 3, "", "JPG"), "JPG00003.JPG");
    EXPECT_EQ(MakeCarvedFileName("JPG", 99999, "", ".JPG"), "JPG99999.JPG");
    EXPECT_EQ(MakeCarvedFileName("GNDR", 123456, "_x", "PNG"), "GNDR123456_x.PNG");
    // Thorough results go to an Omitted folder, here under Video Search.
    EXPECT_EQ(ResultsFolder(CarveMode::Video, CarvePassKind::Thorough),
              "Velantrix NTFS Recovery/Video Search/Omitted");
}

// A large device made up on the fly: zeros, planted headers and sectors that fail to read.
class SyntheticDevice final : public disk::SectorReader {
public:
    SyntheticDevice(std::uint64_t sectors, std::map<std::uint64_t, Bytes> planted,
                    std::set<std::uint64_t> bad)
        : m_sectors(sectors), m_planted(std::move(planted)), m_bad(std::move(bad)) {}
    // Clears the buffer first, so unplanted sectors and a failed read both leave zeros;
    // buffer.size() is taken as a whole number of 512-byte sectors.
    bool read(std::uint64_t lba, std::span<std::byte> buffer, disk::ReadError* error) override {
        if (reads) {
            reads->push_back(lba);
        }
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        const std::uint64_t count = buffer.size() / 512;
        // lower_bound finds the first bad sector at or after lba; if it falls before lba + count
        // the whole read fails and names that sector, e.g. reading sectors 512 to 1023 with 1000
        // bad reports 1000.
        const auto bad = m_bad.lower_bound(lba);
        if (bad != m_bad.end() && *bad < lba + count) {
            if (error != nullptr) {
                *error = {5, *bad, "Read error at sector " + std::to_string(*bad)};
            }
            return false;
        }
        // A plant is copied only when its first sector lies in the read, at (sector - lba) * 512
        // in the buffer, so a plant longer than a sector must fit in the rest of the read.
        for (auto it = m_planted.lower_bound(lba); it != m_planted.end() && it->first < lba + count;
             ++it) {
            std::copy(it->second.begin(), it->second.end(),
                      buffer.begin() + static_cast<std::ptrdiff_t>((it->first - lba) * 512));
        }
        return true;
    }
    std::uint64_t sectorCount() const override { return m_sectors; }
    const std::string& path() const override { return m_path; }

    // Shared so the test keeps the log after the job has destroyed the device.
    std::shared_ptr<std::vector<std::uint64_t>> reads;  // first sector of each read, if set

private:
    std::uint64_t m_sectors;
    std::map<std::uint64_t, Bytes> m_planted;
    std::set<std::uint64_t> m_bad;
    std::string m_path = "synthetic";
};

// In the Cancel row the bad sector 1000 lies in the second 512-sector chunk, so the file from
// sector 100 keeps 512 - 100 = 412 sectors and counts no unreadable one; in the first row
// 1,000,000 bytes from sector 1000 reach sector 2953, past the bad 1200.
TEST(CarveRange, UnreadableSectorsFollowTheAnswerAndAreReported) {
    const SignatureDefinition small = Def(".AAA", "1000000", "A1A2A3A4");
    // answer is the fixed answer to any question, questions the expected number of prompts, and
    // bytes and unreadable the one file's size and bad-sector count; why names what answer gives.
    const struct {
        const char* why;
        std::uint64_t sectors;
        std::uint64_t header;
        std::set<std::uint64_t> bad;
        std::size_t answer;
        std::size_t questions;
        bool cancelled;
        std::uint64_t bytes;
        std::uint64_t unreadable;
    } rows[] = {
        {"near the end: no question, the sector counts as zeros",
         4096,
         1000,
         {1200},
         0,
         0,
         false,
         1000000,
         1},
        {"Cancel Searching finishes the file with the data before the chunk",
         600000,
         100,
         {1000},
         0,
         1,
         true,
         412 * 512,
         0},
        {"Retry for the rest of the pass asks once",
         600000,
         100,
         {1000, 1500},
         2,
         1,
         false,
         1000000,
         2},
        {"the prompt closed without an answer goes on with true offsets",
         600000,
         100,
         {1000},
         9,
         1,
         false,
         1000000,
         1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        CarveRequest request;
        request.devicePath = "synthetic";
        // Captures the row by reference, which holds because the request is used only within this
        // iteration.
        request.openDevice = [&r](const std::string&, disk::ReadError*) {
            return std::unique_ptr<disk::SectorReader>(
                new SyntheticDevice(r.sectors, {{r.header, Hex("A1A2A3A4")}}, r.bad));
        };
        // The range ends at the device's last sector, so every bad sector lies inside it.
        request.endSector = r.sectors - 1;
        request.listOnly = true;
        TypeSummaryModel summary;
        summary.append("AAA");
        Recorder recorder;
        FixedAnswerPrompter prompter(r.answer);
        const auto result = CarveRange(request, CarvePassKind::General, Set({small}), summary,
                                       recorder, prompter, {});
        EXPECT_EQ(prompter.messages().size(), r.questions);
        EXPECT_EQ(result.cancelled, r.cancelled);
        ASSERT_EQ(recorder.files.size(), 1u);
        EXPECT_EQ(recorder.files[0].bytes, r.bytes);
        EXPECT_EQ(recorder.files[0].unreadableSectors, r.unreadable);
        // firstUnreadableSector is the lowest bad sector the file holds, the set's first element.
        if (r.unreadable > 0) {
            EXPECT_EQ(recorder.files[0].firstUnreadableSector, *r.bad.begin());
        }
        // After a cancel the texts go unchecked; otherwise the count covers every bad sector, and
        // only the lowest one's message is sought, as "Sectors N to N" because it is alone in its
        // run in every row.
        if (!r.cancelled) {
            EXPECT_EQ(result.unreadableSectors, r.bad.size());
            // Matches on a substring, so a message may carry further text such as the reason the
            // read gave.
            const auto said = [&result](const std::string& text) {
                return std::any_of(
                    result.problems.begin(), result.problems.end(),
                    [&text](const std::string& p) { return p.find(text) != std::string::npos; });
            };
            const std::string first = std::to_string(*r.bad.begin());
            EXPECT_TRUE(
                said("Sectors " + first + " to " + first + " of synthetic could not be read"));
            EXPECT_TRUE(said("AAA00001.AAA holds " + std::to_string(r.unreadable) +
                             " unreadable sector(s)"));
        }
    }
}

// Writes a one-type definition file and returns its path; maximum and offset default to kA's
// values.
std::string WriteDefinitions(const testing_support::TempDir& dir, const std::string& name,
                             const std::string& ext, const std::string& header,
                             const std::string& maximum = "100000000", int offset = 1) {
    const std::string path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // anything reads the file.
    std::ofstream(path) << "e: " << ext << "\nm: " << maximum << "\nh: " << header
                        << "\no: " << offset << "\nf:\nd: test type\n";
    return path;
}

// Both files define .AAA with different headers, so General and Thorough files share one
// numbering; FillTypeSelection returns an empty string on success.
CarveJob SignatureJob(const testing_support::TempDir& dir, std::shared_ptr<const Bytes> image) {
    CarveJob job;
    job.request = MemoryRequest(std::move(image), 0, 0);
    // Opens the device once just to set the range's end to its last sector.
    job.request.endSector = job.request.openDevice("", nullptr)->sectorCount() - 1;
    job.generalFile = WriteDefinitions(dir, "g.dll", ".AAA", "A1A2A3A4");
    job.thoroughFile = WriteDefinitions(dir, "t.dll", ".AAA", "A5A6");
    EXPECT_EQ(FillTypeSelection(job.selection, job.generalFile, job.thoroughFile), "");
    return job;
}

TEST(RunCarveJob, StopInTheGeneralPassSkipsTheThoroughPass) {
    testing_support::TempDir dir;
    // A headers at 10, 50 and 90 for the General pass and a Thorough header at 95.
    const auto image = std::make_shared<const Bytes>(Image(
        1024, {{10, 0, "A1A2A3A4"}, {50, 0, "A1A2A3A4"}, {90, 0, "A1A2A3A4"}, {95, 0, "A5A6"}}));
    CarveJob job = SignatureJob(dir, image);
    std::stop_source stop;
    Recorder recorder;
    // Stop is requested as soon as the first file finishes, when the header at sector 50 ends it
    // at 40 sectors.
    recorder.stopAfter = 1;
    recorder.stop = &stop;
    FixedAnswerPrompter prompter;
    TypeSummaryModel summary;
    const auto result = RunCarveJob(job, summary, recorder, prompter, stop.get_token());
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.thoroughRan);
    ASSERT_EQ(recorder.files.size(), 2u);
    EXPECT_EQ(recorder.files[0].bytes, 40u * 512);
    // The file begun in the sector where Stop came keeps what was scanned: that sector.
    EXPECT_EQ(recorder.files[1].name, "AAA00002.AAA");
    EXPECT_EQ(recorder.files[1].bytes, 512u);
    EXPECT_EQ(summary.rows().at(0).filesFound, 2u);

    // Without Stop both passes run and the Thorough pass goes on with the type's numbering.
    Recorder all;
    // This run has a new recorder and no stop, and its Thorough file at 95 follows AAA00001 to
    // AAA00003 of the General pass as AAA00004.
    const auto full = RunCarveJob(job, summary, all, prompter, {});
    EXPECT_TRUE(full.thoroughRan);
    ASSERT_EQ(all.files.size(), 4u);
    EXPECT_EQ(all.files[3].pass, CarvePassKind::Thorough);
    EXPECT_EQ(all.files[3].name, "AAA00004.AAA");
    EXPECT_EQ(all.files[3].relativePath,
              "Velantrix NTFS Recovery/Signature Search/Omitted/AAA/AAA00004.AAA");
}

// A run of unreadable sectors is named once for the whole search, by the reason its first
// sector gave, though both passes read it; a list that writes nothing says so.
TEST(RunCarveJob, AnUnreadableRunIsReportedOnceByItsFirstSector) {
    testing_support::TempDir dir;
    // A one-sector image lets SignatureJob write the definition files and selection; device, path
    // and end sector are replaced after it, the end because it was sized to that one sector.
    CarveJob job = SignatureJob(dir, std::make_shared<const Bytes>(Bytes(512)));
    job.request.openDevice = [](const std::string&, disk::ReadError*) {
        return std::unique_ptr<disk::SectorReader>(
            new SyntheticDevice(4096, {{100, Hex("A1A2A3A4")}}, {1000, 1001, 1002, 1003, 2000}));
    };
    job.request.devicePath = "synthetic";
    job.request.endSector = 4095;
    job.request.listOnly = true;
    FixedAnswerPrompter prompter;
    TypeSummaryModel summary;
    Recorder recorder;
    const auto result = RunCarveJob(job, summary, recorder, prompter, {});
    ASSERT_TRUE(result.thoroughRan);
    // Five bad sectors in all, 1000 to 1003 as one run and 2000 as another; the A file from sector
    // 100 with a 100,000,000-byte maximum reaches the device end and holds all five.
    EXPECT_EQ(result.unreadableSectors, 5u);
    const std::set<std::string> expected = {
        "Sectors 1000 to 1003 of synthetic could not be read and count as zeros (Read error at "
        "sector 1000)",
        "Sectors 2000 to 2000 of synthetic could not be read and count as zeros (Read error at "
        "sector 2000)",
        "AAA00001.AAA holds 5 unreadable sector(s), which saving would write as zeros",
    };
    // The size check catches a message repeated by the second pass, which the set comparison alone
    // would hide.
    EXPECT_EQ(result.problems.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(result.problems.begin(), result.problems.end()), expected);
}

// The General pass notes the chunks holding a Thorough header; the Thorough pass reads only
// those and the chunks its files run through, and finds exactly what reading everything finds.
TEST(RunCarveJob, TheThoroughPassReadsOnlyWhereItHasSomethingToDo) {
    testing_support::TempDir dir;
    static constexpr std::uint64_t kSectors = 64 * kCarveChunkSectors;
    // A Thorough header that begins two bytes before the end of chunk 39 and ends in 40.
    Bytes straddling(510);
    straddling.push_back(std::byte{0xB5});
    straddling.push_back(std::byte{0xB6});
    // The TTT file at 3000 runs 300,000 bytes, 586 sectors, ending at 3585; the straddling plant
    // leaves B5 B6 as bytes 510 and 511 of sector 20479, and the General A headers sit at 10, 5000
    // and 20000.
    const std::map<std::uint64_t, Bytes> devicePlants = {
        {10, Hex("A1A2A3A4")},
        {3000, Hex("A5A6")},  // a Thorough file of 586 sectors: chunks 5 to 7
        {5000, Hex("A1A2A3A4")},
        {40 * kCarveChunkSectors - 1, straddling},
        {40 * kCarveChunkSectors, Hex("B7B8")},
        {20000, Hex("A1A2A3A4")},
        {kSectors - 1, Hex("A5A6")},  // in the last sector of the range
    };
    auto reads = std::make_shared<std::vector<std::uint64_t>>();
    CarveJob job;
    job.request.devicePath = "synthetic";
    job.request.openDevice = [devicePlants, reads](const std::string&, disk::ReadError*) {
        auto device =
            std::make_unique<SyntheticDevice>(kSectors, devicePlants, std::set<std::uint64_t>{});
        device->reads = reads;
        return std::unique_ptr<disk::SectorReader>(std::move(device));
    };
    job.request.endSector = kSectors - 1;
    job.request.listOnly = true;
    job.generalFile = WriteDefinitions(dir, "g.dll", ".AAA", "A1A2A3A4");
    const std::string ttt = WriteDefinitions(dir, "t1.dll", ".TTT", "A5A6", "300000");
    // UUU's offset 511 puts its header at byte 510, where the straddling plant has B5 B6, so B7 B8
    // come from sector 20480, the first of chunk 40.
    const std::string uuu = WriteDefinitions(dir, "t2.dll", ".UUU", "B5B6B7B8", "1000", 511);
    // Concatenates the two one-type files into the Thorough file so that pass holds TTT and UUU;
    // the assignment inside the call also sets job.thoroughFile.
    std::ofstream(job.thoroughFile = dir / "t.dll")
        << std::ifstream(ttt).rdbuf() << std::ifstream(uuu).rdbuf();
    ASSERT_EQ(FillTypeSelection(job.selection, job.generalFile, job.thoroughFile), "");
    FixedAnswerPrompter prompter;

    // Each pass on its own, reading everything.
    TypeSummaryModel alone;
    // The baseline: each pass run alone by CarveRange over the whole device, with the summary
    // reset between them, gives the six files the job must reproduce.
    alone.build(job.selection);
    Recorder expected;
    for (const auto& [pass, file] : {std::pair{CarvePassKind::General, job.generalFile},
                                     std::pair{CarvePassKind::Thorough, job.thoroughFile}}) {
        DefinitionSet set;
        ASSERT_EQ(LoadDefinitions(set, job.selection, file), "");
        alone.resetForPass();
        CarveRange(job.request, pass, set, alone, expected, prompter, {});
    }
    ASSERT_EQ(expected.files.size(), 6u);
    // Cleared so the log holds only the job's reads.
    reads->clear();

    TypeSummaryModel summary;
    Recorder recorder;
    // Forwards files to the recorder and notes the log length at each stage call; the test expects
    // one call per pass, so starts[1] marks where the Thorough reads begin.
    class PassReads final : public CarveObserver {
    public:
        explicit PassReads(Recorder& next, std::vector<std::uint64_t>& reads)
            : m_next(next), m_reads(reads) {}
        void stage(std::string_view) override { starts.push_back(m_reads.size()); }
        void fileFinished(const CarvedFile& file) override { m_next.fileFinished(file); }
        std::vector<std::size_t> starts;

    private:
        Recorder& m_next;
        std::vector<std::uint64_t>& m_reads;
    } observer(recorder, *reads);
    const auto result = RunCarveJob(job, summary, observer, prompter, {});
    ASSERT_TRUE(result.thoroughRan);
    ASSERT_EQ(recorder.files.size(), expected.files.size());
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
        SCOPED_TRACE(expected.files[i].name);
        EXPECT_EQ(recorder.files[i].name, expected.files[i].name);
        EXPECT_EQ(recorder.files[i].pass, expected.files[i].pass);
        EXPECT_EQ(recorder.files[i].firstSector, expected.files[i].firstSector);
        EXPECT_EQ(recorder.files[i].bytes, expected.files[i].bytes);
    }
    ASSERT_EQ(observer.starts.size(), 2u);
    const std::vector<std::uint64_t> thoroughReads(
        reads->begin() + static_cast<std::ptrdiff_t>(observer.starts[1]), reads->end());
    std::vector<std::uint64_t> chunks;
    // Chunks 5 to 7 hold the TTT file at 3000, 39 and 40 the UUU header and file, and 63 the
    // header in the last sector; each must be read once, at its first sector, in ascending order.
    for (const std::uint64_t chunk : {5, 6, 7, 39, 40, 63}) {
        chunks.push_back(chunk * kCarveChunkSectors);
    }
    EXPECT_EQ(thoroughReads, chunks);
    // Only the Thorough files count here: TTT twice and UUU once.
    EXPECT_EQ(result.thoroughFound, 3u);
}

TEST(RunCarveJob, MessagesThatEndTheRun) {
    testing_support::TempDir dir;
    const auto image = std::make_shared<const Bytes>(Image(256, {{10, 0, "A1A2A3A4"}}));
    {
        SCOPED_TRACE("the Thorough file went missing after the General pass");
        CarveJob job = SignatureJob(dir, image);
        // With the Thorough file removed after selection, the General pass still runs and finds
        // the A file at 10 before the run ends with the error.
        std::filesystem::remove(job.thoroughFile);
        Recorder recorder;
        FixedAnswerPrompter prompter;
        TypeSummaryModel summary;
        const auto result = RunCarveJob(job, summary, recorder, prompter, {});
        EXPECT_EQ(result.generalFound, 1u);
        EXPECT_FALSE(result.thoroughRan);
        // rfind at position 0 tests that the error starts with this text; it must also be the only
        // message shown.
        EXPECT_EQ(result.error.rfind("Couldn't open source file: ", 0), 0u) << result.error;
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{result.error});
    }
    {
        SCOPED_TRACE("end sector not above the start sector");
        CarveJob job = SignatureJob(dir, image);
        // A start equal to the end counts as not below it, so the run ends before any file.
        job.request.startSector = job.request.endSector;
        FixedAnswerPrompter prompter;
        Recorder recorder;
        TypeSummaryModel summary;
        EXPECT_EQ(RunCarveJob(job, summary, recorder, prompter, {}).error, kEndSectorMessage);
        EXPECT_TRUE(recorder.files.empty());
    }
    {
        SCOPED_TRACE("no type checked");
        CarveJob job = SignatureJob(dir, image);
        // Unchecking every type ends the run with its own message.
        job.selection.setAllChecked(false);
        FixedAnswerPrompter prompter;
        Recorder recorder;
        TypeSummaryModel summary;
        EXPECT_EQ(RunCarveJob(job, summary, recorder, prompter, {}).error, kNoTypeSelectedMessage);
    }
}

// No definition files are set; in Photo mode the General files share one GNDR counter across JPG,
// PNG and TIF, and the Thorough pass starts its own THDR counter at 00001.
TEST(RunCarveJob, PhotoSearchNumbersAllTypesWithOneCounterPerPass) {
    const auto image = std::make_shared<const Bytes>(Image(512, {{10, 0, "FFD8FFE0"},
                                                                 {20, 0, "FFD8FFE1"},
                                                                 {30, 0, "89504E470D0A1A0A"},
                                                                 {40, 0, "49492A00100000004352"}}));
    for (const bool thorough : {true, false}) {
        SCOPED_TRACE(thorough ? "with the Thorough pass" : "General pass only");
        CarveJob job;
        job.request = MemoryRequest(image, 0, 511);
        job.request.mode = CarveMode::Photo;
        job.thorough = thorough;
        Recorder recorder;
        FixedAnswerPrompter prompter;
        TypeSummaryModel summary;
        const auto result = RunCarveJob(job, summary, recorder, prompter, {});
        std::vector<std::string> names;
        for (const auto& file : recorder.files) {
            names.push_back(file.name);
        }
        std::vector<std::string> expected{"GNDR00001.JPG", "GNDR00002.JPG", "GNDR00003.PNG",
                                          "GNDR00004.TIF"};
        if (thorough) {
            expected.push_back("THDR00001.CR2");
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(result.thoroughRan, thorough);
        // Photo results go under Photo Search with the same General and extension folders.
        EXPECT_EQ(recorder.files[0].relativePath,
                  "Velantrix NTFS Recovery/Photo Search/General/JPG/GNDR00001.JPG");
    }
}

TEST(RunCarveJob, SavedFilesNeverReplaceEarlierOnesAndWriteFailuresAreReported) {
    testing_support::TempDir dir;
    const auto image =
        std::make_shared<const Bytes>(Image(256, {{10, 0, "A1A2A3A4"}, {20, 0, "A1A2A3A4"}}));
    CarveJob job = SignatureJob(dir, image);
    // Saving to disk, General pass only; the image gives A files at 10, of 10 sectors, and at 20,
    // of 256 - 20 = 236 sectors.
    job.request.listOnly = false;
    job.request.destination = dir / "out";
    job.thorough = false;
    for (const int run : {1, 2}) {
        Recorder recorder;
        FixedAnswerPrompter prompter;
        TypeSummaryModel summary;
        const auto result = RunCarveJob(job, summary, recorder, prompter, {});
        EXPECT_TRUE(result.problems.empty());
        ASSERT_EQ(recorder.files.size(), 2u);
        // The second run finds AAA00001 and AAA00002 already saved and numbers its files from
        // 00003, leaving the first run's files in place.
        EXPECT_EQ(recorder.files[0].name, run == 1 ? "AAA00001.AAA" : "AAA00003.AAA");
        EXPECT_EQ(std::filesystem::file_size(recorder.files[1].savedPath), 236u * 512);
        for (const auto& file : recorder.files) {
            // Hashed while written: the digest is the saved file's.
            std::ifstream in(file.savedPath, std::ios::binary);
            const std::string saved{std::istreambuf_iterator<char>(in), {}};
            // The digest is recomputed from the file read back and compared with the one recorded
            // while saving.
            Sha256Stream hash;
            hash.update(std::as_bytes(std::span(saved.data(), saved.size())));
            EXPECT_EQ(file.sha256, hash.finishHex()) << file.name;
            EXPECT_EQ(file.check.text(), "unchecked");
        }
    }
    const std::string folder = dir / "out/Velantrix NTFS Recovery/Signature Search/General/AAA";
    // The first run's AAA00001 still holds its 10 sectors after the second run.
    EXPECT_EQ(std::filesystem::file_size(folder + "/AAA00001.AAA"), 10u * 512);

    // A regular file as destination makes every save fail: numbering starts again at 00001, and
    // each failure leaves savedPath and sha256 empty and adds one problem.
    std::ofstream(dir / "file") << "not a folder";
    job.request.destination = dir / "file";
    Recorder recorder;
    FixedAnswerPrompter prompter;
    TypeSummaryModel summary;
    const auto result = RunCarveJob(job, summary, recorder, prompter, {});
    ASSERT_EQ(recorder.files.size(), 2u);
    EXPECT_FALSE(recorder.files[0].writeError.empty());
    EXPECT_TRUE(recorder.files[0].savedPath.empty());
    EXPECT_TRUE(recorder.files[0].sha256.empty());
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0].rfind("AAA00001.AAA was not saved", 0), 0u) << result.problems[0];
}

}  // namespace
}  // namespace engine::carving

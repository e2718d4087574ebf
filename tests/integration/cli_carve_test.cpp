/*
 * Runs the CLI's carve command as a child process against disk images and checks its tab-separated
 * rows (pass, file name, start sector, size, saved path), its stderr and the files it writes.
 * MakeImage has a Python fixture script build an image with small files at known sectors, then
 * reads the manifest the script writes into a list of what was planted. Rows splits stdout or a
 * manifest into fields, and Slurp reads whole files. The tests compare carved rows with the
 * planted files, refuse output folders replaced by symbolic links, narrow the search by type,
 * range or partition, and reject bad invocations without printing rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

// Reads in binary mode so carved bytes compare exactly; a file that cannot be opened yields an
// empty string rather than an error.
std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses getline semantics: a final newline adds no empty row, an empty line becomes a row with no
// fields, and a trailing tab adds no empty last field.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

// One file the fixture placed: the extension the carver should give it, the sector where it
// starts, and its full contents for comparison.
struct Planted {
    std::string ext;
    std::uint64_t sector;
    std::string bytes;
};

// An image with a dozen types of small valid files at known sectors, made by the fixture script.
std::vector<Planted> MakeImage(const TempDir& dir, const std::string& image) {
    const std::string manifest = dir / "manifest.tsv";
    const auto made =
        RunCommand({VELANTRIX_PYTHON3, VELANTRIX_SOURCE_DIR "/tests/fixtures/make_carve_image.py",
                    image, manifest, "--keep"});
    // EXPECT rather than ASSERT because this helper returns a value; a failed script leaves the
    // list short, which callers then catch with their ASSERT_GE on its size.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<Planted> planted;
    for (const auto& row : Rows(Slurp(manifest))) {
        // The manifest's fifth column names a file under the temporary folder that holds the
        // planted bytes; at() throws if a row has fewer than five fields.
        planted.push_back({row.at(0), std::stoull(row.at(1)), Slurp(dir / row.at(4))});
    }
    return planted;
}

TEST(CliCarve, FindsEveryPlantedFileAndTrimsWhereTheFormatEnds) {
    TempDir dir;
    const std::string image = dir / "planted.img";
    const auto planted = MakeImage(dir, image);
    // At least ten planted files, so a short or failed manifest stops the test before any
    // comparison.
    ASSERT_GE(planted.size(), 10u);
    // Formats whose end the trim is expected to find exactly; for the other types a trimmed file
    // is only checked to begin with the planted bytes.
    const std::set<std::string> exact{"JPG", "PNG", "GIF", "BMP", "PDF", "ZIP", "WAV"};
    // Each run writes to its own folder, so files of the untrimmed run cannot satisfy the trimmed
    // checks.
    for (const bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "--trim" : "as the pass cuts them");
        const std::string dest = dir / (trim ? "trimmed" : "plain");
        std::vector<std::string> args{VELANTRIX_CLI, "carve",     "--image", image,
                                      "--mode",      "signature", "--dest",  dest};
        if (trim) {
            args.push_back("--trim");
        }
        const auto result = RunCommand(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Keyed by the start sector in the third column; a second row at the same sector would
        // replace the first.
        std::map<std::uint64_t, std::vector<std::string>> bySector;
        for (const auto& row : Rows(result.out)) {
            ASSERT_EQ(row.size(), 5u);
            bySector[std::stoull(row[2])] = row;
        }
        for (const auto& p : planted) {
            SCOPED_TRACE(p.ext + " at sector " + std::to_string(p.sector));
            ASSERT_TRUE(bySector.contains(p.sector));
            const auto& row = bySector[p.sector];
            EXPECT_EQ(row[0], "General");
            // The text after the last dot of the carved name must equal the planted extension,
            // e.g. "PNG00001.PNG" gives "PNG".
            EXPECT_EQ(row[1].substr(row[1].rfind('.') + 1), p.ext);
            const std::string carved = Slurp(std::filesystem::path(dest) / row[4]);
            // The size column must equal the size of the file actually written.
            EXPECT_EQ(std::to_string(carved.size()), row[3]);
            // Without trimming the carved file may run past the planted bytes to wherever the pass
            // cut it, so only its start is compared.
            EXPECT_EQ(carved.substr(0, p.bytes.size()), p.bytes);
            if (trim && exact.contains(p.ext)) {
                EXPECT_EQ(carved.size(), p.bytes.size());
            }
        }
        EXPECT_NE(result.err.find("General pass: "), std::string::npos) << result.err;
    }
}

TEST(CliCarve, ALinkPlantedWhereAFolderGoesIsRefusedNotFollowed) {
    // Each folder of "DEST/Velantrix NTFS Recovery/Signature Search/General/<EXT>" in turn is a
    // symbolic link to another folder: nothing may land there, the folders below the link are
    // refused by its name, and the files of the other folders are still written.
    TempDir dir;
    const std::string image = dir / "planted.img";
    const auto planted = MakeImage(dir, image);
    ASSERT_GE(planted.size(), 10u);
    const std::string results = "Velantrix NTFS Recovery/Signature Search/General";
    // pngWritten is true only for the JPG link, because every other link sits above the PNG folder
    // as well and blocks it too.
    const struct {
        std::string link;
        bool pngWritten;
    } rows[] = {
        {"Velantrix NTFS Recovery", false},
        {"Velantrix NTFS Recovery/Signature Search", false},
        {results, false},
        {results + "/JPG", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.link);
        const std::filesystem::path dest = dir / "dest";
        const std::filesystem::path elsewhere = dir / "elsewhere";
        // Both folders are cleared each time round, so files or links from the previous row cannot
        // affect this one.
        std::filesystem::remove_all(dest);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directory(elsewhere);
        // Only the parents are created, so the link itself takes the last path component.
        std::filesystem::create_directories((dest / r.link).parent_path());
        std::filesystem::create_directory_symlink(elsewhere, dest / r.link);

        const auto result =
            RunCommand({VELANTRIX_CLI, "carve", "--image", image, "--mode", "signature", "--dest",
                        dest, "--types", "jpg,png", "--no-thorough"});
        // Exit code 2 is expected, as the JPG files cannot be saved with any of these links.
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_TRUE(std::filesystem::is_symlink(dest / r.link));
        // The message names the JPG folder it tried to create and the link that blocked it, which
        // for upper links is an ancestor of that folder.
        EXPECT_NE(
            result.err.find("JPG00001.JPG was not saved in full: cannot create the folder " +
                            (dest / results / "JPG").string() + ": " + (dest / r.link).string() +
                            " is a symbolic link, and saving never writes through one"),
            std::string::npos)
            << result.err;
        std::size_t pngs = 0;
        for (const auto& row : Rows(result.out)) {
            if (row.at(1).starts_with("PNG")) {
                ++pngs;
                EXPECT_EQ(std::filesystem::is_regular_file(dest / row.at(4)), r.pngWritten)
                    << row.at(4);
            }
        }
        // At least one PNG row must exist, otherwise the loop above checked nothing.
        EXPECT_GT(pngs, 0u);
    }
}

TEST(CliCarve, ListOnlyWritesNothingAndTypesNarrowTheSearch) {
    TempDir dir;
    const std::string image = dir / "planted.img";
    const auto planted = MakeImage(dir, image);
    const auto result =
        RunCommand({VELANTRIX_CLI, "carve", "--image", image, "--mode", "signature", "--list-only",
                    "--types", "png,GIF", "--no-thorough", "--start", "100", "--end", "300"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto rows = Rows(result.out);
    // The fixture places exactly one PNG and one GIF within that range.
    ASSERT_EQ(rows.size(), 2u) << result.out;
    EXPECT_EQ(rows[0][1], "PNG00001.PNG");
    // "-" in the path column: list-only writes no file.
    EXPECT_EQ(rows[0][4], "-");
    EXPECT_EQ(rows[1][1], "GIF00001.GIF");
    EXPECT_EQ(result.err.find("Thorough pass"), std::string::npos);
}

TEST(CliCarve, PartitionGivesTheRangeOfItsSectors) {
    TempDir dir;
    const std::string image = dir / "sample.img";
    const auto unpacked = RunCommand(
        {"zstd", "-q", "-d", VELANTRIX_SOURCE_DIR "/samples/sample-disk.img.zst", "-o", image});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;

    // Partition 2 of the sample disk is the FAT32 volume from sector 47104 on; pictures lie
    // before it (in the NTFS volume) as well as inside it.
    const auto result = RunCommand({VELANTRIX_CLI, "carve", "--image", image, "--partition", "2",
                                    "--mode", "photo", "--list-only", "--no-thorough"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto rows = Rows(result.out);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        // Every found file must start at or after the first sector of partition 2, though pictures
        // also lie before it.
        EXPECT_GE(std::stoull(row.at(2)), 47104u) << row.at(1);
    }

    const auto missing = RunCommand({VELANTRIX_CLI, "carve", "--image", image, "--partition", "9",
                                     "--mode", "photo", "--list-only"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("has no partition 9"), std::string::npos) << missing.err;
    // A partition and an explicit start together must be refused.
    const auto both = RunCommand({VELANTRIX_CLI, "carve", "--image", image, "--partition", "2",
                                  "--start", "0", "--mode", "photo", "--list-only"});
    EXPECT_NE(both.exitCode, 0);
}

TEST(CliCarve, RefusesWhatCannotWork) {
    TempDir dir;
    const std::string image = dir / "small.img";
    // A 1 MiB sparse file: enough for each invocation to get past opening the image.
    testing_support::MakeSparseFile(image, 1 << 20);
    // The program looks for its definition files beside itself: a copy alone has none.
    const std::string lonely = dir / "velantrix";
    std::filesystem::copy_file(VELANTRIX_CLI, lonely);
    const struct {
        const char* why;
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {"no definition files",
         {lonely, "carve", "--image", image, "--mode", "video", "--list-only"},
         "Couldn't open source file: "},
        {"unknown type",
         {VELANTRIX_CLI, "carve", "--image", image, "--mode", "signature", "--list-only", "--types",
          "XYZ"},
         "no type \"XYZ\""},
        {"end not above start",
         {VELANTRIX_CLI, "carve", "--image", image, "--mode", "photo", "--list-only", "--start",
          "5", "--end", "5"},
         "cannot be less than or equal to"},
        {"missing image",
         {VELANTRIX_CLI, "carve", "--image", dir / "none.img", "--mode", "photo", "--list-only"},
         "Cannot open"},
        {"both --dest and --list-only",
         {VELANTRIX_CLI, "carve", "--image", image, "--mode", "photo", "--list-only", "--dest",
          dir / "d"},
         "excludes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto result = RunCommand(r.args);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
        // Every refusal goes to stderr only; stdout stays empty.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace

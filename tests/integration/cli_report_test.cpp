/*
 * Runs the command-line tool to save or carve files with --report and --dfxml, then checks the two
 * reports against each other and against the saved files, and checks two NTFS files against The
 * Sleuth Kit. ReadReport reads the CSV through ParseCsv and keys each row by column name, and
 * DfxmlObjects reads the DFXML with libxml2. Both are reduced to the same one-line form so
 * CheckReports can compare them as multisets. For the carving test, Plant appends data at
 * 64-sector boundaries, which places cut-short files at known sectors.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunCommand;
using testing_support::TempDir;

const std::string kSource = VELANTRIX_SOURCE_DIR;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line ends.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Fields split at commas outside quotes, and records end only at CRLF, so a bare LF stays in
    // the field. Example: a,"b,""c""" plus CRLF gives the record {a, b,"c"}. A quote starts
    // quoting wherever it appears.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes is one literal quote, and the extra ++i skips its
            // second half.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Anything left here means the text did not end with CRLF, and that last record is not
    // returned.
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
    return records;
}

using Row = std::map<std::string, std::string>;

// The report's rows by column name, after checking the header.
std::vector<Row> ReadReport(const std::string& path) {
    const auto records = ParseCsv(Slurp(path));
    // The exact column names and order the CSV must start with; each row is then read by name.
    const std::vector<std::string> header{"dest_path",    "tree_path", "deleted", "location",
                                          "first_sector", "byte_runs", "size",    "written",
                                          "sha256",       "modified",  "status",  "check"};
    EXPECT_FALSE(records.empty());
    if (records.empty()) {
        return {};
    }
    EXPECT_EQ(records.front(), header);
    std::vector<Row> rows;
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), header.size()) << "record " << i;
        Row row;
        // Bounded by both sizes, so a record of the wrong length, already flagged above, cannot
        // index past either vector.
        for (std::size_t k = 0; k < header.size() && k < records[i].size(); ++k) {
            row[header[k]] = records[i][k];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Sha256Of(const std::string& path) {
    const auto r = RunCommand({"sha256sum", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, 64);
}

// xmlNodeGetContent returns the text of the node and all its descendants in a buffer the caller
// frees with xmlFree. A null result becomes an empty string.
std::string Text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string Name(xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// Every fileobject of a DFXML file, as "filename|recovered_path|sha256|status|check", with the
// number of byte runs appended ("|runs=N").
std::multiset<std::string> DfxmlObjects(const std::string& path, std::string& image) {
    std::multiset<std::string> objects;
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network. A file that does not
    // parse gives an empty set plus a failed expectation.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr) {
        return objects;
    }
    xmlNode* root = xmlDocGetRootElement(doc);
    EXPECT_EQ(Name(root), "dfxml");
    for (xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        // The source element's text is handed back through image; with several, the last one wins.
        if (Name(child) == "source") {
            image = Text(child);
        }
        if (Name(child) != "fileobject") {
            continue;
        }
        std::map<std::string, std::string> fields;
        int runs = 0;
        for (xmlNode* field = child->children; field != nullptr; field = field->next) {
            if (field->type != XML_ELEMENT_NODE) {
                continue;
            }
            // A repeated field element overwrites the earlier one. An absent field reads as empty
            // through operator[] below.
            fields[Name(field)] = Text(field);
            if (Name(field) == "byte_runs") {
                for (xmlNode* run = field->children; run != nullptr; run = run->next) {
                    runs += run->type == XML_ELEMENT_NODE && Name(run) == "byte_run" ? 1 : 0;
                }
            }
        }
        // Same order as ObjectOf: filename pairs with tree_path, recovered_path with dest_path,
        // and hashdigest with sha256.
        objects.insert(fields["filename"] + "|" + fields["recovered_path"] + "|" +
                       fields["hashdigest"] + "|" + fields["recovery_status"] + "|" +
                       fields["structure_check"] + "|runs=" + std::to_string(runs));
    }
    xmlFreeDoc(doc);
    return objects;
}

// Counts the whitespace-separated entries of byte_runs to match the byte_run elements counted in
// the DFXML, e.g. "0+512 4096+100" gives runs=2.
std::string ObjectOf(const Row& row) {
    std::size_t runs = 0;
    std::istringstream parts(row.at("byte_runs"));
    for (std::string run; parts >> run;) {
        ++runs;
    }
    return row.at("tree_path") + "|" + row.at("dest_path") + "|" + row.at("sha256") + "|" +
           row.at("status") + "|" + row.at("check") + "|runs=" + std::to_string(runs);
}

// Both reports agree, the DFXML is well-formed, and every written file's row has its hash.
void CheckReports(const std::string& dest, const std::string& csv, const std::string& xml,
                  const std::vector<Row>& rows) {
    // xmllint --noout prints nothing and exits 0 only for well-formed XML.
    const auto lint = RunCommand({"xmllint", "--noout", xml});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    std::string image;
    const auto objects = DfxmlObjects(xml, image);
    // A multiset, because two rows may reduce to the same string and both must appear in each
    // report.
    std::multiset<std::string> fromCsv;
    for (const Row& row : rows) {
        fromCsv.insert(ObjectOf(row));
        // A row whose status begins with "not written" has no file to hash, so it must carry no
        // digest and is not checked on disk.
        if (row.at("status").starts_with("not written")) {
            EXPECT_TRUE(row.at("sha256").empty()) << row.at("tree_path");
            continue;
        }
        EXPECT_EQ(row.at("sha256"), Sha256Of(dest + "/" + row.at("dest_path")))
            << row.at("tree_path");
        // The written column must equal the size of the saved file.
        EXPECT_EQ(std::stoull(row.at("written")),
                  std::filesystem::file_size(dest + "/" + row.at("dest_path")));
    }
    // The csv path only labels a mismatch here.
    EXPECT_EQ(objects, fromCsv) << csv;
    EXPECT_FALSE(image.empty());
}

class ReportTest : public testing::Test {
protected:
    TempDir m_dir;
    std::string m_image = m_dir / "disk.img";
    std::string m_dest = m_dir / "out";
    std::string m_csv = m_dir / "r.csv";
    std::string m_xml = m_dir / "r.xml";
};

TEST_F(ReportTest, SavedFilesAreReportedWithTheHashOfWhatWasWritten) {
    REQUIRE_TOOLS("zstd", "mkfs.fat", "mcopy", "sfdisk", "xmllint", "icat", "sha256sum");
    struct Case {
        const char* name;
        bool ntfs;
    };
    for (const Case& c : {Case{"ntfs", true}, Case{"fat32", false}}) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's output, so collision renaming and the on-disk checks see only
        // this case's files.
        std::filesystem::remove_all(m_dest);
        const auto made =
            c.ntfs ? RunCommand({"zstd", "-dqf", kSource + "/tests/fixtures/ntfs/saving.img.zst",
                                 "-o", m_image})
                   : RunCommand({"bash", kSource + "/tests/fixtures/fat/make-fat-saving-image.sh",
                                 "fat32", m_image});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const auto r =
            RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1", "--save",
                        m_dest, "--on-collision", "rename", "--report", m_csv, "--dfxml", m_xml});
        // Exit code 1 is accepted as well as 0; unwritten rows are then checked through their
        // status.
        ASSERT_LE(r.exitCode, 1) << r.err;
        const auto rows = ReadReport(m_csv);
        ASSERT_GE(rows.size(), 5u);
        CheckReports(m_dest, m_csv, m_xml, rows);

        std::size_t deleted = 0;
        std::size_t oracle = 0;
        for (const Row& row : rows) {
            EXPECT_TRUE(row.at("tree_path").starts_with("Root/") ||
                        row.at("tree_path").starts_with("QVK_Miscellaneous"))
                << row.at("tree_path");
            EXPECT_TRUE(row.at("deleted") == "yes" || row.at("deleted") == "no");
            EXPECT_FALSE(row.at("first_sector").empty()) << row.at("tree_path");
            deleted += row.at("deleted") == "yes" ? 1 : 0;
            EXPECT_TRUE(row.at("location").starts_with(c.ntfs ? "MFT record " : "cluster "))
                << row.at("location");
            // Two live files with data against the Sleuth Kit's copy by MFT record number.
            if (c.ntfs && oracle < 2 && row.at("deleted") == "no" &&
                row.at("status") == "complete" && std::stoull(row.at("size")) > 0 &&
                !row.at("tree_path").starts_with("Root/$")) {
                // Takes what follows the 11 characters of "MFT record ", up to the next space or
                // the end, e.g. "MFT record 64" gives 64, which icat reads as the inode number.
                const std::string record =
                    row.at("location").substr(11, row.at("location").find(' ', 11) - 11);
                // The image and the record are passed as $0 and $1, so bash needs no quoting. -o
                // 2048 is the sector offset at which icat reads the volume.
                const auto icat = RunCommand(
                    {"bash", "-c", "icat -o 2048 \"$0\" \"$1\" | sha256sum", m_image, record});
                EXPECT_EQ(icat.out.substr(0, 64), row.at("sha256")) << row.at("tree_path");
                ++oracle;
            }
        }
        EXPECT_GT(deleted, 0u);
        // Exactly two NTFS files must reach the oracle, so the comparison cannot be skipped
        // silently; FAT rows never do.
        EXPECT_EQ(oracle, c.ntfs ? 2u : 0u);
    }
}

TEST_F(ReportTest, AReportThatCannotBeWrittenIsNamedAndFailsTheSave) {
    REQUIRE_TOOLS("zstd");
    ASSERT_EQ(
        RunCommand({"zstd", "-dqf", kSource + "/tests/fixtures/ntfs/saving.img.zst", "-o", m_image})
            .exitCode,
        0);
    // The folder is never created, so only the CSV write can fail.
    const std::string missing = m_dir / "no-such-folder/r.csv";
    const auto r = RunCommand({VELANTRIX_CLI, "basic", "--image", m_image, "--partition", "1",
                               "--save", m_dest, "--report", missing, "--dfxml", m_xml});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the report " + missing + " could not be written"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::exists(m_xml));  // the other one is still written
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Appends `bytes` at the next 64-sector boundary of `image`, then, unless it is to end the
// image, zeros up to the next boundary and 64 sectors more; the sector it starts at.
std::uint64_t Plant(const std::string& image, const std::string& bytes, bool last = false) {
    const std::uint64_t size = std::filesystem::file_size(image);
    // Rounds the whole-sector count up to a multiple of 64. E.g. a 1,000,000-byte image has 1953
    // whole sectors, (1953 + 63) / 64 * 64 = 1984, and the bytes start at 1984 * 512 = 1,015,808.
    // resize_file fills the gap with zeros.
    const std::uint64_t sector = (size / 512 + 63) / 64 * 64;
    std::filesystem::resize_file(image, sector * 512);
    std::ofstream out(image, std::ios::binary | std::ios::app);
    // Padding when not last: up to the next 64-sector boundary, then 64 sectors more, e.g. 40,000
    // bytes get 25,536 + 32,768 zeros and end after 192 sectors. When last, only up to a whole
    // sector, e.g. 1,000 bytes get 24.
    out << bytes;
    // A source is read in whole sectors.
    out << std::string(
        last ? (512 - bytes.size() % 512) % 512 : (64 * 512 - bytes.size() % (64 * 512)) + 64 * 512,
        '\0');
    return sector;
}

TEST_F(ReportTest, CarvedFilesAreCheckedAndCutShortOnesAreNeverOk) {
    REQUIRE_TOOLS("xmllint", "sha256sum");
    const std::string manifest = m_dir / "manifest.tsv";
    const auto made =
        RunCommand({VELANTRIX_PYTHON3, kSource + "/tests/fixtures/make_carve_image.py", m_image,
                    manifest, "--keep"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Filled from the manifest. Column 0 is the type, 1 the start sector, 3 the SHA-256, and 4 a
    // file below m_dir that holds the planted bytes.
    std::map<std::uint64_t, std::pair<std::string, std::string>> planted;  // sector: type, hash
    std::string jpeg;
    std::string png;
    std::istringstream lines(Slurp(manifest));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream parts(line);
        for (std::string cell; std::getline(parts, cell, '\t');) {
            cells.push_back(cell);
        }
        ASSERT_GE(cells.size(), 5u) << line;
        planted[std::stoull(cells[1])] = {cells[0], cells[3]};
        // The first JPG and PNG listed are kept as material for the cut-short copies planted
        // below.
        if (cells[0] == "JPG" && jpeg.empty()) {
            jpeg = Slurp(m_dir / cells[4]);
        }
        if (cells[0] == "PNG" && png.empty()) {
            png = Slurp(m_dir / cells[4]);
        }
    }
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    // Two thirds of the JPEG, e.g. 30,000 bytes become 20,000, appended after everything the
    // script planted.
    const std::uint64_t shortJpeg = Plant(m_image, jpeg.substr(0, jpeg.size() * 2 / 3));
    // A PNG cut inside a large IDAT chunk, ending the image: its chunk runs past the end.
    // (Cut just anywhere, the zeros after it read as a damaged chunk instead.)
    const std::size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // Keeps everything before the first IDAT chunk's four-byte length field, then writes a new
    // length and tag followed by 3000 patterned filler bytes as the chunk's data.
    std::string cut = png.substr(0, idat - 4) + std::string("\x00\x00\x20\x00IDAT", 8);
    for (int i = 0; i < 3000; ++i) {
        cut += static_cast<char>(i * 37 + 11);
    }
    // Planted last so it ends the image, padded only to a whole sector.
    const std::uint64_t shortPng = Plant(m_image, cut, true);

    const auto r = RunCommand({VELANTRIX_CLI, "carve", "--image", m_image, "--mode", "signature",
                               "--trim", "--dest", m_dest, "--report", m_csv, "--dfxml", m_xml});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rows = ReadReport(m_csv);
    CheckReports(m_dest, m_csv, m_xml, rows);
    const std::set<std::string> checked{"JPG", "PNG", "GIF", "BMP", "PDF", "ZIP"};
    std::set<std::string> seen;
    bool shortJpegSeen = false;
    bool shortPngSeen = false;
    for (const Row& row : rows) {
        const std::uint64_t sector = std::stoull(row.at("first_sector"));
        // Each carved file is one contiguous run. Its location names its sector, and byte_runs is
        // offset+length, e.g. sector 4096 with 1000 bytes gives "2097152+1000".
        EXPECT_EQ(row.at("location"), "sector " + row.at("first_sector"));
        EXPECT_EQ(row.at("byte_runs"), std::to_string(sector * 512) + "+" + row.at("size"));
        if (sector == shortJpeg || sector == shortPng) {
            EXPECT_EQ(row.at("check"), "truncated") << row.at("tree_path");
            (sector == shortJpeg ? shortJpegSeen : shortPngSeen) = true;
            continue;
        }
        const auto it = planted.find(sector);
        // Only rows at a planted sector, of a checked type and under General/ are compared.
        if (it == planted.end() || !checked.contains(it->second.first) ||
            !row.at("tree_path").starts_with("General/")) {
            continue;
        }
        SCOPED_TRACE(it->second.first);
        EXPECT_EQ(row.at("check"), "ok");
        EXPECT_EQ(row.at("sha256"), it->second.second);
        EXPECT_EQ(row.at("status"), "complete");
        seen.insert(it->second.first);
    }
    // Each checked type must have passed at least once, so an empty report cannot pass.
    EXPECT_EQ(seen, checked);
    EXPECT_TRUE(shortJpegSeen);
    EXPECT_TRUE(shortPngSeen);
}

}  // namespace

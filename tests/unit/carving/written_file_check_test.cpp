/*
 * Checks FileStructureCheck, which is fed a written file in pieces and told its total size at
 * finish. It reports whether a PNG, JPEG or ZIP is whole, cut short or damaged, and treats a file
 * it has no reader for as unchecked. It also checks that Sha256Stream's digest does not depend on
 * how the input is split. The PNG comes from the sample folder; the JPEG and ZIP are built byte by
 * byte.
 */
#include "carving/written_file_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace engine::carving {
namespace {

// A missing sample is reported but still returns an empty string, so the test goes on to fail on
// its own checks.
std::string Sample(const std::string& name) {
    std::ifstream in(std::string(VELANTRIX_SOURCE_DIR) + "/tests/unit/carving/samples/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span points into the string's own storage, so the string must outlive it.
std::span<const std::byte> AsBytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::string Le16(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string Le32(std::uint32_t v) {
    return Le16(static_cast<std::uint16_t>(v)) + Le16(static_cast<std::uint16_t>(v >> 16));
}

// A stored ZIP of one member "a.txt"; `countedEntries` is what its end record claims.
std::string Zip(std::uint16_t countedEntries) {
    // The fixed part of the local header is 30 bytes: the signature, 22 zero bytes, the name
    // length and an extra length of 0.
    const std::string name = "a.txt";
    const std::string data = "hello";
    const std::string local = std::string("PK\x03\x04", 4) + std::string(22, '\0') +
                              Le16(static_cast<std::uint16_t>(name.size())) + Le16(0) + name + data;
    // The fixed part of the central entry is 46 bytes; its last field, the local header offset, is
    // 0.
    const std::string central = std::string("PK\x01\x02", 4) + std::string(24, '\0') +
                                Le16(static_cast<std::uint16_t>(name.size())) +
                                std::string(12, '\0') + Le32(0) + name;
    // The directory offset equals local.size() because the directory follows the one local entry.
    // Zip(2) claims two entries where the directory holds one.
    const std::string end = std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) +
                            Le16(countedEntries) + Le16(countedEntries) +
                            Le32(static_cast<std::uint32_t>(central.size())) +
                            Le32(static_cast<std::uint32_t>(local.size())) + Le16(0);
    return local + central + end;
}

// SOI, a scan header, entropy data with a stuffed 0xFF, EOI.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xDA\x00\x02\x12\x34\xFF\x00\x56\xFF\xD9", 13);

// The last piece can be shorter than the rest: 13 bytes in pieces of 7 are fed as 7 and then 6.
StructureCheck CheckInPieces(const std::string& name, const std::string& data, std::size_t piece) {
    FileStructureCheck check(name);
    for (std::size_t at = 0; at < data.size(); at += piece) {
        check.feed(AsBytes(data).subspan(at, std::min(piece, data.size() - at)));
    }
    return check.finish(data.size());
}

TEST(WrittenFileCheck, TellsWholeCutAndDamagedFiles) {
    const std::string png = Sample("red.png");
    ASSERT_GT(png.size(), 40u);
    std::string badCrc = png;
    // An offset 20 bytes from the end lies before the 12-byte IEND chunk, so the flipped bit falls
    // inside an earlier chunk.
    badCrc[png.size() - 20] = static_cast<char>(badCrc[png.size() - 20] ^ 0x01);
    // The names test that the reader is chosen by extension regardless of case: .PNG, and .docx
    // read as a zip. Bytes after a sound end still count as ok, with their number given.
    const struct {
        const char* why;
        std::string name;
        std::string data;
        std::string text;
    } rows[] = {
        {"whole png", "red.png", png, "ok"},
        {"png cut short", "RED.PNG", png.substr(0, png.size() - 30), "truncated"},
        {"png with a flipped data bit", "red.png", badCrc, "damaged"},
        {"png with bytes after IEND", "red.png", png + "xyz", "ok: 3 bytes follow its end"},
        {"whole jpeg", "a.jpg", kJpeg, "ok"},
        {"jpeg cut in its scan", "a.jpeg", kJpeg.substr(0, 9), "truncated"},
        {"jpeg with a second start marker", "a.jpg", std::string("\xFF\xD8\xFF\xD8", 4) + kJpeg,
         "damaged"},
        {"whole zip", "a.zip", Zip(1), "ok"},
        {"zip whose directory misses an entry", "a.docx", Zip(2), "damaged"},
        {"zip cut before its end record", "a.zip", Zip(1).substr(0, 60), "truncated"},
        {"no reader for the type", "notes.txt", "plain", "unchecked"},
        {"no extension", "README", "plain", "unchecked"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            // kJpeg.substr(0, 9) ends on the 0xFF of the stuffed 0xFF 0x00 pair, inside the scan
            // data.
            EXPECT_EQ(CheckInPieces(r.name, r.data, piece).text(), r.text);
        }
    }
}

// The empty input runs no update at all. The 1000 bytes split as 76 pieces of 13 plus 12, and
// those pieces cross the hash's 64-byte block boundaries.
TEST(WrittenFileCheck, Sha256MatchesKnownDigestsWhateverThePieces) {
    const struct {
        std::string data;
        const char* digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.data.size());
        Sha256Stream whole;
        whole.update(AsBytes(r.data));
        EXPECT_EQ(whole.finishHex(), r.digest);
        Sha256Stream pieces;
        for (std::size_t at = 0; at < r.data.size(); at += 13) {
            pieces.update(
                AsBytes(r.data).subspan(at, std::min<std::size_t>(13, r.data.size() - at)));
        }
        EXPECT_EQ(pieces.finishHex(), r.digest);
    }
}

}  // namespace
}  // namespace engine::carving

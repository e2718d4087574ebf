#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "carving/format_end.h"
#include "format_end_cases.h"

namespace engine::carving {
namespace {

using namespace cases;

// `text` with the byte at `at` changed.
std::string Flipped(std::string text, std::size_t at) {
    text.at(at) = static_cast<char>(text.at(at) ^ 0x5A);
    return text;
}

const std::string kAfter = std::string(3000, 'x');
const std::string kEndCode("\0\0\1\xB9", 4);

struct Named {
    const char* ext;
    const char* sample;
};

// Every sample, with the extension its definition gives it.
constexpr Named kSamples[] = {
    {"MP4", "faststart.mp4"},  // index before the data
    {"MOV", "moov-last.mov"},  // "wide", data, then index
    {"M4A", "tone.m4a"},      {"HEIC", "red.heic"},      {"JP2", "red.jp2"},
    {"MKV", "small.mkv"},     {"WEBM", "small.webm"},    {"OGG", "tone.ogg"},
    {"OGV", "small.ogv"},  // a video and a sound stream
    {"FLAC", "tone.flac"},    {"FLV", "small.flv"},      {"WMV", "small.wmv"},
    {"MPG", "small.mpg"},  // MPEG-1 packs, no end code
    {"VOB", "small.vob"},  // MPEG-2 packs, no end code
    {"TS", "small.ts"},       {"M2TS", "small.m2ts"},    {"AIF", "tone.aif"},
    {"AU", "tone.au"},        {"MID", "two-tracks.mid"},
};

TEST(MediaFormatEnds, RealToolFilesEndWhereTheyEnd) {
    for (const auto& s : kSamples) {
        const std::string file = Sample(s.sample);
        ASSERT_GT(file.size(), 40u) << s.sample;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1 << 16}}) {
            SCOPED_TRACE(std::string(s.sample) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(EndOf(s.ext, file + kAfter, piece), file.size());
        }
        // The data ends with the file (the carve reached its limit or the next header there).
        EXPECT_EQ(EndOf(s.ext, file, 4096), file.size()) << s.sample << " alone";
    }
    const std::string mpg = Sample("small.mpg") + kEndCode;
    EXPECT_EQ(EndOf("MPG", mpg + kAfter, 7), mpg.size());
}

TEST(MediaFormatEnds, ASecondFileRightBehindIsNotTakenIn) {
    // Transport streams are left out: two of them one after the other are one run of packets,
    // as a recorder that splits a stream writes them; the carve cuts them at the second header.
    for (const auto& s : kSamples) {
        const std::string ext = s.ext;
        if (ext == "TS" || ext == "M2TS" || ext == "MPG" || ext == "VOB") {
            continue;
        }
        SCOPED_TRACE(s.sample);
        const std::string file = Sample(s.sample);
        EXPECT_EQ(EndOf(s.ext, file + file + kAfter, 4096), file.size());
    }
    const std::string vob = Sample("small.vob") + kEndCode;
    EXPECT_EQ(EndOf("VOB", vob + vob + kAfter, 4096), vob.size());
}

TEST(MediaFormatEnds, DjvuEndsAfterItsFormChunk) {
    // A one-page document: the FORM chunk holds an INFO chunk of 10 bytes.
    const std::string info = "INFO" + Be32(10) + std::string(10, '\x01');
    const std::string page =
        "AT&TFORM" + Be32(static_cast<std::uint32_t>(4 + info.size())) + "DJVU" + info;
    EXPECT_EQ(EndOf("DJVU", page + page + kAfter, 7), page.size());
    std::string notDjvu = page;
    notDjvu.replace(12, 4, "AIFF");
    EXPECT_EQ(EndOf("DJVU", notDjvu + kAfter, 4096), std::nullopt);
    EXPECT_EQ(EndOf("DJVU", page.substr(0, 14), 4096), std::nullopt);  // cut short
}

TEST(MediaFormatEnds, CutShortOrDamagedKeepsTheFileUntrimmed) {
    const std::string mp4 = Sample("faststart.mp4");
    const std::string mov = Sample("moov-last.mov");
    const std::string mkv = Sample("small.mkv");
    const std::string ogg = Sample("tone.ogg");
    const std::string flac = Sample("tone.flac");
    const std::string flv = Sample("small.flv");
    const std::string wmv = Sample("small.wmv");
    const std::string au = Sample("tone.au");
    const std::string mid = Sample("two-tracks.mid");
    std::string mp4Size0 = mp4;
    mp4Size0.replace(mp4.size() - 119, 4, std::string(4, '\0'));  // "mdat" runs to the end
    std::string flacNoCount = flac;
    flacNoCount.replace(8 + 14, 4, std::string(4, '\0'));  // sample count not known
    flacNoCount[8 + 13] = static_cast<char>(flacNoCount[8 + 13] & 0xF0);
    std::string wmvBroadcast = wmv;
    const std::size_t props = wmv.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
    ASSERT_NE(props, std::string::npos);
    wmvBroadcast[props + 88] = static_cast<char>(wmvBroadcast[props + 88] | 1);
    std::string midMoreTracks = mid;
    midMoreTracks[11] = 3;

    const struct {
        const char* why;
        const char* ext;
        std::string data;
    } rows[] = {
        {"MP4 cut short in its data", "MP4", mp4.substr(0, mp4.size() - 40)},
        {"movie data without its index", "MOV", mov.substr(0, mov.size() - 832) + kAfter},
        {"box of size 0", "MP4", mp4Size0 + kAfter},
        {"box smaller than its header", "MP4", Be32(4) + "ftyp" + kAfter},
        {"segment of unknown size", "MKV", Sample("unknown-size.mkv") + kAfter},
        {"no segment after the EBML header", "MKV", mkv.substr(0, 40) + kAfter},
        {"OGG page damaged", "OGG", Flipped(ogg, 200) + kAfter},
        {"OGG stream never ended", "OGG", ogg.substr(0, ogg.size() - 300) + kAfter},
        {"FLAC frame damaged", "FLAC", Flipped(flac, flac.size() - 30) + kAfter},
        {"FLAC sample count not stated", "FLAC", flacNoCount + kAfter},
        {"FLAC cut in its frames", "FLAC", flac.substr(0, flac.size() - 300) + kAfter},
        {"FLV first tag size wrong", "FLV", Flipped(flv, flv.find("\x12\0", 13) + 2) + kAfter},
        {"ASF broadcast: no file size", "WMV", wmvBroadcast + kAfter},
        {"video elementary stream, no packs", "MPG",
         std::string("\0\0\1\xB3\x01\x00\x10\x13\xFF\xFF\xE0\x18", 12) + kAfter},
        {"AU data size not known", "AU", au.substr(0, 8) + "\xFF\xFF\xFF\xFF" + au.substr(12)},
        {"MIDI tracks missing", "MID", midMoreTracks + kAfter},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(EndOf(r.ext, r.data, 4096), std::nullopt);
    }
}

TEST(MediaFormatEnds, StatedLengthsFarPastTheDataAllocateNothing) {
    // A box of 2^62 bytes (64-bit size) is never reached.
    const std::string ftyp = Be32(16) + "ftypisom" + Be32(0);
    const std::string huge = Be32(1) + "mdat" + Be32(1u << 30) + Be32(0);
    EXPECT_EQ(EndOf("MP4", ftyp + huge + kAfter, 4096), std::nullopt);
    // A segment of 2^56 - 2 bytes is taken as the end: the carve stops at its maximum.
    const std::string ebml("\x1A\x45\xDF\xA3\x80\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE",
                           17);
    EXPECT_EQ(EndOf("MKV", ebml + kAfter, 4096), 17 + ((std::uint64_t{1} << 56) - 2));
    // A FLAC frame that never ends stops at the largest frame the stream info states.
    const std::string flac = Sample("tone.flac");
    std::string endless = flac.substr(0, flac.size() - 200);
    EXPECT_EQ(EndOf("FLAC", endless + std::string(1 << 20, '\0'), 1 << 16), std::nullopt);
}

TEST(MediaFormatEnds, HeaderChecksTellFalseStartsFromFiles) {
    const std::string noise(64, '\x5A');
    const std::string mp4 = Sample("faststart.mp4");
    const std::string webm = Sample("small.webm");
    const std::string ogg = Sample("tone.ogg");
    const std::string wmv = Sample("small.wmv");
    const std::string vob = Sample("small.vob");
    const std::string ts = Sample("small.ts");
    const std::string au = Sample("tone.au");
    const struct {
        const char* ext;
        std::string head;
        bool holds;
    } rows[] = {
        {"MP4", Be32(5000) + "ftypisom" + noise, false},  // "ftyp" is a small box
        {"MP4", mp4.substr(0, 28) + std::string(8, '\x01') + noise, false},
        {"WEBM", webm.substr(0, 4) + "\x80" + noise, false},  // no Segment behind the header
        {"OGG", Flipped(ogg, 40), false},
        {"FLAC", std::string("fLaC\0\0\0\x22", 8) + std::string(34, '\0'), false},
        {"FLV", std::string("FLV\x01\x05\0\0\0\x09\0\0\0\x01", 13) + noise, false},
        {"WMV", wmv.substr(0, 24) + std::string(6, '\0') + noise, false},
        {"VOB", vob.substr(0, 4) + std::string(16, '\0') + noise, false},
        {"TS", ts.substr(0, 188) + noise + std::string(200, '\0'), false},
        {"AU", au.substr(0, 12) + std::string(12, '\0') + noise, false},
        {"MID", std::string("MThd\0\0\0\x06\0\0\0\x02\0\x60", 14) + noise, false},
        {"AIF", "FORM" + std::string(4, '\0') + "AIFF" + noise, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext) + " " + std::to_string(r.holds));
        EXPECT_EQ(HeaderHolds(r.ext, Bytes(r.head), 60000000), r.holds);
    }
    for (const auto& s : kSamples) {
        EXPECT_TRUE(HeaderHolds(s.ext, Bytes(Sample(s.sample)), 60000000)) << s.sample;
    }
}

}  // namespace
}  // namespace engine::carving

/*
 * Maps upper-case file extensions to factories for the readers that find where a carved file of
 * that format ends. Two constant tables, one general and one for sound and video containers, hold
 * the pairs; several extensions share a factory, as the ZIP-based office and archive formats all
 * use MakeZipEnd and PS uses MakePdfEnd. FormatEndExtensions lists every extension and
 * MakeFormatEnd builds a reader for one, both searching kTable before kMediaTable.
 */
#include <span>
#include <string_view>
#include <vector>

#include "carving/format_end.h"
#include "carving/formats/readers.h"

namespace engine::carving {
namespace {

using Factory = std::unique_ptr<FormatEnd> (*)();

// A plain function pointer keeps each row a constant, so both tables are constexpr arrays built
// with no code at run time.
struct TableRow {
    std::string_view extension;
    Factory make;
};

// Extensions as the definition files and the Photo Search tables name them (upper case).
// Those not here have no end the data states; formats/README.md says why for each.
constexpr TableRow kTable[] = {
    {"JPG", formats::MakeJpegEnd},    {"JPEG", formats::MakeJpegEnd},
    {"JPE", formats::MakeJpegEnd},    {"JFIF", formats::MakeJpegEnd},
    {"PNG", formats::MakePngEnd},     {"GIF", formats::MakeGifEnd},
    {"BMP", formats::MakeBmpEnd},     {"WAV", formats::MakeRiffEnd},
    {"AVI", formats::MakeRiffEnd},    {"WEBP", formats::MakeRiffEnd},
    {"RIFF", formats::MakeRiffEnd},   {"PDF", formats::MakePdfEnd},
    {"ZIP", formats::MakeZipEnd},     {"DOCX", formats::MakeZipEnd},
    {"XLSX", formats::MakeZipEnd},    {"PPTX", formats::MakeZipEnd},
    {"ODT", formats::MakeZipEnd},     {"ODS", formats::MakeZipEnd},
    {"ODP", formats::MakeZipEnd},     {"JAR", formats::MakeZipEnd},
    {"APK", formats::MakeZipEnd},     {"EPUB", formats::MakeZipEnd},
    {"MP3", formats::MakeMp3End},     {"SQLITE", formats::MakeSqliteEnd},
    {"RTF", formats::MakeRtfEnd},     {"TIF", formats::MakeTiffEnd},
    {"TIFF", formats::MakeTiffEnd},   {"CR2", formats::MakeTiffEnd},
    {"ORF", formats::MakeTiffEnd},    {"RW2", formats::MakeTiffEnd},
    {"GZ", formats::MakeGzipEnd},     {"TGZ", formats::MakeGzipEnd},
    {"BZ2", formats::MakeBzip2End},   {"XZ", formats::MakeXzEnd},
    {"ZST", formats::MakeZstdEnd},    {"7Z", formats::MakeSevenZipEnd},
    {"TAR", formats::MakeTarEnd},     {"RAR", formats::MakeRarEnd},
    {"CAB", formats::MakeCabEnd},     {"DOC", formats::MakeOle2End},
    {"XLS", formats::MakeOle2End},    {"PPT", formats::MakeOle2End},
    {"MSG", formats::MakeOle2End},    {"PST", formats::MakePstEnd},
    {"EXE", formats::MakePeEnd},      {"DLL", formats::MakePeEnd},
    {"ELF", formats::MakeElfEnd},     {"PSD", formats::MakePsdEnd},
    {"ICO", formats::MakeIcoEnd},     {"TTF", formats::MakeFontEnd},
    {"OTF", formats::MakeFontEnd},    {"EVTX", formats::MakeEvtxEnd},
    {"EPS", formats::MakeEpsEnd},     {"PS", formats::MakePdfEnd},
    {"RAF", formats::MakeRafEnd},     {"MRW", formats::MakeMrwEnd},
    {"PCX", formats::MakePcxEnd},     {"DEX", formats::MakeDexEnd},
    {"CLASS", formats::MakeClassEnd}, {"LNK", formats::MakeLnkEnd},
    {"CHM", formats::MakeChmEnd},
};

// Sound and video containers.
constexpr TableRow kMediaTable[] = {
    {"MP4", formats::MakeIsoBoxEnd},        {"MOV", formats::MakeIsoBoxEnd},
    {"3GP", formats::MakeIsoBoxEnd},        {"3G2", formats::MakeIsoBoxEnd},
    {"M4A", formats::MakeIsoBoxEnd},        {"M4V", formats::MakeIsoBoxEnd},
    {"F4V", formats::MakeIsoBoxEnd},        {"HEIC", formats::MakeIsoBoxEnd},
    {"JP2", formats::MakeIsoBoxEnd},        {"MKV", formats::MakeMatroskaEnd},
    {"WEBM", formats::MakeMatroskaEnd},     {"OGG", formats::MakeOggEnd},
    {"OGV", formats::MakeOggEnd},           {"FLAC", formats::MakeFlacEnd},
    {"FLV", formats::MakeFlvEnd},           {"ASF", formats::MakeAsfEnd},
    {"WMV", formats::MakeAsfEnd},           {"MPG", formats::MakeProgramStreamEnd},
    {"VOB", formats::MakeProgramStreamEnd}, {"TS", formats::MakeTransportStreamEnd},
    {"M2TS", formats::MakeM2tsEnd},         {"AIF", formats::MakeAiffEnd},
    {"AIFF", formats::MakeAiffEnd},         {"AU", formats::MakeAuEnd},
    {"MID", formats::MakeMidiEnd},          {"MIDI", formats::MakeMidiEnd},
    {"DJVU", formats::MakeDjvuEnd},         {"RM", formats::MakeRmEnd},
    {"MXF", formats::MakeMxfEnd},           {"DV", formats::MakeDvEnd},
    {"SWF", formats::MakeSwfEnd},
};

}  // namespace

// Lists every row's extension in table order, kTable first; the views point into string literals
// and stay valid for the whole program.
std::vector<std::string_view> FormatEndExtensions() {
    std::vector<std::string_view> extensions;
    // The braced pair of spans lets one loop walk both tables without copying their rows.
    for (const auto& rows :
         {std::span<const TableRow>(kTable), std::span<const TableRow>(kMediaTable)}) {
        for (const auto& row : rows) {
            extensions.push_back(row.extension);
        }
    }
    return extensions;
}

// Matching is exact and case-sensitive, so "jpg" finds no row and the caller must pass the
// upper-case form. The first matching row wins, and each call runs that row's factory again, so
// every caller gets its own reader.
std::unique_ptr<FormatEnd> MakeFormatEnd(std::string_view extension) {
    for (const auto& rows :
         {std::span<const TableRow>(kTable), std::span<const TableRow>(kMediaTable)}) {
        for (const auto& row : rows) {
            if (row.extension == extension) {
                return row.make();
            }
        }
    }
    // Any extension found in neither table gives nullptr, which the caller must test before use.
    return nullptr;
}

}  // namespace engine::carving

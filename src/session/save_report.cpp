/*
 * Turns the files a save or a carving run attempted into report rows, then renders those rows as a
 * CSV table and as a DFXML document. MakeReportRow and CarvedReportRow build one ReportRow each;
 * ReportCsv and ReportDfxml render a whole list, and WriteReports hands each rendered text to
 * platform::ReplaceFileContents. Every string bound for XML first passes through XmlSafe. The Xml
 * wrapper records the first libxml2 failure, so a damaged document is dropped rather than written.
 * A failed report adds a line to the result and does not stop the other report.
 */
#include "session/save_report.h"

#include <libxml/xmlwriter.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <span>

#include "disk/sector_reader.h"
#include "platform/whole_files.h"
#include "results/folder_list.h"

namespace engine::session {

namespace {

// The path of `path` below `destination`, or `path` itself when it is not below it.
std::string BelowDestination(std::string_view path, std::string_view destination) {
    // Requiring a "/" right after the prefix keeps "/out2/x" from counting as below "/out"; the
    // size test guarantees that index exists. Example: destination "/out", path "/out/a/b.txt"
    // gives "a/b.txt".
    if (!destination.empty() && path.size() > destination.size() &&
        path.substr(0, destination.size()) == destination && path[destination.size()] == '/') {
        return std::string(path.substr(destination.size() + 1));
    }
    return std::string(path);
}

// The stretches of the source `data` is read from, as byte offsets: a plain file's last run
// ends with its size, compressed data is listed as stored.
std::vector<ReportByteRun> ByteRunsOf(const LocatedFile& data) {
    std::vector<ReportByteRun> runs;
    // Resident data has no runs on the source, so it lists none.
    if (data.resident) {
        return runs;
    }
    // Only uncompressed data is cut to its size; compressed runs keep their stored lengths because
    // those do not add up to the file size.
    const bool clip = data.compressionUnitSectors == 0;
    std::uint64_t left = data.size;
    for (const SectorRun& run : data.runs) {
        // Once the size is covered, later runs are not listed at all.
        if (clip && left == 0) {
            break;
        }
        std::uint64_t length = run.sectorCount * disk::kSectorSize;
        // Example: 100 bytes left and a run of several sectors gives a run of length 100, after
        // which `left` is 0 and the loop stops.
        if (clip && length > left) {
            length = left;
        }
        left -= clip ? length : 0;
        // A sparse run gets offset 0, which ReportByteRun treats as meaning no offset.
        runs.push_back({run.sparse ? 0 : run.startSector * disk::kSectorSize, length, run.sparse});
    }
    return runs;
}

// Runs are joined by spaces as "offset+length", or "sparse+length" for a sparse run. Example:
// "8192+1000 sparse+4096".
std::string RunsText(const std::vector<ReportByteRun>& runs) {
    std::string text;
    for (const ReportByteRun& run : runs) {
        text += text.empty() ? "" : " ";
        text += (run.sparse ? std::string("sparse") : std::to_string(run.offset)) + "+" +
                std::to_string(run.length);
    }
    return text;
}

void AppendCsvField(std::string& out, std::string_view field) {
    // A field is quoted only when it holds a comma, quote, CR or LF, and each quote inside it is
    // doubled. Example: a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

// `text` as XML may carry it: invalid UTF-8 and the control characters XML 1.0 forbids become
// U+FFFD.
std::string XmlSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each sequence is decoded from its lead byte. An invalid byte becomes one U+FFFD and only
    // that single byte is skipped, so decoding resumes at the very next byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            length = 1;
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        }
        // A sequence cut off by the end of the text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Indexed by sequence length, these minimums reject overlong forms. Example: C0 80 decodes
        // to 0, which is below 0x80. Surrogates, U+FFFE, U+FFFF and controls other than tab, LF
        // and CR are rejected too.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kMinimum[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF) &&
                (code >= 0x20 || code == 0x09 || code == 0x0A || code == 0x0D) && code != 0xFFFE &&
                code != 0xFFFF;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // These three bytes are the UTF-8 form of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// These deleters let unique_ptr free the libxml2 objects on every return path of ReportDfxml.
struct WriterDeleter {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct BufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Every libxml2 call below returns a negative number on failure; the first one ends the
// document.
class Xml {
public:
    // The writer is not owned here; ReportDfxml frees it.
    explicit Xml(xmlTextWriter* writer) : m_writer(writer) {}
    bool ok() const { return m_ok; }

    void start(const char* name) { check(xmlTextWriterStartElement(m_writer, X(name))); }
    void end() { check(xmlTextWriterEndElement(m_writer)); }
    void attribute(const char* name, std::string_view value) {
        const std::string safe = XmlSafe(value);
        check(xmlTextWriterWriteAttribute(m_writer, X(name), X(safe.c_str())));
    }
    void element(const char* name, std::string_view value) {
        const std::string safe = XmlSafe(value);
        check(xmlTextWriterWriteElement(m_writer, X(name), X(safe.c_str())));
    }
    void text(std::string_view value) {
        const std::string safe = XmlSafe(value);
        check(xmlTextWriterWriteString(m_writer, X(safe.c_str())));
    }
    // After a failure, later calls still go to libxml2, but ok() stays false for good.
    void check(int result) {
        if (result < 0) {
            m_ok = false;
        }
    }

private:
    xmlTextWriter* m_writer;
    bool m_ok = true;
};

// A row with `deleted` unset writes neither "alloc" nor "unalloc".
void WriteFileObject(Xml& xml, const ReportRow& row) {
    xml.start("fileobject");
    xml.element("filename", row.treePath);
    xml.element("filesize", std::to_string(row.size));
    if (row.deleted) {
        xml.element(*row.deleted ? "unalloc" : "alloc", "1");
    }
    if (!row.modified.empty()) {
        xml.element("mtime", row.modified);
    }
    if (!row.byteRuns.empty()) {
        xml.start("byte_runs");
        // file_offset is the sum of the earlier run lengths. Example: runs of 1000 and 500 bytes
        // get file_offset 0 and 1000. A sparse run carries fill="0" instead of img_offset.
        std::uint64_t fileOffset = 0;
        for (const ReportByteRun& run : row.byteRuns) {
            xml.start("byte_run");
            xml.attribute("file_offset", std::to_string(fileOffset));
            if (run.sparse) {
                xml.attribute("fill", "0");
            } else {
                xml.attribute("img_offset", std::to_string(run.offset));
            }
            xml.attribute("len", std::to_string(run.length));
            xml.end();
            fileOffset += run.length;
        }
        xml.end();
    }
    if (!row.sha256.empty()) {
        xml.start("hashdigest");
        xml.attribute("type", "sha256");
        xml.text(row.sha256);
        xml.end();
    }
    xml.element("recovered_path", row.destPath);
    xml.element("location", row.location);
    if (row.firstSector) {
        xml.element("first_sector", std::to_string(*row.firstSector));
    }
    xml.element("bytes_written", std::to_string(row.written));
    xml.element("recovery_status", row.status);
    xml.element("structure_check", row.check);
    xml.end();
}

}  // namespace

std::string IsoUtcText(const platform::FileTime& time) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm parts{};
    // A time gmtime_r cannot convert gives an empty text, which reports show as an unknown time.
    if (gmtime_r(&seconds, &parts) == nullptr) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

ReportRow MakeReportRow(const FileAttempt& attempt, std::string_view destination) {
    ReportRow row;
    const SavedFileFacts& facts = attempt.facts;
    // The path actually written is preferred when there is one; otherwise the attempted path is
    // used.
    row.destPath = BelowDestination(
        facts.writtenPath.empty() ? attempt.path : std::string_view(facts.writtenPath),
        destination);
    row.treePath = std::string(attempt.treePath);
    row.deleted = attempt.row.deleted;
    row.size = attempt.row.size;
    row.written = facts.written;
    row.sha256 = facts.sha256;
    row.status = facts.status;
    // No structure check is reported when nothing was written.
    row.check = facts.writtenPath.empty() ? std::string() : facts.check.text();
    if (const LocatedFile* data = attempt.data; data != nullptr) {
        row.location = data->location;
        // Size and runs come from the located data only when it was found; otherwise the listed
        // size stays.
        if (data->found) {
            row.size = data->size;
            row.byteRuns = ByteRunsOf(*data);
        }
        // The first sector defaults to the location's sector and is replaced by the sector of the
        // first non-sparse run. Example: a sparse run followed by a run at byte offset 8192 gives
        // 8192 / kSectorSize.
        row.firstSector = data->locationSector;
        for (const ReportByteRun& run : row.byteRuns) {
            if (!run.sparse) {
                row.firstSector = run.offset / disk::kSectorSize;
                break;
            }
        }
        if (data->times.modified) {
            row.modified = IsoUtcText(*data->times.modified);
        }
    }
    return row;
}

// A carved file is a single contiguous run starting at its first sector, and it is not marked as
// deleted or kept.
ReportRow CarvedReportRow(const carving::CarvedFile& file) {
    ReportRow row;
    row.destPath = file.relativePath;
    row.treePath = carving::PassName(file.pass) + "/" + file.name;
    row.location = "sector " + std::to_string(file.firstSector);
    row.firstSector = file.firstSector;
    row.byteRuns.push_back({file.firstSector * disk::kSectorSize, file.bytes, false});
    row.size = file.bytes;
    row.sha256 = file.sha256;
    // `written` and `check` are filled only when the write did not fail.
    if (!file.writeError.empty()) {
        row.status = "not written: " + file.writeError;
    } else {
        row.written = file.bytes;
        row.check = file.check.text();
        row.status = file.unreadableSectors > 0
                         ? "incomplete: " + std::to_string(file.unreadableSectors) +
                               " unreadable sectors from " +
                               std::to_string(file.firstUnreadableSector)
                         : "complete";
    }
    return row;
}

std::string ReportCsv(const std::vector<ReportRow>& rows) {
    // The twelve header columns follow the order of `fields` below; an unknown `deleted` is an
    // empty field.
    std::string out =
        "dest_path,tree_path,deleted,location,first_sector,byte_runs,size,written,sha256,"
        "modified,status,check\r\n";
    for (const ReportRow& row : rows) {
        const std::string fields[] = {
            row.destPath,
            row.treePath,
            row.deleted ? (*row.deleted ? "yes" : "no") : "",
            row.location,
            row.firstSector ? std::to_string(*row.firstSector) : "",
            RunsText(row.byteRuns),
            std::to_string(row.size),
            std::to_string(row.written),
            row.sha256,
            row.modified,
            row.status,
            row.check,
        };
        bool first = true;
        for (const std::string& field : fields) {
            out += first ? "" : ",";
            first = false;
            AppendCsvField(out, field);
        }
        out += "\r\n";
    }
    return out;
}

std::string ReportDfxml(const std::vector<ReportRow>& rows, std::string_view imageFilename,
                        std::string& why) {
    // The buffer is declared before the writer, so the writer is destroyed first and never
    // outlives the buffer it writes into.
    const std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    if (!buffer) {
        why = "the XML writer could not be created";
        return {};
    }
    const std::unique_ptr<xmlTextWriter, WriterDeleter> writer(
        xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) {
        why = "the XML writer could not be created";
        return {};
    }
    xmlTextWriterSetIndent(writer.get(), 1);
    Xml xml(writer.get());
    // A null version lets libxml2 write its default XML declaration, with UTF-8 as the encoding.
    xml.check(xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr));
    xml.start("dfxml");
    xml.attribute("version", "1.0");
    xml.start("creator");
    xml.element("program", "velantrix");
    xml.end();
    xml.start("source");
    xml.element("image_filename", imageFilename);
    xml.end();
    for (const ReportRow& row : rows) {
        WriteFileObject(xml, row);
    }
    // This closes the dfxml element; creator and source were already closed.
    xml.end();
    // Ending the document closes anything still open and flushes the writer, so the buffer is only
    // read after this call.
    xml.check(xmlTextWriterEndDocument(writer.get()));
    // A document with any failed call is dropped whole rather than returned in part.
    if (!xml.ok()) {
        why = "the XML writer failed";
        return {};
    }
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

// Each report is rendered and written on its own, so a failed CSV still lets the DFXML go out.
std::vector<std::string> WriteReports(const ReportTargets& targets,
                                      const std::vector<ReportRow>& rows,
                                      std::string_view imageFilename) {
    std::vector<std::string> problems;
    const auto put = [&](const std::string& path, const std::string& text) {
        std::string why;
        if (!platform::ReplaceFileContents(path, std::as_bytes(std::span(text)), why)) {
            problems.push_back("the report " + path + " could not be written: " + why);
        }
    };
    if (!targets.csvPath.empty()) {
        put(targets.csvPath, ReportCsv(rows));
    }
    if (!targets.dfxmlPath.empty()) {
        std::string why;
        const std::string xml = ReportDfxml(rows, imageFilename, why);
        // An empty result means ReportDfxml failed, because a finished document always holds at
        // least its root element; `why` is reported instead of writing the file.
        if (xml.empty()) {
            problems.push_back("the report " + targets.dfxmlPath + " could not be written: " + why);
        } else {
            put(targets.dfxmlPath, xml);
        }
    }
    return problems;
}

}  // namespace engine::session

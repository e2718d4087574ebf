#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carving/carve_pass.h"
#include "session/file_saver.h"

namespace engine::session {

// One stretch of the source a file's bytes were read from: a byte offset into the image and a
// length. A sparse stretch reads as zeros and has no offset.
struct ReportByteRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool sparse = false;
};

// One file a save or a carving run attempted, as the reports show it.
struct ReportRow {
    std::string destPath;         // below the destination, "/"-separated
    std::string treePath;         // as listed ("Root/a/b.txt"), or the carved name and pass
    std::optional<bool> deleted;  // unknown for carved files
    std::string location;         // "MFT record N at sector S", "cluster C at sector S" ...
    std::optional<std::uint64_t> firstSector;
    std::vector<ReportByteRun> byteRuns;
    std::uint64_t size = 0;  // expected
    std::uint64_t written = 0;
    std::string sha256;
    std::string modified;  // ISO 8601, UTC; empty when unknown
    std::string status;
    std::string check;
};

// The row for a file a save attempted; `destination` is the folder the save writes below.
ReportRow MakeReportRow(const FileAttempt& attempt, std::string_view destination);

// The row for a carved file: one run of bytes from its first sector.
ReportRow CarvedReportRow(const carving::CarvedFile& file);

// "2024-05-01T12:30:00Z"; fractions of a second are dropped.
std::string IsoUtcText(const platform::FileTime& time);

// The CSV report (RFC 4180: CRLF line ends, fields quoted where they hold a comma, quote or
// line end, UTF-8), its header row first.
std::string ReportCsv(const std::vector<ReportRow>& rows);

// The DFXML report of `rows`, read from `imageFilename`. Empty with `why` when the XML writer
// fails.
std::string ReportDfxml(const std::vector<ReportRow>& rows, std::string_view imageFilename,
                        std::string& why);

// Where reports go once the work is done: each file named is written to a temporary name
// beside it and renamed into place complete.
struct ReportTargets {
    std::string csvPath;    // empty: none
    std::string dfxmlPath;  // empty: none
    bool any() const { return !csvPath.empty() || !dfxmlPath.empty(); }
};

// Writes the reports named; one line per report that could not be written, naming it.
std::vector<std::string> WriteReports(const ReportTargets& targets,
                                      const std::vector<ReportRow>& rows,
                                      std::string_view imageFilename);

// A save observer that collects the report's rows and passes every call on to `next`.
class ReportingSaveObserver final : public SaveObserver {
public:
    ReportingSaveObserver(std::string destination, SaveObserver* next)
        : m_destination(std::move(destination)), m_next(next) {}

    void fileStarted(std::string_view name, std::string_view path, std::uint64_t size) override {
        if (m_next != nullptr) {
            m_next->fileStarted(name, path, size);
        }
    }
    void fileProgress(std::uint64_t done, std::uint64_t total) override {
        if (m_next != nullptr) {
            m_next->fileProgress(done, total);
        }
    }
    void gathering(bool on) override {
        if (m_next != nullptr) {
            m_next->gathering(on);
        }
    }
    void counts(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t foldersDone,
                std::uint64_t foldersTotal) override {
        if (m_next != nullptr) {
            m_next->counts(filesDone, filesTotal, foldersDone, foldersTotal);
        }
    }
    void fileAttempted(const FileAttempt& attempt) override {
        m_rows.push_back(MakeReportRow(attempt, m_destination));
        if (m_next != nullptr) {
            m_next->fileAttempted(attempt);
        }
    }

    const std::vector<ReportRow>& rows() const { return m_rows; }
    std::vector<ReportRow> takeRows() { return std::move(m_rows); }

private:
    std::string m_destination;
    SaveObserver* m_next;
    std::vector<ReportRow> m_rows;
};

}  // namespace engine::session

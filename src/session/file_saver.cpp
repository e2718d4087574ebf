/*
 * Saves recovered files below one destination folder. FromNtfs turns NTFS file data into a
 * LocatedFile, and FileSaver::save settles any name collision, creates the file through the
 * OutputTree and hands the bytes to the nested Writer. Writer walks the file's sector runs in
 * pieces, reading through the saver's source, and writes zeros for holes, for bytes past the
 * initialised size and for unreadable sectors; it decompresses LZNT1 units and hashes and checks
 * every byte it writes. Between pieces it polls the shared SaveControl flags. setDestination must
 * succeed before any save or makeFolder can; until then below refuses every path with
 * m_destinationProblem, and results build up in m_summary across calls and in m_last per file.
 */
#include "session/file_saver.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "ntfs/file_data.h"
#include "ntfs/lznt1.h"
#include "platform/output_files.h"
#include "platform/read_only_file.h"
#include "session/save_names.h"

namespace engine::session {
namespace {

constexpr std::uint64_t kSector = disk::kSectorSize;
// Sectors read and written per piece: large enough to keep a disk streaming, small enough that
// Stop and Skip answer at once. Stop and Skip are polled between pieces.
constexpr std::uint64_t kPieceSectors = 128;
// A free collision name is found long before this; past it the folder is being played with.
constexpr std::uint64_t kMaxRenameNumber = 1'000'000;

// ENOSPC and EDQUOT both count as a full destination, which ends the whole operation through
// destinationFull instead of failing only one file.
bool IsFull(int errnum) {
    return errnum == ENOSPC || errnum == EDQUOT;
}

// The name of the temporary file an overwrite writes first, beside `relative`.
std::string TempBeside(const std::string& relative, std::uint64_t number) {
    // The folder part is kept with its slash, so "a/b.txt" with number 3 gives a name in "a/"
    // ending "-3.tmp"; a path without a slash gives the temporary name at the destination's top
    // level.
    const std::size_t slash = relative.rfind('/');
    return (slash == std::string::npos ? std::string() : relative.substr(0, slash + 1)) +
           ".velantrix-save-" + std::to_string(number) + ".tmp";
}

}  // namespace

// Strings and byte vectors are moved out of `data`, and runs are copied field by field. Times are
// converted only when `data.times` holds a value, and location and locationSector keep their
// defaults.
LocatedFile FromNtfs(ntfs::FileData&& data) {
    LocatedFile out;
    out.found = data.found;
    out.whyNotFound = std::move(data.whyNotFound);
    out.resident = data.resident;
    out.residentBytes = std::move(data.residentBytes);
    out.runs.reserve(data.runs.size());
    for (const auto& run : data.runs) {
        out.runs.push_back({run.startSector, run.lengthSectors, run.sparse});
    }
    out.size = data.size;
    out.initializedSize = data.initializedSize;
    out.compressionUnitSectors = data.compressionUnitSectors;
    out.incomplete = std::move(data.incomplete);
    if (data.times) {
        out.times = FromFileTimes(data.times->modified, data.times->accessed);
    }
    out.encrypted = data.encrypted;
    // An earlier incomplete reason wins over the encryption note, so only one reason is stored.
    if (data.encrypted && out.incomplete.empty()) {
        out.incomplete = "it is encrypted: its bytes are written as stored, still encrypted";
    }
    return out;
}

// The index of each text is what ask switches on: 0 Overwrite, 1 Rename, 2 Skip, 3 Cancel, 4 to 6
// the "all" answers.
const std::vector<std::string>& PrompterCollisionDialog::buttons() {
    static const std::vector<std::string> kButtons = {
        "Overwrite", "Rename", "Skip", "Cancel", "Overwrite all", "Rename all", "Skip all"};
    return kButtons;
}

CollisionReply PrompterCollisionDialog::ask(const std::string& existingPath,
                                            const std::string& proposedPath) {
    const std::string text =
        "File Name            : " + existingPath + "\nNew File Name    : " + proposedPath;
    CollisionReply reply;
    // This dialog offers no way to edit the name, so a Rename always uses the proposal.
    reply.renamedPath = proposedPath;
    switch (m_prompter.ask(text, buttons())) {
        case 0:
            reply.answer = CollisionAnswer::Overwrite;
            break;
        case 1:
            reply.answer = CollisionAnswer::Rename;
            break;
        case 2:
            reply.answer = CollisionAnswer::Skip;
            break;
        case 4:
            reply.answer = CollisionAnswer::OverwriteAll;
            break;
        case 5:
            reply.answer = CollisionAnswer::RenameAll;
            break;
        case 6:
            reply.answer = CollisionAnswer::SkipAll;
            break;
        // Index 3 ("Cancel") and any index not listed end up here: later collisions are skipped
        // and the operation stops.
        default:
            reply.answer = CollisionAnswer::SkipAll;
            reply.cancel = true;
    }
    return reply;
}

// Writes one file's data piece by piece, reading through the operation's source.
class FileSaver::Writer {
public:
    // The references are held, not copied, so saver, data and file must outlive the Writer; save
    // keeps all of them for as long as its local writer lives.
    Writer(FileSaver& saver, const LocatedFile& data, platform::NewFile& file,
           std::string_view name)
        : m_saver(saver), m_data(data), m_file(file), m_check(name) {}

    // Done means every byte was put. Any other value ends the run at the first piece that did not
    // return Done.
    enum class End { Done, Skipped, Stopped, WriteFailed };

    // Resident bytes go out in a single put, while nonresident data is decompressed when a
    // compression unit size is set and read as plain sectors otherwise.
    End run() {
        if (m_data.resident) {
            return put(m_data.residentBytes);
        }
        if (m_data.compressionUnitSectors != 0) {
            return compressed();
        }
        return plain();
    }

    int writeError() const { return m_writeError; }
    std::uint64_t written() const { return m_written; }
    std::uint64_t badSectors() const { return m_badSectors; }
    std::uint64_t firstBadSector() const { return m_firstBadSector; }
    // save calls this once, after run has ended.
    std::string sha256() { return m_hash.finishHex(); }
    carving::StructureCheck check() { return m_check.finish(m_written); }
    // Why the bytes written are not all the file's: unreadable sectors, damaged units.
    std::string readProblem() const {
        std::string text;
        if (m_badSectors > 0) {
            text = std::to_string(m_badSectors) +
                   " sectors could not be read and are written as zeros, the first at sector " +
                   std::to_string(m_firstBadSector) + ": " + m_firstReadError;
        }
        if (!m_damage.empty()) {
            text += (text.empty() ? "" : "; ") + m_damage;
        }
        return text;
    }

private:
    // Plain runs hold the file's bytes as they are, read in pieces of kPieceSectors sectors.
    End plain() {
        // Rounds up: a size of one and a half sectors gives 2 sectors.
        const std::uint64_t sectors = (m_data.size + kSector - 1) / kSector;
        std::vector<std::byte> buffer(kPieceSectors * kSector);
        for (std::uint64_t at = 0; at < sectors;) {
            const std::uint64_t count = std::min(kPieceSectors, sectors - at);
            const auto piece = std::span(buffer).first(count * kSector);
            readVirtual(at, piece);
            // Cuts the last piece to the file's size, so the slack in its last sector is never
            // written; `at * kSector` is below size because `at < sectors`.
            const std::uint64_t bytes =
                std::min<std::uint64_t>(piece.size(), m_data.size - at * kSector);
            if (const End end = put(piece.first(bytes)); end != End::Done) {
                return end;
            }
            at += count;
        }
        return End::Done;
    }

    // Each unit is rebuilt into `unit` and then written. `stored` holds the raw clusters of a unit
    // that is only partly present.
    End compressed() {
        const std::uint64_t unitSectors = m_data.compressionUnitSectors;
        const std::uint64_t units =
            (m_data.size + unitSectors * kSector - 1) / (unitSectors * kSector);
        std::vector<std::byte> stored(unitSectors * kSector);
        std::vector<std::byte> unit(unitSectors * kSector);
        for (std::uint64_t u = 0; u < units; ++u) {
            const std::uint64_t first = u * unitSectors;
            // A unit whose clusters are all there is stored as it is; one with none is zeros;
            // otherwise its clusters (before a hole, or before the runs end in the last unit)
            // hold LZNT1 chunks.
            const std::uint64_t present = presentSectors(first, unitSectors);
            if (present == unitSectors) {
                readVirtual(first, unit);
            } else if (present == 0) {
                std::fill(unit.begin(), unit.end(), std::byte{0});
            } else {
                // The initialised size counts decompressed bytes, not these.
                const auto in = std::span(stored).first(present * kSector);
                // Passing false stops readVirtual from zeroing these stored bytes against the
                // initialised size.
                readVirtual(first, in, false);
                // Only the first damaged unit is described; later units are still decompressed and
                // written.
                if (!ntfs::DecompressLznt1(in, unit) && m_damage.empty()) {
                    m_damage = "the compressed data at byte " + std::to_string(first * kSector) +
                               " is damaged; the rest of its compression unit is zeros";
                }
            }
            // Applies to every unit, whichever branch built it, because the initialised size
            // counts decompressed bytes.
            zeroPastInitialized(first * kSector, unit);
            const std::uint64_t bytes =
                std::min<std::uint64_t>(unit.size(), m_data.size - first * kSector);
            if (const End end = put(std::span(unit).first(bytes)); end != End::Done) {
                return end;
            }
        }
        return End::Done;
    }

    // Sectors from `first` on, up to `count`, that have clusters (before a hole or the end of
    // the runs).
    std::uint64_t presentSectors(std::uint64_t first, std::uint64_t count) {
        std::uint64_t present = 0;
        while (present < count) {
            const auto [run, offset] = locate(first + present);
            if (run == nullptr || run->sparse) {
                break;
            }
            // Capped at `count` even when the run goes on past the unit.
            present += std::min(count - present, run->sectorCount - offset);
        }
        return present;
    }

    // The run holding virtual sector `sector` and the offset in it; nullptr past the runs.
    std::pair<const SectorRun*, std::uint64_t> locate(std::uint64_t sector) {
        // Pieces move forward, so the search starts from the run found last.
        if (sector < m_runStart) {
            m_runIndex = 0;
            m_runStart = 0;
        }
        while (m_runIndex < m_data.runs.size()) {
            const SectorRun& run = m_data.runs[m_runIndex];
            // Cannot wrap: the reset above keeps `sector` at or past m_runStart.
            if (sector - m_runStart < run.sectorCount) {
                return {&run, sector - m_runStart};
            }
            m_runStart += run.sectorCount;
            ++m_runIndex;
        }
        return {nullptr, 0};
    }

    // Fills `buffer` with the file's sectors from virtual sector `first`: holes, sectors past
    // the runs and (for `fileBytes`, not stored compressed bytes) bytes past the initialised
    // size as zeros, unreadable sectors as zeros that are counted.
    void readVirtual(std::uint64_t first, std::span<std::byte> buffer, bool fileBytes = true) {
        // Zeroing first means every early break below leaves zeros in the rest of the buffer.
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        const std::uint64_t sectors = buffer.size() / kSector;
        std::uint64_t done = 0;
        while (done < sectors) {
            const std::uint64_t byteAt = (first + done) * kSector;
            // Only whole sectors at or past the initialised size stop the reads; a sector cut
            // through by it is trimmed by zeroPastInitialized at the end.
            if (fileBytes && byteAt >= m_data.initializedSize) {
                break;  // never written on the source: zeros, not whatever the clusters hold
            }
            const auto [run, offset] = locate(first + done);
            if (run == nullptr) {
                break;  // the runs end early; the file is already known to be incomplete
            }
            const std::uint64_t count = std::min(sectors - done, run->sectorCount - offset);
            // Sparse runs are only stepped over, which leaves their zeros in place.
            if (!run->sparse) {
                readSectors(run->startSector + offset,
                            buffer.subspan(done * kSector, count * kSector));
            }
            done += count;
        }
        if (fileBytes) {
            zeroPastInitialized(first * kSector, buffer);
        }
    }

    void zeroPastInitialized(std::uint64_t byteAt, std::span<std::byte> buffer) const {
        // With initializedSize 1000, byteAt 512 and a 1024-byte buffer, keep is 488 and bytes 488
        // onwards become zeros. A buffer wholly past the size gets keep 0.
        if (byteAt + buffer.size() > m_data.initializedSize) {
            const std::uint64_t keep =
                m_data.initializedSize > byteAt ? m_data.initializedSize - byteAt : 0;
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(keep), buffer.end(),
                      std::byte{0});
        }
    }

    // Reads the whole span first. Only when that fails is each sector read on its own, so a single
    // bad sector costs one retry pass over the piece, not one for each sector read.
    void readSectors(std::uint64_t sector, std::span<std::byte> buffer) {
        if (m_saver.m_source.read(sector, buffer)) {
            return;
        }
        // Find the sectors that fail, so that only they become zeros.
        for (std::uint64_t i = 0; i < buffer.size() / kSector; ++i) {
            disk::ReadError error;
            if (!m_saver.m_source.read(sector + i, buffer.subspan(i * kSector, kSector), &error)) {
                // The post-increment is 0 only for the first failure, so the first bad sector and
                // its message are kept and later ones are only counted.
                if (m_badSectors++ == 0) {
                    m_firstBadSector = sector + i;
                    m_firstReadError = error.message;
                }
            }
        }
    }

    // Stop is tested before skip, so a stop wins when both are set. Both are tested before the
    // first piece is written too.
    End put(std::span<const std::byte> bytes) {
        if (m_saver.m_control.stop.load()) {
            return End::Stopped;
        }
        if (m_saver.m_control.skip.load()) {
            return End::Skipped;
        }
        // An empty span, such as an empty resident file, writes nothing but still updates the
        // hash, the check and the progress.
        if (!bytes.empty() && !m_file.write(bytes, m_writeError)) {
            return End::WriteFailed;
        }
        m_hash.update(bytes);
        m_check.feed(bytes);
        m_written += bytes.size();
        if (m_saver.m_observer != nullptr) {
            m_saver.m_observer->fileProgress(m_written, m_data.size);
        }
        return End::Done;
    }

    FileSaver& m_saver;
    const LocatedFile& m_data;
    platform::NewFile& m_file;
    // Cursor for locate: the index of the run found last.
    std::size_t m_runIndex = 0;
    // The virtual sector at which run m_runIndex begins.
    std::uint64_t m_runStart = 0;
    std::uint64_t m_written = 0;
    int m_writeError = 0;
    std::uint64_t m_badSectors = 0;
    std::uint64_t m_firstBadSector = 0;
    std::string m_firstReadError;
    std::string m_damage;
    carving::Sha256Stream m_hash;
    carving::FileStructureCheck m_check;
};

// The source, prompter and control are held by reference and must outlive the saver; the dialog
// and the observer may be null.
FileSaver::FileSaver(disk::SectorReader& source, Prompter& prompter, SaveControl& control,
                     CollisionDialog* dialog, SaveObserver* observer)
    : m_source(source),
      m_prompter(prompter),
      m_control(control),
      m_dialog(dialog),
      m_observer(observer) {}

FileSaver::~FileSaver() = default;

bool FileSaver::setDestination(const std::string& folder) {
    // Asking again for the folder already open keeps that tree and its problem text.
    if (m_destination && m_destination->path() == folder) {
        return true;
    }
    int errnum = 0;
    m_destination = platform::OutputTree::open(folder, errnum);
    m_destinationProblem.clear();
    // A failed open leaves m_destination null, so below refuses every later path with this
    // message.
    if (!m_destination) {
        m_destinationProblem = "the destination folder " + folder +
                               " cannot be opened: " + platform::ErrorText(errnum);
    }
    return m_destination != nullptr;
}

bool FileSaver::below(const std::string& path, std::string& relative, std::string& why) const {
    if (!m_destination) {
        why = m_destinationProblem;
        return false;
    }
    const std::string& root = m_destination->path();
    relative.clear();
    // With root "/d": "/dx/a" fails the slash test, and "/d/" fails the length test.
    bool inside = path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
                  path[root.size()] == '/';
    // "a//b" is "a/b"; a "." or ".." name would climb out of (or stay at) the folder above
    // though the path begins with the destination.
    for (std::size_t at = root.size() + 1; inside && at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view name = std::string_view(path).substr(at, slash - at);
        if (name == "." || name == "..") {
            inside = false;
        } else if (!name.empty()) {
            relative += (relative.empty() ? "" : "/") + std::string(name);
        }
        at = slash + 1;
    }
    if (!inside || relative.empty()) {
        why = "it lies outside the destination folder " + root;
        return false;
    }
    return true;
}

bool FileSaver::exists(const std::string& path) {
    std::string relative;
    std::string why;
    return below(path, relative, why) && m_destination->exists(relative);
}

// The message is shown once per operation. The stop flag makes every later save refuse its file.
void FileSaver::destinationFull() {
    if (!m_summary.destinationFull) {
        m_prompter.inform(kDestinationFullText);
    }
    m_summary.destinationFull = true;
    m_summary.stopped = true;
    m_control.stop = true;
}

void FileSaver::notWritten(std::string_view name, const std::string& path, std::string reason) {
    // Clears the facts of any earlier file, so the report shows only this status.
    m_last = {};
    m_last.status = "not written: " + reason;
    m_summary.problems.push_back({std::string(name), path, std::move(reason), false});
}

bool FileSaver::makeFolder(std::string_view name, const std::string& path) {
    std::string relative;
    std::string why;
    if (!below(path, relative, why)) {
        notWritten(name, path, "the folder cannot be created: " + why);
        return false;
    }
    int errnum = 0;
    bool created = false;
    if (m_destination->makeFolder(relative, created, errnum)) {
        // `created` is false for a folder that was already there, which is then not counted.
        m_summary.foldersCreated += created ? 1 : 0;
        return true;
    }
    if (IsFull(errnum)) {
        destinationFull();
    }
    notWritten(name, path, "the folder cannot be created: " + m_destination->errorText(errnum));
    return false;
}

void FileSaver::setFolderTimes(std::string_view name, const std::string& path,
                               const SourceTimes& times) {
    if (!m_restoreTimes) {
        return;
    }
    std::string relative;
    std::string why;
    // A problem known from the source is recorded even when there are no times to set; a failure
    // to set them replaces it.
    std::string problem = times.problem;
    int errnum = 0;
    if (times.any()) {
        if (!below(path, relative, why)) {
            problem = "its times could not be set: " + why;
        } else if (!m_destination->setFolderTimes(relative, times.accessed, times.modified,
                                                  errnum)) {
            problem = "its times could not be set: " + m_destination->errorText(errnum);
        }
    }
    if (!problem.empty()) {
        m_summary.timeProblems.push_back({std::string(name), path, std::move(problem), false});
    }
}

FileSaver::Settled FileSaver::settleCollision(std::string& path) {
    // Tries CollisionName(path, n) for n from 0 upwards, and an empty result once kMaxRenameNumber
    // names are taken turns into a Skip.
    const auto freeName = [&]() -> std::string {
        for (std::uint64_t n = 0; n < kMaxRenameNumber; ++n) {
            std::string candidate = CollisionName(path, n);
            if (!exists(candidate)) {
                return candidate;
            }
        }
        return {};
    };
    // Only the three standing "all" answers settle without asking. Overwrite, Skip and Rename
    // (including the initial Overwrite) ask for every collision.
    switch (m_answer) {
        case CollisionAnswer::SkipAll:
            return Settled::Skip;
        case CollisionAnswer::OverwriteAll:
            return Settled::Overwrite;
        case CollisionAnswer::RenameAll: {
            path = freeName();
            return path.empty() ? Settled::Skip : Settled::Write;
        }
        default:
            break;
    }
    // The proposal is computed before asking, so the dialog can show it.
    const std::string proposed = freeName();
    CollisionReply reply;
    if (m_dialog != nullptr) {
        reply = m_dialog->ask(path, proposed);
    } else {
        reply.answer = CollisionAnswer::Rename;  // nobody to ask: never overwrite
        reply.renamedPath = proposed;
    }
    // Stored even on cancel, when it is SkipAll, so any further collision is skipped without
    // asking.
    m_answer = reply.answer;
    if (reply.cancel) {
        m_summary.stopped = true;
        m_control.stop = true;
        return Settled::Skip;
    }
    switch (reply.answer) {
        case CollisionAnswer::Overwrite:
        case CollisionAnswer::OverwriteAll:
            return Settled::Overwrite;
        case CollisionAnswer::Rename:
        case CollisionAnswer::RenameAll: {
            // Rename takes the dialog's path, which may differ from the proposal; RenameAll always
            // takes the proposal.
            path = reply.answer == CollisionAnswer::Rename ? reply.renamedPath : proposed;
            return path.empty() ? Settled::Skip : Settled::Write;
        }
        default:
            return Settled::Skip;
    }
}

SaveOutcome FileSaver::save(std::string_view name, const std::string& requestedPath,
                            const LocatedFile& data, bool checkCollision,
                            std::string* writtenPath) {
    m_last = {};
    // Every return clears skip, so a Skip request abandons only the file in progress.
    const auto done = [&](SaveOutcome outcome) {
        m_control.skip = false;
        return outcome;
    };
    if (stopped()) {
        notWritten(name, requestedPath, "saving was stopped before this file");
        return done(SaveOutcome::NotWritten);
    }
    if (!data.found) {
        notWritten(name, requestedPath, "its data cannot be found: " + data.whyNotFound);
        return done(SaveOutcome::NotWritten);
    }
    std::string path = requestedPath;
    Settled settled = Settled::Write;
    // Without checkCollision, no existence check is made and an existing name makes createFile
    // fail.
    if (checkCollision && exists(path)) {
        settled = settleCollision(path);
        if (settled == Settled::Skip) {
            ++m_summary.filesSkipped;
            notWritten(name, requestedPath,
                       stopped() ? "a file of this name exists; saving was cancelled"
                                 : "a file of this name exists and was kept");
            return done(SaveOutcome::Skipped);
        }
    }
    std::string relative;
    std::string why;
    // Checked after settling, because a rename may have changed `path`.
    if (!below(path, relative, why)) {
        notWritten(name, path, "cannot be created: " + why);
        return done(SaveOutcome::NotWritten);
    }
    if (m_observer != nullptr) {
        m_observer->fileStarted(name, path, data.size);
    }

    // An overwrite goes to a new file beside the old one first: the old file stays whole until
    // the new one is, and the new one is never written through a link planted at that name.
    std::string target = relative;
    // The counter is never reused within one saver, so temporary names do not repeat.
    if (settled == Settled::Overwrite) {
        target = TempBeside(relative, ++m_tempCounter);
    }
    int errnum = 0;
    platform::NewFile file = m_destination->createFile(target, errnum);
    // A leftover temporary file of that name is stepped past with the next number, up to 1000
    // tries; this happens only for overwrites, since a new file that already exists is a real
    // failure.
    for (int tries = 0;
         !file.isOpen() && errnum == EEXIST && settled == Settled::Overwrite && tries < 1000;
         ++tries) {
        target = TempBeside(relative, ++m_tempCounter);
        file = m_destination->createFile(target, errnum);
    }
    if (!file.isOpen()) {
        if (IsFull(errnum)) {
            destinationFull();
            notWritten(name, path, "the destination is full");
        } else {
            notWritten(name, path, "cannot be created: " + m_destination->errorText(errnum));
        }
        return done(SaveOutcome::NotWritten);
    }

    Writer writer(*this, data, file, name);
    const Writer::End end = writer.run();
    // Times go on last: writing after them would move the modification time again.
    std::string timeProblem;
    // A known time problem is carried over even when there are no times to set.
    if (end == Writer::End::Done && m_restoreTimes) {
        timeProblem = data.times.problem;
        int timeError = 0;
        if (data.times.any() &&
            !file.setTimes(data.times.accessed, data.times.modified, timeError)) {
            timeProblem = "its times could not be set: " + platform::ErrorText(timeError);
        }
    }
    int closeError = 0;
    // Closed before any removal or replacement, and a failed close counts as a write failure.
    const bool closed = file.close(closeError);
    const auto removePartial = [&] {
        int ignored = 0;
        m_destination->removeFile(target, ignored);
    };
    // Removes the file just written: for an overwrite that is the temporary file, so the existing
    // file stays as it was.
    if (end == Writer::End::WriteFailed || !closed) {
        removePartial();
        const int error = end == Writer::End::WriteFailed ? writer.writeError() : closeError;
        if (IsFull(error)) {
            destinationFull();
            notWritten(name, path, "the destination is full");
        } else {
            notWritten(name, path, "writing failed: " + platform::ErrorText(error));
        }
        return done(SaveOutcome::NotWritten);
    }
    // A skipped or stopped file leaves nothing behind, even though its bytes were partly written.
    if (end == Writer::End::Skipped || end == Writer::End::Stopped) {
        removePartial();
        if (end == Writer::End::Skipped) {
            ++m_summary.filesSkipped;
        } else {
            m_summary.stopped = true;
        }
        notWritten(name, path,
                   end == Writer::End::Skipped ? "skipped while it was being written"
                                               : "saving was stopped while it was being written");
        return done(end == Writer::End::Skipped ? SaveOutcome::Skipped : SaveOutcome::NotWritten);
    }
    // The old file is replaced only now, once the new one is whole and closed.
    if (settled == Settled::Overwrite && !m_destination->replaceFile(target, relative, errnum)) {
        removePartial();
        notWritten(name, path,
                   "cannot replace the existing file: " + m_destination->errorText(errnum));
        return done(SaveOutcome::NotWritten);
    }

    // Incomplete files are counted as written, with their bytes.
    ++m_summary.filesWritten;
    m_summary.bytesWritten += writer.written();
    if (!timeProblem.empty()) {
        m_summary.timeProblems.push_back({std::string(name), path, std::move(timeProblem), false});
    }
    if (writtenPath != nullptr) {
        *writtenPath = path;
    }
    m_last.writtenPath = path;
    m_last.written = writer.written();
    m_last.sha256 = writer.sha256();
    m_last.check = writer.check();
    m_last.unreadableSectors = writer.badSectors();
    m_last.firstUnreadableSector = writer.firstBadSector();
    // Unreadable sectors come first in the status, then encryption, then any other reason the file
    // is not whole.
    if (writer.badSectors() > 0) {
        m_last.status = "incomplete: " + std::to_string(writer.badSectors()) +
                        " unreadable sectors from " + std::to_string(writer.firstBadSector());
    } else if (data.encrypted) {
        m_last.status = "encrypted";
    } else if (!data.incomplete.empty() || !writer.readProblem().empty()) {
        m_last.status =
            "incomplete: " + (data.incomplete.empty() ? writer.readProblem() : data.incomplete);
    } else {
        m_last.status = "complete";
    }
    // Joins the reasons known before writing with those met while reading. An encrypted file from
    // FromNtfs always has an incomplete reason, so it ends here as Incomplete.
    std::string problem = data.incomplete;
    if (const std::string read = writer.readProblem(); !read.empty()) {
        problem += (problem.empty() ? "" : "; ") + read;
    }
    if (!problem.empty()) {
        m_summary.problems.push_back({std::string(name), path, "incomplete: " + problem, true});
        return done(SaveOutcome::Incomplete);
    }
    return done(SaveOutcome::Written);
}

}  // namespace engine::session

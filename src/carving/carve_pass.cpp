#include "carving/carve_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/progress_throttle.h"
#include "carving/chunk_reader.h"
#include "carving/format_end.h"
#include "platform/output_files.h"
#include "platform/read_only_file.h"

namespace engine::carving {
namespace {

// SHA-256 of the first `length` bytes of the file at `path`; empty, with the reason in `why`,
// when it cannot be read back.
std::string HashFileStart(const std::string& path, std::uint64_t length, std::string& why) {
    int errnum = 0;
    const platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, errnum);
    if (!file.isOpen()) {
        why = "cannot read back " + path + " to hash it: " + platform::ErrorText(errnum);
        return {};
    }
    Sha256Stream hash;
    std::vector<std::byte> buffer(kCarveChunkBytes);
    for (std::uint64_t at = 0; at < length;) {
        const auto piece = std::span(buffer).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at)));
        const platform::ReadOutcome read = file.readAt(at, piece);
        if (read.bytesRead != piece.size()) {
            why = "cannot read back " + path + " to hash it at byte " +
                  std::to_string(at + read.bytesRead) + ": " +
                  (read.errnum != 0 ? platform::ErrorText(read.errnum) : "it ends there");
            return {};
        }
        hash.update(piece);
        at += piece.size();
    }
    return hash.finishHex();
}

constexpr std::size_t kWriteBuffer = 1u << 20;
// A read failure with fewer sectors than this left in the range is not worth a question.
constexpr std::uint64_t kPromptSectors = 262144;
constexpr std::size_t kMaxBadRunMessages = 20;

// The highest number of a file named prefix + digits + "." + anything among `names`.
std::uint64_t HighestNumber(const std::vector<std::string>& names, const std::string& prefix) {
    std::uint64_t highest = 0;
    for (const auto& name : names) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::uint64_t value = 0;
        std::size_t i = prefix.size();
        bool digits = false;
        for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < prefix.size() + 19; ++i) {
            value = value * 10 + static_cast<std::uint64_t>(name[i] - '0');
            digits = true;
        }
        if (digits && i < name.size() && name[i] == '.') {
            highest = std::max(highest, value);
        }
    }
    return highest;
}

// The bytes at hand from `off`: the rest of the chunk and the look-ahead sector.
std::span<const std::byte> HeadAt(const Chunk& chunk, std::size_t off) {
    const std::size_t end = std::min(chunk.bytes.size(), chunk.validBytes + chunk.lookaheadBytes);
    return off < end ? std::span(chunk.bytes).subspan(off, end - off)
                     : std::span<const std::byte>();
}

// Calls `found(index)` for each definition of `set` whose header stands in the sector at `off`
// of `data`, comparing no byte at or past `limit`.
template <typename Found>
void MatchSector(const DefinitionSet& set, const std::byte* data, std::size_t off,
                 std::size_t limit, Found&& found) {
    const auto& offsets = set.keyOffsetList();
    const auto& types = set.types();
    for (std::size_t slot = 0; slot < offsets.size(); ++slot) {
        const std::size_t pos = off + static_cast<std::size_t>(offsets[slot]) - 1;
        if (pos >= limit) {
            continue;
        }
        for (std::int32_t i = set.first(slot, std::to_integer<std::uint8_t>(data[pos])); i >= 0;
             i = set.next(i)) {
            const SignatureDefinition& type = types[static_cast<std::size_t>(i)];
            const auto length = static_cast<std::size_t>(type.length);
            if (pos + length > limit) {
                continue;
            }
            bool equal = true;
            for (std::size_t k = 1; k < length && equal; ++k) {
                equal = std::to_integer<std::int32_t>(data[pos + k]) == type.header[k];
            }
            if (equal) {
                found(type);
            }
        }
    }
}

// A file begun and not yet finished.
struct OpenCarve {
    std::string extension;  // without dot
    std::uint64_t maximumBytes = 0;
    std::string name;
    std::string relativePath;
    std::string savedPath;
    std::uint64_t firstSector = 0;
    std::uint64_t received = 0;  // bytes attributed by the scan
    std::uint64_t written = 0;   // bytes kept (fewer once the format's end is known)
    std::unique_ptr<FormatEnd> formatEnd;
    std::optional<std::uint64_t> endAt;
    std::unique_ptr<Sha256Stream> hash;         // while it is written
    std::unique_ptr<FileStructureCheck> check;  // without --trim: its own reader to judge it
    platform::NewFile file;
    std::vector<std::byte> buffer;
    std::string error;
    std::uint64_t unreadableSectors = 0;
    std::uint64_t firstUnreadableSector = 0;  // meaningful once unreadableSectors > 0
    std::vector<std::byte> memory;
    bool memoryOverCap = false;  // outgrew pictureBytesCap: handed over without its bytes
};

class PassRunner {
public:
    PassRunner(const CarveRequest& request, CarvePassKind pass, const DefinitionSet& definitions,
               TypeSummaryModel& summary, CarveObserver& observer, Prompter& prompter,
               std::stop_token stop, ThoroughLookout* lookout)
        : m_request(request),
          m_pass(pass),
          m_definitions(definitions),
          m_summary(summary),
          m_observer(observer),
          m_prompter(prompter),
          m_stop(std::move(stop)),
          m_lookout(lookout) {}

    PassResult run();

private:
    enum class Failure { Continue, Cancel };

    bool scanChunk(const Chunk& chunk);
    void match(const SignatureDefinition& type, const Chunk& chunk, std::size_t off);
    void giveRegion(const Chunk& chunk, std::size_t from, std::size_t to);
    void give(OpenCarve& file, std::span<const std::byte> bytes);
    void flush(OpenCarve& file);
    void finish(OpenCarve& file);
    void finishAll();
    void begin(const SignatureDefinition& type, std::uint64_t sector);
    Failure recover(Chunk& chunk, bool noDevice);
    MediaRemovedAnswer ask();
    void noteBadSectors(const Chunk& chunk);
    void openDestination();
    void continueNumbering();
    void reportProgress(std::uint64_t sector, bool force);
    void noteThoroughHeaders(const Chunk& chunk, std::size_t limit);
    bool noted(std::uint64_t chunkSector);

    const CarveRequest& m_request;
    CarvePassKind m_pass;
    const DefinitionSet& m_definitions;
    TypeSummaryModel& m_summary;
    CarveObserver& m_observer;
    Prompter& m_prompter;
    std::stop_token m_stop;
    ThoroughLookout* m_lookout;
    std::size_t m_lookoutAt = 0;  // the Thorough pass's place in m_lookout->chunks

    PassResult m_result;
    std::vector<std::unique_ptr<OpenCarve>> m_open;
    std::size_t m_openStart = 0;      // where the open files' data begins in the current chunk
    std::uint64_t m_carvedBytes = 0;  // bytes attributed so far to the open files
    bool m_openFlag = false;
    std::uint64_t m_pictureCounter = 0;
    std::uint64_t m_endSector = 0;
    bool m_standingRetry = false;
    std::unique_ptr<disk::SectorReader> m_device;
    std::unique_ptr<disk::SectorReader> m_reopened;
    std::unique_ptr<platform::OutputTree> m_output;  // the destination; null with listOnly
    std::string m_outputError;                       // why it cannot be opened
    std::set<std::string> m_madeFolders;             // below the destination
    std::uint64_t m_badRunFirst = 0;
    std::uint64_t m_badRunCount = 0;
    std::size_t m_badRunMessages = 0;
    std::string m_badReason;     // why the device could not be read or opened again
    std::string m_badRunReason;  // why the first sector of the current run failed
    base::ProgressThrottle m_progressThrottle{std::chrono::milliseconds(200)};
};

PassResult PassRunner::run() {
    // The General pass notes for the Thorough pass; a note left unfinished is never used.
    const bool noting = m_lookout != nullptr && m_pass == CarvePassKind::General &&
                        m_lookout->definitions != nullptr;
    const bool skipping =
        m_lookout != nullptr && m_pass == CarvePassKind::Thorough && m_lookout->complete;
    if (noting) {
        m_lookout->chunks.clear();
        m_lookout->complete = false;
    }
    const bool photo = m_request.mode == CarveMode::Photo;
    const std::string procedure = m_pass == CarvePassKind::General ? "General Recovery Procedure"
                                                                   : "Thorough Scanning Algorithm";
    if (photo) {
        m_observer.stage("(Currently performing Search based on:  " + procedure + ")");
    } else {
        m_observer.stage(
            std::string("(Searching files based on:  ") +
            (m_pass == CarvePassKind::General ? "General " : "Thorough ") +
            ModeWord(m_request.mode) +
            (m_pass == CarvePassKind::General ? " Recovery Procedure)" : " Scanning Algorithm)"));
    }
    // Photo Search reads the whole range even without definitions; the others have nothing to
    // look for.
    if (m_definitions.empty() && !photo) {
        return m_result;
    }
    if (!m_request.listOnly) {
        openDestination();
        continueNumbering();
    }

    disk::ReadError openError;
    m_device = m_request.openDevice(m_request.devicePath, &openError);
    while (!m_device) {
        const MediaRemovedAnswer answer = ask();
        if (answer == MediaRemovedAnswer::Cancel) {
            m_result.cancelled = true;
            m_result.problems.push_back(openError.message);
            return m_result;
        }
        m_device = m_request.openDevice(m_request.devicePath, &openError);
        if (!m_device) {
            // Go on without a device: each chunk tries again or counts as unreadable.
            m_badReason = openError.message;
            break;
        }
    }

    m_endSector = m_request.endSector;
    if (m_device) {
        const std::uint64_t sectors = m_device->sectorCount();
        m_endSector = sectors == 0 ? 0 : std::min(m_endSector, sectors - 1);
        if (sectors == 0 || m_request.startSector >= sectors) {
            m_endSector = 0;
            return m_result;
        }
    }
    if (m_request.startSector > m_endSector) {
        return m_result;
    }

    std::unique_ptr<ChunkReader> pipe;
    if (m_device) {
        pipe = std::make_unique<ChunkReader>(*m_device, m_request.startSector, m_endSector);
    }
    Chunk spare;  // stands in for a chunk when there is no device to read it from
    reportProgress(m_request.startSector, true);
    for (std::uint64_t sector = m_request.startSector; sector <= m_endSector;
         sector += kCarveChunkSectors) {
        if (m_stop.stop_requested()) {
            m_result.stopped = true;
            break;
        }
        if (skipping && pipe && !m_openFlag && !noted(sector) && pipe->skip()) {
            // No header of this pass here and no file running through: reading it would
            // begin nothing and write nothing.
            const std::uint64_t sectors =
                std::min<std::uint64_t>(kCarveChunkSectors, m_endSector - sector + 1);
            m_result.sectorsScanned += sectors;
            reportProgress(sector + sectors, false);
            if (m_endSector - sector < kCarveChunkSectors) {
                break;
            }
            continue;
        }
        Chunk* chunk = pipe ? pipe->next() : nullptr;
        const bool noDevice = chunk == nullptr;
        if (noDevice) {
            chunk = &spare;
            chunk->firstSector = sector;
            chunk->badOffsets.clear();
            chunk->badReasons.clear();
            chunk->bytes.assign(kCarveChunkBytes + disk::kSectorSize, std::byte{0});
            const std::uint64_t left = m_endSector - sector + 1;
            chunk->validBytes = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, kCarveChunkSectors) * disk::kSectorSize);
            chunk->ok = false;
        }
        if (!chunk->ok) {
            if (recover(*chunk, noDevice) == Failure::Cancel) {
                m_result.cancelled = true;
                break;
            }
            if (!pipe && m_reopened && sector + kCarveChunkSectors <= m_endSector &&
                m_endSector - sector >= kCarveChunkSectors) {
                // The device is back: read ahead again from the next chunk on.
                pipe = std::make_unique<ChunkReader>(*m_reopened, sector + kCarveChunkSectors,
                                                     m_endSector);
            }
        }
        const std::size_t valid = chunk->validBytes;
        const bool keepGoing = scanChunk(*chunk);
        m_result.sectorsScanned += valid / disk::kSectorSize;
        if (!keepGoing) {
            m_result.stopped = true;
            break;
        }
        reportProgress(sector + valid / disk::kSectorSize, false);
        if (valid < kCarveChunkBytes || m_endSector - sector < kCarveChunkSectors) {
            break;  // the device or the range ends in this chunk
        }
    }
    pipe.reset();
    finishAll();
    if (m_badRunCount > 0) {
        noteBadSectors(Chunk{});
    }
    if (m_badRunMessages > kMaxBadRunMessages) {
        m_result.problems.push_back("... and " +
                                    std::to_string(m_badRunMessages - kMaxBadRunMessages) +
                                    " more runs of unreadable sectors");
    }
    reportProgress(m_request.startSector + m_result.sectorsScanned, true);
    if (noting) {
        // Whole only when every chunk was read at the first try and all of it scanned.
        m_lookout->complete = !m_result.stopped && !m_result.cancelled && m_device && !m_reopened &&
                              m_badReason.empty() && m_result.unreadableSectors == 0 &&
                              m_result.sectorsScanned == m_endSector - m_request.startSector + 1;
    }
    return m_result;
}

void PassRunner::noteThoroughHeaders(const Chunk& chunk, std::size_t limit) {
    bool any = false;
    for (std::size_t off = 0; off < chunk.validBytes && !any; off += disk::kSectorSize) {
        MatchSector(*m_lookout->definitions, chunk.bytes.data(), off, limit,
                    [&any](const SignatureDefinition&) { any = true; });
    }
    if (any) {
        m_lookout->chunks.push_back(chunk.firstSector);
    }
}

bool PassRunner::noted(std::uint64_t chunkSector) {
    const auto& chunks = m_lookout->chunks;
    while (m_lookoutAt < chunks.size() && chunks[m_lookoutAt] < chunkSector) {
        ++m_lookoutAt;
    }
    return m_lookoutAt < chunks.size() && chunks[m_lookoutAt] == chunkSector;
}

bool PassRunner::scanChunk(const Chunk& chunk) {
    const std::byte* data = chunk.bytes.data();
    // A header in the last sector may run into the next chunk: compare it with the look-ahead
    // sector, but never with bytes past the device.
    const std::size_t limit =
        chunk.validBytes + (chunk.validBytes == kCarveChunkBytes ? chunk.lookaheadBytes : 0);
    if (m_lookout != nullptr && m_pass == CarvePassKind::General &&
        m_lookout->definitions != nullptr) {
        noteThoroughHeaders(chunk, limit);
    }
    for (std::size_t off = 0; off < chunk.validBytes; off += disk::kSectorSize) {
        if (m_stop.stop_requested()) {
            // Files begun keep what was scanned before Stop, as at the end of the range.
            if (m_openFlag) {
                giveRegion(chunk, m_openStart, off);
            }
            return false;
        }
        bool begun = false;
        MatchSector(m_definitions, data, off, limit, [&](const SignatureDefinition& type) {
            match(type, chunk, off);
            begun = true;
        });
        if (begun) {
            m_openFlag = true;
        }
    }
    if (m_openFlag) {
        giveRegion(chunk, m_openStart, chunk.validBytes);
        for (auto it = m_open.begin(); it != m_open.end();) {
            if (m_carvedBytes >= (*it)->maximumBytes) {
                finish(**it);
                it = m_open.erase(it);
            } else {
                ++it;
            }
        }
        m_openStart = 0;
        // Once the last file has its maximum size there is nothing open to feed.
        m_openFlag = !m_open.empty();
    }
    return true;
}

void PassRunner::match(const SignatureDefinition& type, const Chunk& chunk, std::size_t off) {
    if (m_request.trim && m_openFlag) {
        // The files being carved have read up to here; a header that their format says is one
        // of their own parts (a tar member, an MPEG pack) is carved with them, not on its own.
        giveRegion(chunk, m_openStart, off);
        m_openStart = off;
        for (const auto& file : m_open) {
            if (file->extension == type.extensionName() && file->formatEnd && !file->endAt &&
                file->received < file->maximumBytes &&
                file->formatEnd->goesOn(HeadAt(chunk, off))) {
                return;
            }
        }
    }
    if (m_request.trim &&
        !HeaderHolds(type.extensionName(), HeadAt(chunk, off), type.maximumBytes())) {
        // Not a file: the files being carved go on through it.
        if (auto* row = m_summary.find(type.extensionName())) {
            ++row->falseStarts;
        }
        return;
    }
    if (m_openFlag) {
        giveRegion(chunk, m_openStart, off);
        finishAll();
    }
    begin(type, chunk.firstSector + off / disk::kSectorSize);
    m_openStart = off;
}

void PassRunner::giveRegion(const Chunk& chunk, std::size_t from, std::size_t to) {
    if (to <= from || m_open.empty()) {
        return;
    }
    const std::size_t length = to - from;
    std::size_t longest = 0;
    for (auto& file : m_open) {
        const std::uint64_t room =
            file->maximumBytes > m_carvedBytes ? file->maximumBytes - m_carvedBytes : 0;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, room));
        if (take == 0) {
            continue;
        }
        give(*file, std::span(chunk.bytes).subspan(from, take));
        for (const std::size_t bad : chunk.badOffsets) {
            if (bad >= from && bad < from + take) {
                if (file->unreadableSectors++ == 0) {
                    file->firstUnreadableSector = chunk.firstSector + bad / disk::kSectorSize;
                }
            }
        }
        longest = std::max(longest, take);
    }
    m_carvedBytes += longest;
}

void PassRunner::give(OpenCarve& file, std::span<const std::byte> bytes) {
    if (file.formatEnd && !file.endAt) {
        file.endAt = file.formatEnd->feed(bytes);
    }
    std::size_t keep = bytes.size();
    if (file.endAt) {
        keep = *file.endAt > file.received ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 keep, *file.endAt - file.received))
                                           : 0;
    }
    file.received += bytes.size();
    if (keep == 0) {
        return;
    }
    const auto kept = bytes.first(keep);
    file.written += keep;
    if (file.hash) {
        file.hash->update(kept);
    }
    if (file.check) {
        file.check->feed(kept);
    }
    if (m_request.keepPictureBytes && !file.memoryOverCap) {
        if (file.memory.size() + keep > m_request.pictureBytesCap) {
            file.memory = {};  // frees it: one large picture must not hold its size in memory
            file.memoryOverCap = true;
        } else {
            file.memory.insert(file.memory.end(), kept.begin(), kept.end());
        }
    }
    if (!file.file.isOpen()) {
        return;
    }
    if (file.buffer.size() + keep > kWriteBuffer) {
        flush(file);
    }
    if (keep >= kWriteBuffer / 2) {
        int errnum = 0;
        if (!file.file.write(kept, errnum)) {
            file.error = "cannot write " + file.savedPath + ": " + platform::ErrorText(errnum);
            file.file = {};
        }
        return;
    }
    if (file.buffer.capacity() < kWriteBuffer) {
        file.buffer.reserve(kWriteBuffer);
    }
    file.buffer.insert(file.buffer.end(), kept.begin(), kept.end());
}

void PassRunner::flush(OpenCarve& file) {
    if (file.buffer.empty() || !file.file.isOpen()) {
        file.buffer.clear();
        return;
    }
    int errnum = 0;
    if (!file.file.write(file.buffer, errnum)) {
        file.error = "cannot write " + file.savedPath + ": " + platform::ErrorText(errnum);
        file.file = {};
    }
    file.buffer.clear();
}

void PassRunner::finish(OpenCarve& file) {
    flush(file);
    bool shortened = false;
    if (file.formatEnd && !file.endAt) {
        file.endAt = file.formatEnd->atEnd(file.received);
        if (const auto end = file.endAt; end && *end < file.written) {
            file.written = *end;
            shortened = true;
            if (m_request.keepPictureBytes && !file.memoryOverCap) {
                file.memory.resize(static_cast<std::size_t>(*end));
            }
            int errnum = 0;
            if (file.file.isOpen() && !file.file.truncate(*end, errnum)) {
                file.error =
                    "cannot shorten " + file.savedPath + ": " + platform::ErrorText(errnum);
            }
        }
    }
    if (file.file.isOpen()) {
        int errnum = 0;
        if (!file.file.close(errnum)) {
            file.error = "cannot write " + file.savedPath + ": " + platform::ErrorText(errnum);
        }
    }
    std::string sha256;
    if (file.hash && file.error.empty()) {
        // A format whose end is only known at the limit was hashed past that end: its kept
        // part is read back once (only these files, and only that part).
        sha256 = shortened ? HashFileStart(file.savedPath, file.written, file.error)
                           : file.hash->finishHex();
    }
    ++m_result.found;
    CarvedFile done;
    done.sha256 = std::move(sha256);
    done.check = file.check ? file.check->finish(file.written)
                            : JudgeStructure(file.formatEnd.get(), file.endAt, file.written);
    done.pass = m_pass;
    done.name = file.name;
    done.extension = file.extension;
    done.relativePath = file.relativePath;
    done.savedPath = file.error.empty() ? file.savedPath : std::string();
    done.firstSector = file.firstSector;
    done.bytes = file.written;
    done.unreadableSectors = file.unreadableSectors;
    done.firstUnreadableSector = file.firstUnreadableSector;
    done.writeError = file.error;
    done.pictureBytes = std::move(file.memory);
    if (auto* row = m_summary.find(file.extension)) {
        ++row->filesFound;
        ++row->count;
        row->lastName = file.name;
        row->lastPath = m_request.listOnly ? file.relativePath : file.savedPath;
    }
    if (!file.error.empty()) {
        m_result.problems.push_back(file.name + " was not saved in full: " + file.error);
    }
    if (file.unreadableSectors > 0) {
        m_result.problems.push_back(
            file.name + " holds " + std::to_string(file.unreadableSectors) +
            (m_request.listOnly ? " unreadable sector(s), which saving would write as zeros"
                                : " unreadable sector(s), saved as zeros"));
    }
    m_observer.fileFinished(done);
}

void PassRunner::finishAll() {
    for (auto& file : m_open) {
        finish(*file);
    }
    m_open.clear();
    m_carvedBytes = 0;
    m_openFlag = false;
}

void PassRunner::begin(const SignatureDefinition& type, std::uint64_t sector) {
    auto file = std::make_unique<OpenCarve>();
    file->extension = type.extensionName();
    file->maximumBytes = type.maximumBytes();
    file->firstSector = sector;
    std::uint64_t number = 1;
    std::string prefix = file->extension;
    if (m_request.mode == CarveMode::Photo) {
        prefix = m_pass == CarvePassKind::General ? "GNDR" : "THDR";
        number = ++m_pictureCounter;
    } else if (auto* row = m_summary.find(file->extension)) {
        number = ++row->lastFileNo;
    }
    file->name = MakeCarvedFileName(prefix, number, "", file->extension);
    const std::string folder = ResultsFolder(m_request.mode, m_pass) + "/" + file->extension;
    file->relativePath = folder + "/" + file->name;
    if (m_request.trim) {
        file->formatEnd = MakeFormatEnd(file->extension);
    } else {
        file->check = std::make_unique<FileStructureCheck>(file->extension);
    }
    if (!m_request.listOnly) {
        const std::string fullFolder = m_request.destination + "/" + folder;
        file->savedPath = fullFolder + "/" + file->name;
        int errnum = 0;
        if (!m_output) {
            file->error = "cannot create the folder " + fullFolder + ": " + m_outputError;
        } else if (!m_madeFolders.contains(folder)) {
            if (m_output->makeFolders(folder, errnum)) {
                m_madeFolders.insert(folder);
            } else {
                file->error =
                    "cannot create the folder " + fullFolder + ": " + m_output->errorText(errnum);
            }
        }
        if (file->error.empty()) {
            file->file = m_output->createFile(file->relativePath, errnum);
            if (!file->file.isOpen()) {
                file->error =
                    "cannot create " + file->savedPath + ": " + m_output->errorText(errnum);
            } else {
                file->hash = std::make_unique<Sha256Stream>();
            }
        }
    }
    m_carvedBytes = 0;
    m_open.push_back(std::move(file));
}

MediaRemovedAnswer PassRunner::ask() {
    if (m_standingRetry) {
        return MediaRemovedAnswer::RetryAlways;
    }
    const std::size_t choice = m_prompter.ask(kMediaRemovedText, kMediaRemovedButtons);
    if (choice == static_cast<std::size_t>(MediaRemovedAnswer::RetryAlways)) {
        m_standingRetry = true;
    }
    if (choice >= kMediaRemovedButtons.size()) {
        // Closed without an answer: go on with the reader there is, never with stale bytes.
        return MediaRemovedAnswer::Retry;
    }
    return static_cast<MediaRemovedAnswer>(choice);
}

PassRunner::Failure PassRunner::recover(Chunk& chunk, bool noDevice) {
    const std::uint64_t left = m_endSector - chunk.firstSector + 1;
    bool reopen = false;
    if (noDevice || left >= kPromptSectors || m_standingRetry) {
        const MediaRemovedAnswer answer = ask();
        if (answer == MediaRemovedAnswer::Cancel) {
            // The files begun keep the data before this chunk.
            finishAll();
            return Failure::Cancel;
        }
        reopen = true;
    }
    if (reopen) {
        disk::ReadError error;
        auto device = m_request.openDevice(m_request.devicePath, &error);
        if (device) {
            m_reopened = std::move(device);
        } else if (m_badReason.empty()) {
            m_badReason = error.message;
        }
    }
    disk::SectorReader* source = m_reopened ? m_reopened.get() : m_device.get();
    if (source != nullptr) {
        ChunkReader::fill(*source, chunk.firstSector, chunk);
    }
    if (!chunk.ok) {
        // Sector by sector: what can be read is kept, what cannot counts as zeros, so every
        // byte of the files stays at its true offset.
        if (m_badReason.empty()) {
            m_badReason = chunk.error.message;
        }
        const std::size_t total = chunk.validBytes + chunk.lookaheadBytes;
        for (std::size_t off = 0; off < total; off += disk::kSectorSize) {
            const auto sector = std::span(chunk.bytes).subspan(off, disk::kSectorSize);
            disk::ReadError error;
            if (source == nullptr ||
                !source->read(chunk.firstSector + off / disk::kSectorSize, sector, &error)) {
                std::fill(sector.begin(), sector.end(), std::byte{0});
                chunk.badOffsets.push_back(off);
                chunk.badReasons.push_back(error.message.empty() ? m_badReason : error.message);
            }
        }
        chunk.ok = true;
        noteBadSectors(chunk);
    }
    return Failure::Continue;
}

void PassRunner::noteBadSectors(const Chunk& chunk) {
    auto flushRun = [this] {
        if (m_badRunCount == 0) {
            return;
        }
        if (m_badRunMessages++ < kMaxBadRunMessages) {
            m_result.problems.push_back(
                "Sectors " + std::to_string(m_badRunFirst) + " to " +
                std::to_string(m_badRunFirst + m_badRunCount - 1) + " of " + m_request.devicePath +
                " could not be read and count as zeros (" + m_badRunReason + ")");
        }
        m_badRunCount = 0;
    };
    if (chunk.bytes.empty()) {
        flushRun();
        return;
    }
    for (std::size_t i = 0; i < chunk.badOffsets.size(); ++i) {
        const std::size_t off = chunk.badOffsets[i];
        if (off >= chunk.validBytes) {
            continue;  // the look-ahead sector belongs to the next chunk
        }
        const std::uint64_t sector = chunk.firstSector + off / disk::kSectorSize;
        ++m_result.unreadableSectors;
        if (m_badRunCount > 0 && m_badRunFirst + m_badRunCount == sector) {
            ++m_badRunCount;
            continue;
        }
        flushRun();
        m_badRunFirst = sector;
        m_badRunCount = 1;
        m_badRunReason = i < chunk.badReasons.size() ? chunk.badReasons[i] : m_badReason;
    }
}

void PassRunner::openDestination() {
    // The destination is the folder the user named (a link there is theirs to follow) and is
    // made when missing. Everything below it is reached from its descriptor without following
    // links: a link planted at "Velantrix NTFS Recovery" or any folder below must not take
    // the carved files elsewhere.
    int errnum = 0;
    if (!platform::IsFolder(m_request.destination)) {
        platform::MakeDirectories(m_request.destination, errnum);
    }
    m_output = platform::OutputTree::open(m_request.destination, errnum);
    if (!m_output) {
        m_outputError = platform::ErrorText(errnum);
    }
}

void PassRunner::continueNumbering() {
    // Numbers go on after the highest already in the destination, so that a second carve into
    // the same folder adds files instead of failing on (or replacing) the first one's names.
    if (!m_output) {
        return;
    }
    const std::string passFolder = ResultsFolder(m_request.mode, m_pass);
    if (m_request.mode == CarveMode::Photo) {
        const std::string prefix = m_pass == CarvePassKind::General ? "GNDR" : "THDR";
        for (const auto& folder : m_output->list(passFolder)) {
            m_pictureCounter = std::max(
                m_pictureCounter, HighestNumber(m_output->list(passFolder + "/" + folder), prefix));
        }
        return;
    }
    for (const auto& row : m_summary.rows()) {
        auto* mutableRow = m_summary.find(row.extension);
        mutableRow->lastFileNo = std::max(
            mutableRow->lastFileNo,
            HighestNumber(m_output->list(passFolder + "/" + row.extension), row.extension));
    }
}

void PassRunner::reportProgress(std::uint64_t sector, bool force) {
    if (!m_progressThrottle.due(force)) {
        return;
    }
    const std::uint64_t total =
        m_endSector >= m_request.startSector ? m_endSector - m_request.startSector + 1 : 0;
    m_observer.progress(std::min(sector - m_request.startSector, total), total);
}

}  // namespace

std::string ModeWord(CarveMode mode) {
    switch (mode) {
        case CarveMode::Signature:
            return "Signature";
        case CarveMode::Video:
            return "Video";
        case CarveMode::Photo:
            return "Photo";
    }
    return {};
}

std::string PassName(CarvePassKind pass) {
    return pass == CarvePassKind::General ? "General" : "Thorough";
}

std::string MakeCarvedFileName(const std::string& prefix, std::uint64_t number,
                               const std::string& suffix, std::string extension) {
    if (!extension.empty() && extension[0] == '.') {
        extension.erase(0, 1);
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(number));
    return prefix + digits + suffix + "." + extension;
}

std::string ResultsFolder(CarveMode mode, CarvePassKind pass) {
    return "Velantrix NTFS Recovery/" + ModeWord(mode) + " Search/" +
           (pass == CarvePassKind::General ? "General" : "Omitted");
}

std::unique_ptr<disk::SectorReader> OpenDeviceForScan(const std::string& path,
                                                      disk::ReadError* error) {
    return disk::DeviceReader::open(path, error, true);
}

PassResult CarveRange(const CarveRequest& request, CarvePassKind pass,
                      const DefinitionSet& definitions, TypeSummaryModel& summary,
                      CarveObserver& observer, Prompter& prompter, std::stop_token stop,
                      ThoroughLookout* lookout) {
    PassRunner runner(request, pass, definitions, summary, observer, prompter, std::move(stop),
                      lookout);
    return runner.run();
}

}  // namespace engine::carving

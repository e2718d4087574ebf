// Any bytes as a range of a device: one carving pass, listing only, with the definitions the
// program ships (the Signature and Video files, the Photo sets), trimmed by format or not; and
// the same bytes fed in pieces to every format-end reader. A file's end must lie inside what
// its reader saw or stated, and nothing may read outside the range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "base/prompter.h"
#include "carving/carve_job.h"
#include "carving/carve_pass.h"
#include "carving/format_end.h"
#include "carving/signature_definitions.h"
#include "disk/sector_reader.h"

namespace {

using namespace engine::carving;

// Every extension the format-end readers are asked for; those without a reader give null.

std::vector<DefinitionSet> LoadShippedSets() {
    std::vector<DefinitionSet> sets;
    const std::string folder = VELANTRIX_SOURCE_DIR "/resources/";
    for (const char* file :
         {kSignatureGeneralFile, kSignatureThoroughFile, kVideoGeneralFile, kVideoThoroughFile}) {
        DefinitionSet set;
        TypeSelectionModel all;  // no rows: every record is taken
        if (!LoadDefinitions(set, all, folder + file).empty()) {
            abort();  // the shipped files must load
        }
        sets.push_back(std::move(set));
    }
    sets.push_back(PhotoGeneralDefinitions());
    sets.push_back(PhotoThoroughDefinitions());
    return sets;
}

class Listing final : public CarveObserver {
public:
    explicit Listing(std::uint64_t rangeBytes) : m_rangeBytes(rangeBytes) {}
    void fileFinished(const CarvedFile& file) override {
        if (file.bytes > m_rangeBytes) {
            abort();
        }
    }

private:
    std::uint64_t m_rangeBytes;
};

void FeedEndReaders(std::span<const std::byte> bytes, std::uint8_t pieceChoice) {
    const std::size_t piece = std::size_t{1} + pieceChoice * 7u;
    // Several extensions share a reader (ZIP, DOCX, EPUB ...): each kind is fed once.
    std::set<std::type_index> fed;
    for (const std::string_view extension : FormatEndExtensions()) {
        const auto reader = MakeFormatEnd(extension);
        if (!reader) {
            continue;
        }
        const FormatEnd& kind = *reader;
        if (!fed.insert(std::type_index(typeid(kind))).second) {
            continue;
        }
        std::optional<std::uint64_t> end;
        for (std::size_t at = 0; at < bytes.size() && !end; at += piece) {
            end = reader->feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        }
        if (!end) {
            reader->atEnd(bytes.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    static const std::vector<DefinitionSet> sets = LoadShippedSets();
    const DefinitionSet& definitions = sets[data[0] % sets.size()];
    const bool trim = (data[0] & 0x80) != 0;
    const std::span<const std::byte> range(reinterpret_cast<const std::byte*>(data + 2), size - 2);
    FeedEndReaders(range, data[1]);

    const auto image = std::make_shared<const std::vector<std::byte>>(range.begin(), range.end());
    CarveRequest request;
    request.mode = data[0] % sets.size() >= 4 ? CarveMode::Photo : CarveMode::Signature;
    request.devicePath = "fuzz-range";
    request.openDevice = [image](const std::string&, engine::disk::ReadError*) {
        return std::unique_ptr<engine::disk::SectorReader>(new engine::disk::MemoryReader(*image));
    };
    const std::uint64_t sectors = (range.size() + 511) / 512;
    if (sectors == 0) {
        return 0;
    }
    request.startSector = 0;
    request.endSector = sectors - 1;
    request.listOnly = true;
    request.trim = trim;
    TypeSummaryModel summary;
    for (const auto& type : definitions.types()) {
        if (summary.find(type.extensionName()) == nullptr) {
            summary.append(type.extensionName());
        }
    }
    Listing observer(sectors * 512);
    engine::FixedAnswerPrompter prompter;
    CarveRange(request, (data[1] & 1) != 0 ? CarvePassKind::Thorough : CarvePassKind::General,
               definitions, summary, observer, prompter, {});
    return 0;
}

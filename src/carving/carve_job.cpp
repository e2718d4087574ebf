/*
 * Runs a carving job of up to two passes, General then Thorough, over a sector range and folds
 * their results into one summary. Photo mode takes built-in header tables filtered by the chosen
 * types. Other modes load definitions from the job's definition files for the selected types. When
 * a Thorough pass is due, its definitions are handed to the General pass as a lookout, and the
 * Thorough pass is told whether that lookout can be relied on. Errors are shown through the
 * prompter and returned in the summary's error text.
 */
#include "carving/carve_job.h"

#include <algorithm>
#include <cctype>

namespace engine::carving {
namespace {

struct BuiltIn {
    const char* extension;
    const char* maximumSize;
    const char* header;
    std::int32_t offset;
};

// Photo Search reads no definition file. Headers and offsets come from the formats' own
// documents; sizes are generous for modern cameras.
constexpr BuiltIn kPhotoGeneral[] = {
    {".JPG", "40000000", "FFD8FFE0", 1},  // JFIF
    {".JPG", "40000000", "FFD8FFE1", 1},  // Exif
    {".JPG", "40000000", "FFD8FFDB", 1},  // bare quantisation table first
    {".JPG", "40000000", "FFD8FFE2", 1},  // ICC profile first
    {".JPG", "40000000", "FFD8FFEE", 1},  // Adobe
    {".PNG", "60000000", "89504E470D0A1A0A", 1}, {".GIF", "20000000", "474946383961", 1},
    {".GIF", "20000000", "474946383761", 1},     {".BMP", "60000000", "424D", 1},
    {".TIF", "120000000", "49492A00", 1},        {".TIF", "120000000", "4D4D002A", 1},
};

constexpr BuiltIn kPhotoThorough[] = {
    {".CR2", "80000000", "49492A00100000004352", 1},
    {".CRW", "40000000", "49491A0000004845415043434452", 1},
    {".RAF", "80000000", "46554A4946494C4D4343442D524157", 1},
    {".ORF", "60000000", "49495244", 1},
    {".ORF", "60000000", "4949524F", 1},
    {".RW2", "80000000", "49495500", 1},
    {".X3F", "80000000", "464F5662", 1},
    {".MRW", "60000000", "004D524D", 1},
    {".PSD", "300000000", "38425053000100000000", 1},
    {".JP2", "60000000", "0000000C6A5020200D0A870A", 1},
    {".HEIC", "60000000", "6674797068656963", 5},
    {".WEBP", "40000000", "5745425056503820", 9},
    {".WEBP", "40000000", "574542505650384C", 9},
    {".ICO", "1000000", "0000010001002020", 1},
    {".PCX", "20000000", "0A050108", 1},
};

// Turns each table row into a SignatureRecord and from that into a definition, in table order.
// Rows that share an extension stay separate definitions.
DefinitionSet Build(std::span<const BuiltIn> table) {
    DefinitionSet set;
    for (const auto& entry : table) {
        SignatureRecord record;
        record.extension = entry.extension;
        record.maximumSize = entry.maximumSize;
        record.headerText = entry.header;
        record.offset = entry.offset;
        set.append(MakeSignatureDefinition(record));
    }
    return set;
}

// An empty list means no filter. Otherwise a type from `all` is kept when pick.find() returns an
// index for its extension name, and the kept types keep the order of `all`.
DefinitionSet Only(const DefinitionSet& all, const std::vector<std::string>& types) {
    if (types.empty()) {
        return all;
    }
    TypeSelectionModel pick;
    for (const auto& type : types) {
        pick.append({type, {}, true});
    }
    DefinitionSet set;
    for (const auto& type : all.types()) {
        if (pick.find(type.extensionName()) >= 0) {
            set.append(type);
        }
    }
    return set;
}

void Add(CarveSummary& summary, PassResult&& pass) {
    // A stop or cancel in either pass marks the whole job.
    summary.stopped = summary.stopped || pass.stopped;
    summary.cancelled = summary.cancelled || pass.cancelled;
    // Both passes read the same range: a sector that fails in both is one unreadable sector,
    // and the line that names its run is said once.
    summary.unreadableSectors = std::max(summary.unreadableSectors, pass.unreadableSectors);
    // Problem lines are added only when not already present, in the order first seen.
    for (auto& problem : pass.problems) {
        if (std::find(summary.problems.begin(), summary.problems.end(), problem) ==
            summary.problems.end()) {
            summary.problems.push_back(std::move(problem));
        }
    }
}

}  // namespace

DefinitionSet PhotoGeneralDefinitions() {
    return Build(kPhotoGeneral);
}
DefinitionSet PhotoThoroughDefinitions() {
    return Build(kPhotoThorough);
}

CarveSummary RunCarveJob(const CarveJob& job, TypeSummaryModel& summary, CarveObserver& observer,
                         Prompter& prompter, std::stop_token stop) {
    CarveSummary result;
    const CarveRequest& request = job.request;
    // An empty or reversed range, for example start 500 and end 500, is refused before the summary
    // is touched.
    if (request.endSector <= request.startSector) {
        result.error = kEndSectorMessage;
        prompter.inform(result.error);
        return result;
    }
    const bool photo = request.mode == CarveMode::Photo;
    DefinitionSet definitions;
    DefinitionSet photoThorough;
    summary.clear();
    if (photo) {
        definitions = Only(PhotoGeneralDefinitions(), job.photoTypes);
        photoThorough = Only(PhotoThoroughDefinitions(), job.photoTypes);
        // Makes one summary row per extension across both tables: .JPG fills five rows of the
        // General table but gets a single row.
        for (const auto* set : {&definitions, &photoThorough}) {
            for (const auto& type : set->types()) {
                if (summary.find(type.extensionName()) == nullptr) {
                    summary.append(type.extensionName());
                }
            }
        }
    } else {
        summary.build(job.selection);
        if (summary.rows().empty()) {
            result.error = kNoTypeSelectedMessage;
            prompter.inform(result.error);
            return result;
        }
        // An empty string means the definitions loaded.
        result.error = LoadDefinitions(definitions, job.selection, job.generalFile);
        if (!result.error.empty()) {
            prompter.inform(result.error);
            return result;
        }
    }

    // The General pass looks out for the Thorough pass's headers, so that the Thorough pass
    // reads only where it has something to do. Its definitions are read again when it starts,
    // as before; a file changed in between makes it read everything.
    DefinitionSet expectedThorough;
    ThoroughLookout lookout;
    if (job.thorough) {
        if (photo) {
            expectedThorough = photoThorough;
        } else if (!LoadDefinitions(expectedThorough, job.selection, job.thoroughFile).empty()) {
            expectedThorough.clear();
        }
        if (!expectedThorough.empty()) {
            lookout.definitions = &expectedThorough;
        }
    }
    summary.resetForPass();
    PassResult general = CarveRange(request, CarvePassKind::General, definitions, summary, observer,
                                    prompter, stop, &lookout);
    result.generalFound = general.found;
    Add(result, std::move(general));

    // The General definitions are not needed once that pass has ended.
    definitions.clear();
    // A stopped or cancelled General pass, or a job without Thorough, ends here with thoroughRan
    // still false.
    if (result.stopped || result.cancelled || !job.thorough) {
        return result;
    }
    if (photo) {
        definitions = std::move(photoThorough);
    } else {
        // The file may have gone since the start: say so, and end without a Thorough pass.
        result.error = LoadDefinitions(definitions, job.selection, job.thoroughFile);
        if (!result.error.empty()) {
            prompter.inform(result.error);
            return result;
        }
        // A file that loads but holds nothing for the selection ends the job without a message and
        // without a Thorough pass.
        if (definitions.empty()) {
            return result;
        }
    }
    // The lookout is marked incomplete when the General pass had no lookout or when the reloaded
    // types differ from the ones it looked for.
    if (lookout.definitions == nullptr || definitions.types() != expectedThorough.types()) {
        lookout.complete = false;
    }
    summary.resetForPass();
    result.thoroughRan = true;
    PassResult thorough = CarveRange(request, CarvePassKind::Thorough, definitions, summary,
                                     observer, prompter, stop, &lookout);
    result.thoroughFound = thorough.found;
    Add(result, std::move(thorough));
    return result;
}

}  // namespace engine::carving

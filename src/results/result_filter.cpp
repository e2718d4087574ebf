/*
 * Decides which recovered files pass a filter and which folders still show once a filter is set.
 * FileMatches applies every set criterion to one list row: deleted state, size range, name
 * wildcards, extension list, modification-time range and path wildcard. CountMatches lists every
 * folder depth-first through the lister, counts matching files per folder and adds them to each
 * ancestor, so FilterCounts::shows can hide folders with nothing matching below. NarrowListing
 * then reduces one folder's listing using those counts, and shows no files for a folder that
 * CountMatches did not list.
 */
#include "results/result_filter.h"

#include <algorithm>
#include <array>

#include "base/civil_date.h"

namespace engine::results {
namespace {

struct Group {
    std::string_view name;
    std::vector<std::string_view> extensions;
};

// The one table of type groups: the CLI's --type and the window's type choice both read it.
const std::array<Group, 5>& Groups() {
    // Built once on first use; TypeGroup hands out copies of its lists.
    static const std::array<Group, 5> groups = {{
        {"pictures",
         {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif",
          "ico", "psd",  "raw", "cr2", "cr3", "nef", "arw", "dng",  "orf",  "rw2",  "svg"}},
        {"documents", {"doc", "docx", "xls", "xlsx", "ppt",  "pptx", "odt", "ods", "odp", "pdf",
                       "rtf", "txt",  "csv", "htm",  "html", "xml",  "wpd", "pub", "vsd", "epub"}},
        {"audio",
         {"mp3", "wav", "wma", "flac", "ogg", "oga", "m4a", "aac", "aif", "aiff", "mid", "midi",
          "amr", "opus"}},
        {"video",
         {"mp4", "m4v", "mov", "avi", "wmv", "mkv", "webm", "mpg", "mpeg", "3gp", "flv", "asf",
          "vob", "mts", "m2ts"}},
        {"archives",
         {"zip", "rar", "7z", "gz", "tgz", "bz2", "xz", "tar", "cab", "iso", "zst", "lzh", "arj"}},
    }};
    return groups;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

// Length of the UTF-8 character at `text[at]`: 1 for ASCII and for stray bytes.
std::size_t CharLength(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length, cut to what is left of the text. Any following byte that is
    // not of the form 10xxxxxx makes it a stray byte of length 1. Example: "é" is C3 A9, so 2.
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - at);
    for (std::size_t i = 1; i < n; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

std::string_view Extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    // Text after the last dot with trailing spaces dropped: "a.JPG " gives "JPG". No dot gives an
    // empty view, which no extension list matches.
    std::string_view ext = name.substr(dot + 1);
    while (!ext.empty() && ext.back() == ' ') {
        ext.remove_suffix(1);
    }
    return ext;
}

}  // namespace

bool ResultFilter::active() const {
    return !names.empty() || !path.empty() || !extensions.empty() || minSize || maxSize ||
           modifiedAfter || modifiedBefore || deleted != DeletedFilter::Any;
}

// '*' takes any run of characters and '?' one UTF-8 character; other bytes compare with ASCII
// letters folded, and the pattern must cover the whole text.
bool WildcardMatches(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtrack point: linear in practice, never exponential.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += CharLength(text, t);
        } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starT += CharLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest: "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Group names compare case-insensitively; an unknown name gives an empty list, which AddTypeList
// reads as a plain extension.
std::vector<std::string_view> TypeGroup(std::string_view group) {
    const std::string lower = LowerText(group);
    for (const Group& g : Groups()) {
        if (g.name == lower) {
            return g.extensions;
        }
    }
    return {};
}

// Items are comma-separated and trimmed of spaces and one leading dot; a group name adds its whole
// group, anything else is added lower-cased. Example: "Pictures, .MP3" adds the pictures
// extensions, then "mp3".
bool AddTypeList(std::string_view list, std::vector<std::string>& extensions, std::string& bad) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view item = list.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        while (!item.empty() && item.back() == ' ') {
            item.remove_suffix(1);
        }
        if (!item.empty() && item.front() == '.') {
            item.remove_prefix(1);
        }
        // An empty item, as in "jpg,,png", after a trailing comma or in an empty list, is handed
        // back raw through `bad`; items before it stay added.
        if (item.empty()) {
            bad = std::string(list.substr(start, comma - start));
            return false;
        }
        if (const auto group = TypeGroup(item); !group.empty()) {
            extensions.insert(extensions.end(), group.begin(), group.end());
        } else {
            extensions.push_back(LowerText(item));
        }
        if (comma == list.size()) {
            return true;
        }
        start = comma + 1;
    }
}

std::optional<std::int64_t> ListedTimeSeconds(std::uint64_t time, FolderTimes times) {
    if (times == FolderTimes::FileTime) {
        // 100 ns steps since 1601-01-01; 11644473600 s separate that from 1970.
        if (time == 0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(time / 10'000'000) - 11'644'473'600;
    }
    // Date word: year - 1980 in bits 9-15, month in 5-8, day in 0-4; time word: hour in 11-15,
    // minute in 5-10, seconds / 2 in 0-4. Example: 7 March 2013 is 33 * 512 + 3 * 32 + 7 = 16999.
    const auto date = static_cast<unsigned>((time >> 16) & 0xFFFF);
    const auto clock = static_cast<unsigned>(time & 0xFFFF);
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned year = 1980 + (date >> 9);
    const unsigned hour = clock >> 11;
    const unsigned minute = (clock >> 5) & 0x3F;
    const unsigned second = (clock & 0x1F) * 2;
    // A cleared or damaged entry can hold any bits: such a time matches no time range.
    if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // The result is wall-clock seconds with no time-zone change, as FAT keeps local time;
    // FileMatches compares it to the wall bound.
    return base::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool FileMatches(const ResultFilter& filter, const ListRow& row, std::string_view path,
                 FolderTimes times) {
    // Tests run in order and the first failing one rejects the row; a criterion left unset passes.
    if ((filter.deleted == DeletedFilter::DeletedOnly && !row.deleted) ||
        (filter.deleted == DeletedFilter::LiveOnly && row.deleted)) {
        return false;
    }
    if ((filter.minSize && row.size < *filter.minSize) ||
        (filter.maxSize && row.size > *filter.maxSize)) {
        return false;
    }
    // Several name patterns are alternatives: one that matches the whole name is enough.
    if (!filter.names.empty() &&
        std::none_of(filter.names.begin(), filter.names.end(),
                     [&](const std::string& p) { return WildcardMatches(p, row.name); })) {
        return false;
    }
    if (!filter.extensions.empty()) {
        const std::string ext = LowerText(Extension(row.name));
        if (ext.empty() || std::find(filter.extensions.begin(), filter.extensions.end(), ext) ==
                               filter.extensions.end()) {
            return false;
        }
    }
    if (filter.modifiedAfter || filter.modifiedBefore) {
        // NTFS rows judge by the record's modification time; a row whose record was not read
        // (a name a recovery log kept) has only its creation time.
        const std::uint64_t modified =
            times == FolderTimes::FileTime && row.modified != 0 ? row.modified : row.time;
        const auto seconds = ListedTimeSeconds(modified, times);
        if (!seconds) {
            return false;
        }
        const auto bound = [&](const TimeBound& b) {
            return times == FolderTimes::FileTime ? b.utc : b.wall;
        };
        // The range is half-open: modifiedAfter is inclusive, modifiedBefore exclusive. NTFS times
        // are UTC and meet the utc bound; DOS times are local and meet the wall bound.
        if ((filter.modifiedAfter && *seconds < bound(*filter.modifiedAfter)) ||
            (filter.modifiedBefore && *seconds >= bound(*filter.modifiedBefore))) {
            return false;
        }
    }
    if (!filter.path.empty() && !WildcardMatches(filter.path, path)) {
        // A pattern that names a folder takes everything below it.
        bool below = false;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos && !below;
             slash = path.find('/', slash + 1)) {
            below = WildcardMatches(filter.path, path.substr(0, slash));
        }
        if (!below) {
            return false;
        }
    }
    return true;
}

// Walks parent links up from `item`, then joins the names from kRootName down with '/'; the root
// itself, or item 0, gives kRootName alone.
std::string TreePath(const ResultsTree& tree, TreeItem item) {
    std::vector<std::string_view> names;
    // Bounded by the number of items: a tree never loops, but a walk must still end.
    for (std::size_t steps = 0; item != 0 && item != tree.root() && steps <= tree.itemCount();
         ++steps) {
        names.push_back(tree.name(item));
        item = tree.parent(item);
    }
    std::string path(kRootName);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

bool FilterCounts::shows(const ResultsTree& tree, TreeItem item) const {
    // The root always shows, and so does the miscellaneous folder even with no match; other items
    // need a positive matchesBelow count.
    if (item == tree.root() || matchesBelow(item) > 0) {
        return true;
    }
    const RecoveredItem* folder = tree.folder(item);
    return folder != nullptr && folder->key == MiscellaneousKey;
}

FilterCounts CountMatches(ResultsTree& tree, const FolderLister& lister, const ResultFilter& filter,
                          FolderTimes times, ScanObserver* observer, std::stop_token stop) {
    FilterCounts counts;
    counts.foldersTotal = tree.itemCount();
    // Both vectors are indexed by tree item, hence one slot more than the item count.
    const auto grow = [&] {
        counts.matches.resize(tree.itemCount() + 1, 0);
        counts.listed.resize(tree.itemCount() + 1, false);
    };
    grow();
    if (observer != nullptr) {
        observer->stage("Listing every folder to filter the results");
    }
    struct Pending {
        TreeItem item;
        std::string path;
    };
    std::vector<Pending> stack;
    if (tree.root() != 0) {
        stack.push_back({tree.root(), std::string(kRootName)});
    }
    // Depth-first with an explicit stack; each entry carries its folder's path, so file rows are
    // matched against full paths.
    while (!stack.empty()) {
        if (stop.stop_requested()) {
            counts.stopped = true;
            break;
        }
        Pending at = std::move(stack.back());
        stack.pop_back();
        const FolderListing listing = lister(at.item);
        // Listing can add folders to the tree (names read from the folder's own entries).
        if (tree.itemCount() + 1 > counts.matches.size()) {
            counts.foldersTotal = tree.itemCount();
            grow();
        }
        // Marked so that a folder reached again is not listed twice.
        counts.listed[at.item] = true;
        if (listing.unreadable > 0 && counts.unreadable == 0) {
            // Only the first error text is kept, while the count sums over every listing.
            counts.firstReadError = listing.firstReadError;
        }
        counts.unreadable += listing.unreadable;
        std::uint64_t matched = 0;
        std::vector<Pending> subfolders;
        for (const ListRow& row : listing.rows) {
            const std::string path = at.path + '/' + row.name;
            if (row.isFolder) {
                if (row.treeItem != 0 && row.treeItem < counts.listed.size() &&
                    !counts.listed[row.treeItem]) {
                    subfolders.push_back({row.treeItem, path});
                }
            } else if (FileMatches(filter, row, path, times)) {
                ++matched;
            }
        }
        // Matching files count in their folder and in every ancestor up to the root, so a folder's
        // count covers its whole subtree.
        if (matched > 0) {
            for (std::size_t steps = 0; at.item != 0 && steps <= tree.itemCount(); ++steps) {
                counts.matches[at.item] += matched;
                at.item = tree.parent(at.item);
            }
        }
        // Pushed in reverse so subfolders are popped, and listed, in their listing order.
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
        ++counts.foldersListed;
        if (observer != nullptr) {
            observer->progress(counts.foldersListed, counts.foldersTotal);
        }
    }
    return counts;
}

FolderListing NarrowListing(FolderListing listing, const ResultsTree& tree, TreeItem folder,
                            const FilterCounts& counts, const ResultFilter& filter,
                            FolderTimes times) {
    const std::string path = TreePath(tree, folder);
    // A folder whose item lies beyond the counts was not listed by CountMatches.
    const bool listed = folder < counts.listed.size() && counts.listed[folder];
    std::vector<ListRow> kept;
    // Both counts are rebuilt from the rows kept, so CountsText reports the narrowed listing.
    listing.folders = 0;
    listing.files = 0;
    for (ListRow& row : listing.rows) {
        // A folder the counting did not reach (it was stopped) shows no files: only what was
        // counted is shown.
        const bool keep = row.isFolder
                              ? counts.shows(tree, row.treeItem)
                              : listed && FileMatches(filter, row, path + '/' + row.name, times);
        if (keep) {
            ++(row.isFolder ? listing.folders : listing.files);
            kept.push_back(std::move(row));
        }
    }
    listing.rows = std::move(kept);
    return listing;
}

}  // namespace engine::results

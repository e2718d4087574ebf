/*
 * Tracks the source images a test's commands read and fails the test when a read changes one. A
 * global table, guarded by one mutex, maps each image path to the test that recorded it, its stat
 * state and its SHA-256. SourceWatch::before records an entry and SourceWatch::after compares
 * against it. A cheap stat comparison comes first, and the file is hashed again only when that
 * comparison shows a change. ReadOnlySource works apart from the table: it hashes one file on
 * construction and compares again on check() and on destruction.
 */
#include "support/source_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "support/run_command.h"

namespace testing_support {
namespace {

// What tells a rewrite without reading the file: the kernel moves the change time on every
// write, truncation or mode change, and user programs cannot set it back.
struct FileState {
    // Device and inode are compared as well, so an image replaced by another file under the same
    // path counts as changed even if its size and times match.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const FileState& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool StateOf(const std::string& path, FileState& state) {
    struct stat st {};
    // Anything that is not a regular file, such as a missing path or a block device, gives no
    // state; both SourcesOf and before then skip it.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    state = {st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    return true;
}

struct Watched {
    std::string test;
    FileState state;
    std::string sha;
};

// Returns the empty string outside a running test, so entries made there share one test name.
std::string CurrentTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string()
                           : std::string(info->test_suite_name()) + "." + info->name();
}

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, Watched>& Table() {
    static std::map<std::string, Watched> table;
    return table;
}

}  // namespace

std::string Sha256OfFile(const std::string& path) {
    // This argv has no --image or --volume, so RunCommand watches nothing here. The mutex held by
    // after is therefore not taken again while the hash runs. The first 64 characters of
    // sha256sum's output are the hex digest.
    const auto r = RunCommand({"sha256sum", "--", path});
    return r.exitCode == 0 ? r.out.substr(0, 64) : std::string();
}

std::vector<std::string> SourcesOf(const std::vector<std::string>& argv) {
    std::vector<std::string> sources;
    // Each option must be followed by its value as a separate argument, so the last argument is
    // never read as an option.
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        FileState state;
        if ((argv[i] == "--image" || argv[i] == "--volume") && StateOf(argv[i + 1], state)) {
            sources.push_back(argv[i + 1]);
        }
    }
    return sources;
}

void SourceWatch::before(const std::string& path) {
    FileState state;
    if (!StateOf(path, state)) {
        return;
    }
    const std::string test = CurrentTest();
    std::lock_guard hold(Lock());
    auto& table = Table();
    const auto known = table.find(path);
    // A path already hashed by this test with an unchanged state is not hashed again. A new test,
    // or a rewrite by the test itself (which moves the change time), takes a new hash.
    if (known != table.end() && known->second.test == test && known->second.state == state) {
        return;
    }
    // Sparse disks of terabytes are not read through: a write shows in their change time.
    constexpr off_t kHashedUpTo = off_t{1} << 30;
    // Images larger than 1 GiB store an empty hash. For them, after treats any state change as a
    // write without reading the file.
    table[path] = {test, state, state.size <= kHashedUpTo ? Sha256OfFile(path) : std::string()};
}

void SourceWatch::after(const std::string& path, const std::string& what) {
    FileState state;
    std::lock_guard hold(Lock());
    auto& table = Table();
    const auto known = table.find(path);
    if (known == table.end()) {
        return;
    }
    if (!StateOf(path, state)) {
        ADD_FAILURE() << what << " removed or replaced the source image " << path;
        // The entry is dropped, so the next before on this path records the new file afresh.
        table.erase(known);
        return;
    }
    if (state == known->second.state) {
        return;
    }
    if (known->second.sha.empty()) {
        ADD_FAILURE() << what << " wrote to the source image " << path
                      << " (its size or change time moved)";
        // The new state is stored so that one write is reported once, not again after each later
        // run.
        known->second.state = state;
        return;
    }
    const std::string sha = Sha256OfFile(path);
    // A rewrite that leaves the bytes equal (same hash) passes. Storing the new state and hash
    // makes later runs compare against it.
    EXPECT_EQ(sha, known->second.sha) << what << " changed the source image " << path;
    known->second.state = state;
    known->second.sha = sha;
}

ReadOnlySource::ReadOnlySource(std::string path)
    : m_path(std::move(path)), m_sha(Sha256OfFile(m_path)) {
    // An empty hash would make check() compare against "" and pass whenever the file stays
    // unreadable, so it is flagged here.
    EXPECT_FALSE(m_sha.empty()) << "cannot hash " << m_path;
}

ReadOnlySource::~ReadOnlySource() {
    // The comparison runs when the object leaves scope, so the test needs no explicit call.
    check();
}

void ReadOnlySource::retake() {
    m_sha = Sha256OfFile(m_path);
}

void ReadOnlySource::check() const {
    EXPECT_EQ(Sha256OfFile(m_path), m_sha) << "the source image " << m_path << " changed";
}

}  // namespace testing_support

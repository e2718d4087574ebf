/*
 * Exercises OutputTree, which writes only inside one destination folder opened once. Every name is
 * relative, is checked before use, and is walked without following symbolic links below the
 * destination. The fixture builds dest/a/b beside a folder named elsewhere. Each test plants links
 * to elsewhere, or files where folders belong, then checks the errno each operation reports and
 * that nothing under elsewhere changed. The Put helper chains createFile, write and close the way
 * a save would.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/output_files.h"
#include "support/temp_dir.h"

namespace engine::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Counts only the direct entries of a folder, without descending into subfolders.
std::size_t Entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Short-circuiting stops at the first failing step, so errnum holds that step's error, and a file
// that failed to open is never written.
bool Put(OutputTree& tree, const std::string& relative, const std::string& text, int& errnum) {
    NewFile file = tree.createFile(relative, errnum);
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    return file.isOpen() && file.write({bytes, text.size()}, errnum) && file.close(errnum);
}

// A destination "dest" whose "a" is a folder holding the folder "b", beside "elsewhere", the
// folder that links planted in the destination point to.
class OutputTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dest / "a/b");
        fs::create_directory(m_elsewhere);
        fs::create_directory(m_elsewhere / "b");
        WriteText(m_elsewhere / "kept", "kept");
    }
    // Records a test failure and returns null when the destination cannot be opened.
    std::unique_ptr<OutputTree> open() {
        int errnum = 0;
        auto tree = OutputTree::open(m_dest, errnum);
        EXPECT_NE(tree, nullptr) << errnum;
        return tree;
    }
    // Nothing was made in, removed from or listed out of the links' target.
    void expectElsewhereUntouched() {
        // elsewhere holds exactly the folder b and the file kept made in SetUp.
        EXPECT_EQ(Entries(m_elsewhere), 2u);
        EXPECT_EQ(Entries(m_elsewhere / "b"), 0u);
        EXPECT_EQ(ReadAll(m_elsewhere / "kept"), "kept");
    }

    TempDir m_dir;
    fs::path m_dest = m_dir / "dest";
    fs::path m_elsewhere = m_dir / "elsewhere";
};

// Runs every operation against every obstacle, 18 cases in all, each on a freshly rebuilt
// destination so that one case's leftovers cannot decide another.
TEST_F(OutputTreeTest, ALinkOrAFileWhereAFolderGoesIsRefusedAndNeverFollowed) {
    struct Obstacle {
        const char* what;
        const char* at;  // below the destination; replaced by a link to "elsewhere" or a file
        bool link;
    };
    struct Operation {
        const char* what;
        std::function<bool(OutputTree&, int&)> run;
    };
    const Operation operations[] = {
        {"make a folder in it",
         [](OutputTree& t, int& e) {
             bool created = false;
             return t.makeFolder("a/b/new", created, e);
         }},
        {"make the folder itself",
         [](OutputTree& t, int& e) {
             bool created = false;
             return t.makeFolder("a/b", created, e);
         }},
        {"make nested folders through it",
         [](OutputTree& t, int& e) { return t.makeFolders("a/b/c/d", e); }},
        {"create a file in it", [](OutputTree& t, int& e) { return Put(t, "a/b/x", "x", e); }},
        {"replace a file in it",
         [](OutputTree& t, int& e) { return t.replaceFile("tmp", "a/b/kept", e); }},
        {"remove a file in it", [](OutputTree& t, int& e) { return t.removeFile("a/b/kept", e); }},
    };
    const Obstacle obstacles[] = {
        {"link at the first folder", "a", true},
        {"link at the folder below", "a/b", true},
        {"file at the folder below", "a/b", false},
    };
    for (const auto& obstacle : obstacles) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(obstacle.what) + ": " + operation.what);
            fs::remove_all(m_dest);
            fs::create_directories(m_dest / "a");
            // tmp is the source that replaceFile would move; finding it unchanged afterwards shows
            // that a refused replace consumed nothing.
            WriteText(m_dest / "tmp", "new");
            const fs::path at = m_dest / obstacle.at;
            if (obstacle.link) {
                // The target holds "b" and "kept", so that every path has somewhere to land.
                fs::remove(at);
                fs::create_directory_symlink(m_elsewhere, at);
            } else {
                WriteText(at, "a file");
            }
            auto tree = open();
            int errnum = 0;
            EXPECT_FALSE(operation.run(*tree, errnum));
            // A link anywhere on the way gives ELOOP and a file in a folder's place gives ENOTDIR,
            // whichever operation was asked.
            EXPECT_EQ(errnum, obstacle.link ? ELOOP : ENOTDIR);
            if (obstacle.link) {
                // The message names the full path of the link itself, not the relative name that
                // was asked for.
                EXPECT_EQ(tree->errorText(errnum),
                          at.string() + " is a symbolic link, and saving never writes through one");
            }
            expectElsewhereUntouched();
            EXPECT_EQ(ReadAll(m_dest / "tmp"), "new");
            // The obstacle stays where it was, neither replaced nor removed.
            EXPECT_EQ(obstacle.link ? fs::is_symlink(at) : fs::is_regular_file(at), true);
            // Listing or probing through the obstacle reports nothing, even where the link's
            // target does hold kept.
            EXPECT_TRUE(tree->list(obstacle.at).empty());
            EXPECT_FALSE(tree->exists(std::string(obstacle.at) + "/kept"));
        }
    }
}

// Each name has a parent step, a dot step, an empty step, or a leading or trailing slash, or is
// empty; every one is refused with EINVAL for both files and folders, and nothing is created.
TEST_F(OutputTreeTest, NamesThatClimbOutOrAreEmptyAreRefused) {
    auto tree = open();
    for (const char* relative : {"..", "../elsewhere/x", "a/../../elsewhere/x", "a/./b/x", "./x",
                                 "a//x", "/x", "", "a/"}) {
        SCOPED_TRACE(relative);
        int errnum = 0;
        EXPECT_FALSE(Put(*tree, relative, "x", errnum));
        EXPECT_EQ(errnum, EINVAL);
        EXPECT_FALSE(tree->makeFolders(relative, errnum));
        EXPECT_EQ(errnum, EINVAL);
        EXPECT_FALSE(tree->exists(relative));
    }
    expectElsewhereUntouched();
    // Only the folder a from SetUp remains in the destination.
    EXPECT_EQ(Entries(m_dest), 1u);
}

TEST_F(OutputTreeTest, OrdinaryFoldersAndFiles) {
    // The destination the user named may itself be a link: that one is followed.
    const fs::path named = m_dir / "named";
    fs::create_directory_symlink(m_dest, named);
    int errnum = 0;
    // Only the named destination itself may be a link: it is followed when opening, yet path()
    // reports the name as given.
    auto tree = OutputTree::open(named, errnum);
    ASSERT_NE(tree, nullptr) << errnum;
    EXPECT_EQ(tree->path(), named.string());

    bool created = false;
    // makeFolder creates only the last step and reports through created whether it did, so an
    // existing folder counts as success with created false.
    EXPECT_TRUE(tree->makeFolder("a/b/c", created, errnum));
    EXPECT_TRUE(created);
    EXPECT_TRUE(tree->makeFolder("a/b/c", created, errnum));  // already there: fine
    EXPECT_FALSE(created);
    EXPECT_FALSE(tree->makeFolder("x/y", created, errnum));  // the folder above is missing
    EXPECT_EQ(errnum, ENOENT);
    // makeFolders creates every missing step, where makeFolder needed x to exist already.
    EXPECT_TRUE(tree->makeFolders("x/y/z", errnum));
    EXPECT_TRUE(fs::is_directory(m_dest / "x/y/z"));

    EXPECT_TRUE(Put(*tree, "a/b/c/f", "one", errnum));
    EXPECT_TRUE(Put(*tree, "top", "top", errnum));
    EXPECT_EQ(ReadAll(m_dest / "a/b/c/f"), "one");
    EXPECT_EQ(ReadAll(m_dest / "top"), "top");
    EXPECT_FALSE(Put(*tree, "a/b/c/f", "two", errnum));  // never over an existing file
    EXPECT_EQ(errnum, EEXIST);
    EXPECT_EQ(ReadAll(m_dest / "a/b/c/f"), "one");

    // A link at a file's name: it exists, is never written through, and is replaced itself.
    fs::create_symlink(m_elsewhere / "kept", m_dest / "a/b/c/link");
    fs::create_symlink(m_elsewhere / "missing", m_dest / "a/b/c/dangling");
    // exists looks at the name itself, so a link counts even when it dangles.
    EXPECT_TRUE(tree->exists("a/b/c/link"));
    EXPECT_TRUE(tree->exists("a/b/c/dangling"));
    EXPECT_FALSE(tree->exists("a/b/c/none"));
    EXPECT_FALSE(Put(*tree, "a/b/c/link", "two", errnum));
    EXPECT_EQ(errnum, EEXIST);
    // Creating at a dangling link fails as well, and never brings the link's target into being.
    EXPECT_FALSE(Put(*tree, "a/b/c/dangling", "two", errnum));
    EXPECT_FALSE(fs::exists(m_elsewhere / "missing"));
    // replaceFile puts the content of top at the link's name, replacing the link itself with a
    // regular file while elsewhere/kept stays as it was.
    EXPECT_TRUE(tree->replaceFile("top", "a/b/c/link", errnum));
    EXPECT_FALSE(fs::is_symlink(m_dest / "a/b/c/link"));
    EXPECT_EQ(ReadAll(m_dest / "a/b/c/link"), "top");
    // Removes the dangling link itself, which is why the listing below holds only f and link.
    EXPECT_TRUE(tree->removeFile("a/b/c/dangling", errnum));
    expectElsewhereUntouched();

    auto names = tree->list("a/b/c");
    // list promises no order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f", "link"}));
    EXPECT_EQ(tree->list("a/b/c").size(), 2u);  // listed again from the start
    EXPECT_TRUE(tree->list("a/none").empty());

    // open reports the errno of the destination itself: ENOENT when it is missing, ENOTDIR when it
    // is a file.
    EXPECT_EQ(OutputTree::open(m_dest / "top-missing", errnum), nullptr);
    EXPECT_EQ(errnum, ENOENT);
    EXPECT_EQ(OutputTree::open(m_dest / "a/b/c/f", errnum), nullptr);
    EXPECT_EQ(errnum, ENOTDIR);
}

}  // namespace
}  // namespace engine::platform

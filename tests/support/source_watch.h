#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The SHA-256 of a file ("" when it cannot be read).
std::string Sha256OfFile(const std::string& path);

// The source images a run of `argv` reads: the values of its --image and --volume options that
// are files.
std::vector<std::string> SourcesOf(const std::vector<std::string>& argv);

// Keeps the SHA-256 of every source image the running test has had read, so that a read that
// changes one fails that test. An image is hashed once per test, and again only when the test
// itself has rewritten it since (a damaged copy made between two runs); after a read, it is
// hashed again only when its size or change time moved. Images past 1 GiB (sparse disks of
// terabytes) are not hashed: any write moves their change time, which fails the test.
class SourceWatch {
public:
    // Before `path` is read: remembers its hash unless it is known and unchanged.
    static void before(const std::string& path);
    // After a read by `what`: a failure of the running test when `path` changed.
    static void after(const std::string& path, const std::string& what);
};

// One image watched from construction to destruction, for tests that read an image in-process:
// its hash is taken when made and compared when done (or by check()).
class ReadOnlySource {
public:
    explicit ReadOnlySource(std::string path);
    ~ReadOnlySource();
    ReadOnlySource(const ReadOnlySource&) = delete;
    ReadOnlySource& operator=(const ReadOnlySource&) = delete;

    // A failure of the running test when the image no longer has its first hash.
    void check() const;
    // Takes the hash again: for a test that has put another image in its place on purpose.
    void retake();
    const std::string& sha() const { return m_sha; }

private:
    std::string m_path;
    std::string m_sha;
};

}  // namespace testing_support

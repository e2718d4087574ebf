#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace testing_support {

// A private folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Creates (or extends) a sparse file of `size` bytes.
void MakeSparseFile(const std::filesystem::path& file, std::uint64_t size);

// Writes `bytes` at byte `offset` of an existing file.
void WriteAt(const std::filesystem::path& file, std::uint64_t offset,
             std::span<const std::byte> bytes);

}  // namespace testing_support

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kPageSize = 16;
constexpr std::size_t kWriteVersion = 18;
constexpr std::size_t kReadVersion = 19;
constexpr std::size_t kChangeCounter = 24;
constexpr std::size_t kPageCount = 28;
constexpr std::size_t kVersionValidFor = 92;

// SQLite: page size times the page count of the header. That count is only kept up to date
// by writers since 3.7.0, which also store the change counter it belongs to; when the two
// counters differ the count may be stale and the file keeps its untrimmed length.
class SqliteEnd final : public FieldWalker {
public:
    SqliteEnd() { want(0, kHeaderBytes); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (!LeReader(field).hasText(0, std::string_view("SQLite format 3\0", 16))) {
            fail();
            return;
        }
        std::uint64_t pageSize = r.u16(kPageSize);
        if (pageSize == 1) {
            pageSize = 65536;
        }
        const bool powerOfTwo =
            pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
        const auto writeVersion = r.u8(kWriteVersion);
        const auto readVersion = r.u8(kReadVersion);
        const std::uint64_t pages = r.u32(kPageCount);
        if (!powerOfTwo || writeVersion < 1 || writeVersion > 2 || readVersion < 1 ||
            readVersion > 2 || pages == 0 || r.u32(kChangeCounter) != r.u32(kVersionValidFor)) {
            fail();
            return;
        }
        end(pageSize * pages);
    }
};

}  // namespace

std::unique_ptr<FormatEnd> MakeSqliteEnd() {
    return std::make_unique<SqliteEnd>();
}

}  // namespace engine::carving::formats

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::size_t kChunkHeader = 8;

bool PrintableType(const BeReader& r, std::size_t at) {
    for (std::size_t i = at; i < at + 4; ++i) {
        const std::uint8_t c = r.u8(i);
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// AIFF and AIFF-C: an IFF "FORM" chunk whose big-endian size counts the bytes after it.
class AiffEnd final : public FieldWalker {
public:
    AiffEnd() { want(0, 12); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const BeReader r(field);
        const std::uint64_t size = r.u32(4);
        if (!LeReader(field).hasText(0, "FORM") || size < 4 || !PrintableType(r, 8)) {
            fail();
        } else {
            end(kChunkHeader + size + (size & 1));
        }
    }
};

// DjVu: "AT&T", then one IFF "FORM" chunk (DJVU a page, DJVM a bundled document, DJVI shared
// data) whose big-endian size counts the bytes after it.
class DjvuEnd final : public FieldWalker {
public:
    DjvuEnd() { want(0, 16); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader text(field);
        const std::uint64_t size = BeReader(field).u32(8);
        const bool kind =
            text.hasText(12, "DJVU") || text.hasText(12, "DJVM") || text.hasText(12, "DJVI");
        if (!text.hasText(0, "AT&TFORM") || !kind || size < 4) {
            fail();
        } else {
            end(4 + kChunkHeader + size);
        }
    }
};

constexpr std::uint32_t kAuUnknownSize = 0xFFFFFFFF;
constexpr std::uint32_t kAuMinHeader = 24;

// Sun/NeXT audio (AU): the header states its own length and that of the sound data after it;
// a data size of all ones means "not known" (written to a pipe).
class AuEnd final : public FieldWalker {
public:
    AuEnd() { want(0, kAuMinHeader); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const BeReader r(field);
        const std::uint32_t header = r.u32(4);
        const std::uint32_t data = r.u32(8);
        if (!LeReader(field).hasText(0, ".snd") || header < kAuMinHeader ||
            data == kAuUnknownSize) {
            fail();
        } else {
            end(std::uint64_t{header} + data);
        }
    }
};

constexpr std::uint32_t kMidiHeaderLength = 6;
constexpr std::uint64_t kMaxMidiChunks = 65536 + 1024;

// Standard MIDI files: the "MThd" chunk, whose track count says how many "MTrk" chunks follow;
// chunks of other types between them are skipped by their lengths.
class MidiEnd final : public FieldWalker {
public:
    MidiEnd() { want(0, kChunkHeader + kMidiHeaderLength); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        if (at == 0) {
            m_tracks = r.u16(10);
            if (!LeReader(field).hasText(0, "MThd") || r.u32(4) < kMidiHeaderLength ||
                m_tracks == 0) {
                fail();
                return;
            }
            want(kChunkHeader + r.u32(4), kChunkHeader);
            return;
        }
        if (!PrintableType(r, 0) || ++m_chunks > kMaxMidiChunks) {
            fail();
            return;
        }
        const std::uint64_t next = at + kChunkHeader + r.u32(4);
        if (LeReader(field).hasText(0, "MTrk") && --m_tracks == 0) {
            end(next);
        } else {
            want(next, kChunkHeader);
        }
    }

private:
    std::uint32_t m_tracks = 0;
    std::uint64_t m_chunks = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeDjvuEnd() {
    return std::make_unique<DjvuEnd>();
}

std::unique_ptr<FormatEnd> MakeAiffEnd() {
    return std::make_unique<AiffEnd>();
}

std::unique_ptr<FormatEnd> MakeAuEnd() {
    return std::make_unique<AuEnd>();
}

std::unique_ptr<FormatEnd> MakeMidiEnd() {
    return std::make_unique<MidiEnd>();
}

}  // namespace engine::carving::formats

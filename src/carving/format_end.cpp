#include "carving/format_end.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/le_reader.h"

namespace engine::carving {
namespace {

std::uint32_t Be32(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) << 24 | std::to_integer<std::uint32_t>(p[1]) << 16 |
           std::to_integer<std::uint32_t>(p[2]) << 8 | std::to_integer<std::uint32_t>(p[3]);
}
std::uint8_t U8(std::byte b) {
    return std::to_integer<std::uint8_t>(b);
}

// A format read as a series of fixed-size fields at known positions: each parsed field names
// the next one. Bytes between fields are skipped without being looked at, so large chunk
// payloads cost nothing.
class FieldWalker : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        const std::uint64_t base = m_seen;
        m_seen += bytes.size();
        while (m_state == State::Reading) {
            const std::uint64_t want = m_at + m_field.size();
            if (want >= m_seen) {
                break;
            }
            const auto from = static_cast<std::size_t>(want - base);
            const std::size_t take = std::min(m_need - m_field.size(), bytes.size() - from);
            m_field.insert(m_field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(from + take));
            if (m_field.size() == m_need) {
                const std::uint64_t at = m_at;
                std::vector<std::byte> field;
                field.swap(m_field);
                parse(at, field);
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

protected:
    // Handles the field of `field.size()` bytes found at file offset `at`; calls want(), end()
    // or fail().
    virtual void parse(std::uint64_t at, std::span<const std::byte> field) = 0;

    void want(std::uint64_t at, std::size_t count) {
        m_at = at;
        m_need = count;
        m_field.clear();
    }
    void end(std::uint64_t length) {
        m_end = length;
        m_state = State::Ended;
    }
    // Not the structure expected: the file keeps its untrimmed length.
    void fail() { m_state = State::Failed; }

private:
    enum class State { Reading, Ended, Failed };
    State m_state = State::Reading;
    std::uint64_t m_seen = 0;
    std::uint64_t m_at = 0;
    std::size_t m_need = 0;
    std::vector<std::byte> m_field;
    std::uint64_t m_end = 0;
};

// PNG: the signature, then chunks of length, type, data and CRC up to the IEND chunk.
class PngEnd final : public FieldWalker {
public:
    PngEnd() { want(8, 8); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const std::uint32_t length = Be32(field.data());
        if (length > 0x7fffffffu) {
            fail();
            return;
        }
        const std::uint64_t next = at + 12 + length;
        if (std::memcmp(field.data() + 4, "IEND", 4) == 0) {
            end(next);
        } else {
            want(next, 8);
        }
    }
};

// GIF: header, screen descriptor and colour table, then image and extension blocks made of
// sub-blocks, up to the trailer byte 0x3B.
class GifEnd final : public FieldWalker {
public:
    GifEnd() { want(0, 13); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        switch (m_step) {
            case Step::Header: {
                const std::uint8_t packed = U8(field[10]);
                const std::uint64_t table = (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0;
                blockAt(at + 13 + table);
                return;
            }
            case Step::Block:
                switch (U8(field[0])) {
                    case 0x3B:
                        end(at + 1);
                        return;
                    case 0x2C:
                        m_step = Step::ImageDescriptor;
                        want(at + 1, 9);
                        return;
                    case 0x21:
                        m_step = Step::SubBlock;
                        want(at + 2, 1);  // after the label byte
                        return;
                    default:
                        fail();
                        return;
                }
            case Step::ImageDescriptor: {
                const std::uint8_t packed = U8(field[8]);
                const std::uint64_t table = (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0;
                // After the local colour table comes the LZW code size byte, then sub-blocks.
                m_step = Step::SubBlock;
                want(at + 9 + table + 1, 1);
                return;
            }
            case Step::SubBlock: {
                const std::uint8_t size = U8(field[0]);
                if (size == 0) {
                    blockAt(at + 1);
                } else {
                    want(at + 1 + size, 1);
                }
                return;
            }
        }
    }

private:
    enum class Step { Header, Block, ImageDescriptor, SubBlock };
    void blockAt(std::uint64_t at) {
        m_step = Step::Block;
        want(at, 1);
    }
    Step m_step = Step::Header;
};

// Formats that state their whole size near the start: BMP (offset 2) and RIFF files such as
// WAV and AVI (offset 4, counting from byte 8).
class SizeFieldEnd final : public FieldWalker {
public:
    SizeFieldEnd(std::size_t fieldOffset, std::uint64_t add, std::uint64_t minimum)
        : m_add(add), m_minimum(minimum) {
        want(fieldOffset, 4);
    }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const std::uint64_t length = std::uint64_t{base::LeReader(field).u32(0)} + m_add;
        if (length < m_minimum) {
            fail();
        } else {
            end(length);
        }
    }

private:
    std::uint64_t m_add;
    std::uint64_t m_minimum;
};

// JPEG: marker segments with lengths; after each start-of-scan the entropy-coded data runs to
// the next marker that is not a stuffed byte or a restart marker. The file ends after the
// end-of-image marker that follows the last scan. Thumbnails inside APP segments are skipped
// with their segment, so their own end-of-image marker does not end the file.
class JpegEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        std::size_t i = 0;
        while (i < bytes.size() && m_state != State::Ended && m_state != State::Failed) {
            if (m_skip > 0) {
                const std::size_t step =
                    static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, bytes.size() - i));
                m_skip -= step;
                m_seen += step;
                i += step;
                continue;
            }
            if (m_state == State::Entropy) {
                // Scan data is most of a JPEG: jump to the next 0xFF.
                const void* hit = std::memchr(bytes.data() + i, 0xFF, bytes.size() - i);
                const std::size_t to = hit == nullptr
                                           ? bytes.size()
                                           : static_cast<std::size_t>(
                                                 static_cast<const std::byte*>(hit) - bytes.data());
                m_seen += to - i;
                i = to;
                if (hit == nullptr) {
                    break;
                }
            }
            const std::uint8_t c = U8(bytes[i++]);
            const std::uint64_t pos = m_seen++;
            switch (m_state) {
                case State::Soi0:
                    m_state = c == 0xFF ? State::Soi1 : State::Failed;
                    break;
                case State::Soi1:
                    m_state = c == 0xD8 ? State::MarkerFF : State::Failed;
                    break;
                case State::MarkerFF:
                    m_state = c == 0xFF ? State::MarkerCode : State::Failed;
                    break;
                case State::MarkerCode:
                    marker(c, pos);
                    break;
                case State::Length0:
                    m_length = c << 8;
                    m_state = State::Length1;
                    break;
                case State::Length1:
                    m_length |= c;
                    if (m_length < 2) {
                        m_state = State::Failed;
                        break;
                    }
                    m_skip = m_length - 2;
                    m_state = m_inScanHeader ? State::Entropy : State::MarkerFF;
                    m_inScanHeader = false;
                    break;
                case State::Entropy:
                    if (c == 0xFF) {
                        m_state = State::EntropyFF;
                    }
                    break;
                case State::EntropyFF:
                    if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
                        m_state = State::Entropy;  // stuffed byte or restart marker
                    } else if (c != 0xFF) {
                        marker(c, pos);
                    }
                    break;
                case State::Ended:
                case State::Failed:
                    break;
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State {
        Soi0,
        Soi1,
        MarkerFF,
        MarkerCode,
        Length0,
        Length1,
        Entropy,
        EntropyFF,
        Ended,
        Failed
    };

    void marker(std::uint8_t code, std::uint64_t pos) {
        if (code == 0xFF) {
            m_state = State::MarkerCode;  // fill bytes before a marker
        } else if (code == 0xD9) {
            m_end = pos + 1;
            m_state = State::Ended;
        } else if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            m_state = State::MarkerFF;  // markers without a length
        } else if (code == 0xD8 || code == 0x00) {
            m_state = State::Failed;
        } else {
            m_inScanHeader = code == 0xDA;
            m_state = State::Length0;
        }
    }

    State m_state = State::Soi0;
    std::uint64_t m_seen = 0;
    std::uint64_t m_skip = 0;
    std::uint32_t m_length = 0;
    bool m_inScanHeader = false;
    std::uint64_t m_end = 0;
};

// PDF: the last "%%EOF" before the file's limit, with the line end that follows it.
class PdfEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        static constexpr std::string_view kMarker = "%%EOF";
        for (const std::byte b : bytes) {
            const char c = static_cast<char>(U8(b));
            const std::uint64_t pos = m_seen++;
            if (m_lineEnd == LineEnd::AfterMarker) {
                if (c == '\r') {
                    m_candidate = pos + 1;
                    m_lineEnd = LineEnd::AfterCr;
                    continue;
                }
                if (c == '\n') {
                    m_candidate = pos + 1;
                }
                m_lineEnd = LineEnd::None;
            } else if (m_lineEnd == LineEnd::AfterCr) {
                if (c == '\n') {
                    m_candidate = pos + 1;
                }
                m_lineEnd = LineEnd::None;
            }
            if (c == kMarker[m_matched]) {
                if (++m_matched == kMarker.size()) {
                    m_candidate = pos + 1;
                    m_lineEnd = LineEnd::AfterMarker;
                    m_matched = 0;
                }
            } else {
                m_matched = c == '%' ? (m_matched == 2 ? 2 : 1) : 0;
            }
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        if (m_candidate == 0 || m_candidate > total) {
            return std::nullopt;
        }
        return m_candidate;
    }

private:
    enum class LineEnd { None, AfterMarker, AfterCr };
    std::uint64_t m_seen = 0;
    std::size_t m_matched = 0;
    std::uint64_t m_candidate = 0;
    LineEnd m_lineEnd = LineEnd::None;
};

// ZIP (and the formats built on it): the end-of-central-directory record whose directory ends
// right before it. A ZIP stored inside the file has its own record, but its directory offset
// counts from the inner archive's start, so it does not pass that test.
class ZipEnd final : public FormatEnd {
public:
    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        static constexpr std::array<std::uint8_t, 4> kSignature{0x50, 0x4B, 0x05, 0x06};
        for (const std::byte b : bytes) {
            const std::uint8_t c = U8(b);
            const std::uint64_t pos = m_seen++;
            if (m_ended) {
                break;
            }
            if (m_recordAt != 0) {
                m_record[m_recordFill++] = b;
                if (m_recordFill < m_record.size()) {
                    continue;
                }
                // Fields counted from the signature's end: directory size at 8, its offset
                // at 12, comment length at 16.
                const base::LeReader record(m_record);
                const std::uint64_t dirSize = record.u32(8);
                const std::uint64_t dirOffset = record.u32(12);
                const std::uint64_t at = m_recordAt;
                m_recordAt = 0;
                m_recordFill = 0;
                if (dirOffset == 0xFFFFFFFFu || dirOffset + dirSize == at) {
                    m_end = at + 22 + record.u16(16);
                    m_ended = true;
                }
                continue;
            }
            if (c == kSignature[m_matched]) {
                if (++m_matched == kSignature.size()) {
                    m_recordAt = pos - 3;
                    m_matched = 0;
                }
            } else {
                m_matched = c == kSignature[0] ? 1 : 0;
            }
        }
        if (m_ended) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    std::uint64_t m_seen = 0;
    std::size_t m_matched = 0;
    std::uint64_t m_recordAt = 0;  // 0: no record being read (a record never starts at 0)
    std::array<std::byte, 18> m_record{};
    std::size_t m_recordFill = 0;
    bool m_ended = false;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeFormatEnd(std::string_view extension) {
    const std::string ext(extension);
    if (ext == "JPG" || ext == "JPEG" || ext == "JPE" || ext == "JFIF") {
        return std::make_unique<JpegEnd>();
    }
    if (ext == "PNG") {
        return std::make_unique<PngEnd>();
    }
    if (ext == "GIF") {
        return std::make_unique<GifEnd>();
    }
    if (ext == "BMP") {
        return std::make_unique<SizeFieldEnd>(2, 0, 26);
    }
    if (ext == "WAV" || ext == "AVI" || ext == "WEBP" || ext == "RIFF") {
        return std::make_unique<SizeFieldEnd>(4, 8, 12);
    }
    if (ext == "PDF") {
        return std::make_unique<PdfEnd>();
    }
    if (ext == "ZIP" || ext == "DOCX" || ext == "XLSX" || ext == "PPTX" || ext == "ODT" ||
        ext == "ODS" || ext == "ODP" || ext == "JAR" || ext == "APK" || ext == "EPUB") {
        return std::make_unique<ZipEnd>();
    }
    return nullptr;
}

}  // namespace engine::carving

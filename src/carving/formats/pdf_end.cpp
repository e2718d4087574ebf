/*
 * Finds a PDF's end by scanning every byte for "%%EOF" and keeping the position just after the
 * latest one, stretched over a CR, LF or CRLF that directly follows it. feed never ends the walk,
 * and atEnd reports the last such position if it lies within the total.
 */
#include <string_view>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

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
                    // A CR may be followed by LF, so one more byte is waited for: with "%%EOF" at
                    // 100, "\r\n" makes the end 107.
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
                // A '%' restarts the match, or keeps two matched after "%%", so "%%%EOF" still
                // matches.
                m_matched = c == '%' ? (m_matched == 2 ? 2 : 1) : 0;
            }
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> atEnd(std::uint64_t total) override {
        // Zero means no marker was seen.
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

}  // namespace

std::unique_ptr<FormatEnd> MakePdfEnd() {
    return std::make_unique<PdfEnd>();
}

}  // namespace engine::carving::formats

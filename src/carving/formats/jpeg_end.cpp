#include <algorithm>
#include <cstring>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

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

    bool damaged() const override { return m_state == State::Failed; }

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

}  // namespace

std::unique_ptr<FormatEnd> MakeJpegEnd() {
    return std::make_unique<JpegEnd>();
}

}  // namespace engine::carving::formats

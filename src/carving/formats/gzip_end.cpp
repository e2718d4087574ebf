#include <zlib.h>

#include <algorithm>
#include <array>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib: a gzip wrapper around a 32 KiB window

// GZIP: each member inflated to its end, the CRC and length of its trailer checked by zlib; a
// member that follows right behind (as `cat a.gz b.gz` makes) belongs to the same file.
class GzipEnd final : public FormatEnd {
public:
    GzipEnd() {
        m_ready = inflateInit2(&m_stream, kGzipWindow) == Z_OK;
        m_state = m_ready ? State::Member : State::Failed;
    }
    ~GzipEnd() override {
        if (m_ready) {
            inflateEnd(&m_stream);
        }
    }
    GzipEnd(const GzipEnd&) = delete;
    GzipEnd& operator=(const GzipEnd&) = delete;

    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        static constexpr std::array<Bytef, 3> kMagic{0x1F, 0x8B, 0x08};
        std::size_t i = 0;
        while (i < bytes.size() && (m_state == State::Member || m_state == State::NextMember)) {
            if (m_state == State::NextMember) {
                // Another member begins with the magic bytes and the deflate method.
                if (static_cast<Bytef>(U8(bytes[i])) != kMagic[m_magic]) {
                    m_state = State::Ended;
                    break;
                }
                ++i;
                ++m_pos;
                if (++m_magic == kMagic.size()) {
                    m_magic = 0;
                    m_state = State::Member;
                    inflateBytes(kMagic.data(), kMagic.size());
                }
                continue;
            }
            const std::size_t left = bytes.size() - i;
            const auto offer = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            const uInt used = inflateBytes(reinterpret_cast<const Bytef*>(bytes.data() + i), offer);
            i += used;
            m_pos += used;
            if (m_state == State::NextMember) {
                m_end = m_pos;
            }
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State { Member, NextMember, Ended, Failed };

    // Inflates `count` bytes, or those up to the member's end (then the state is NextMember).
    // Returns the bytes consumed. Data that is not deflate ends the file after the last whole
    // member, or keeps it untrimmed when there is none.
    uInt inflateBytes(const Bytef* data, uInt count) {
        m_stream.next_in = const_cast<Bytef*>(data);
        m_stream.avail_in = count;
        while (m_stream.avail_in > 0) {
            m_stream.next_out = m_scratch.data();
            m_stream.avail_out = static_cast<uInt>(m_scratch.size());
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                inflateReset(&m_stream);
                m_state = State::NextMember;
                break;
            }
            if (rc == Z_BUF_ERROR) {
                break;  // nothing more can be done with these bytes
            }
            if (rc != Z_OK) {
                m_state = m_end > 0 ? State::Ended : State::Failed;
                break;
            }
        }
        return count - m_stream.avail_in;
    }

    z_stream m_stream{};
    bool m_ready = false;
    State m_state = State::Failed;
    std::array<Bytef, 65536> m_scratch{};
    std::uint64_t m_pos = 0;  // file offset of the next byte fed
    std::uint64_t m_end = 0;
    std::size_t m_magic = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeGzipEnd() {
    return std::make_unique<GzipEnd>();
}

}  // namespace engine::carving::formats

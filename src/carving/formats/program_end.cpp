#include <zlib.h>

#include <algorithm>
#include <array>

#include "carving/formats/byte_readers.h"
#include "carving/formats/field_walker.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

constexpr std::uint32_t kDexHeader = 0x70;
constexpr std::uint32_t kDexEndianTag = 0x1234'5678;

// Android Dalvik executables: the header states the whole file's size.
class DexEnd final : public FieldWalker {
public:
    DexEnd() { want(0, kDexHeader); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        const std::uint32_t size = r.u32(32);
        if (!r.hasText(0, "dex\n") || r.u32(36) != kDexHeader || r.u32(40) != kDexEndianTag ||
            size < kDexHeader || r.u32(52) >= size) {
            fail();
        } else {
            end(size);
        }
    }
};

constexpr std::uint16_t kFirstClassMajor = 45;  // JDK 1.0
constexpr std::uint16_t kLastClassMajor = 80;

// Java class files: the constant pool, the class's own fields, then the fields, methods and
// class attributes, each with its count and attributes by their lengths; the file ends after
// the last class attribute. Every count is 16 bits, so the walk is bounded.
class ClassEnd final : public FieldWalker {
public:
    ClassEnd() { want(0, 10); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const BeReader r(field);
        switch (m_step) {
            case Step::Head:
                if (r.u32(0) != 0xCAFE'BABE || r.u16(6) < kFirstClassMajor ||
                    r.u16(6) > kLastClassMajor || r.u16(8) == 0) {
                    fail();
                    return;
                }
                m_left = r.u16(8) - 1u;
                poolFrom(at + 10);
                return;
            case Step::Pool:
                poolEntry(at, r);
                return;
            case Step::ClassInfo:  // access flags, this and super class, interface count
                m_step = Step::Count;
                want(at + 8 + std::uint64_t{2} * r.u16(6), 2);
                return;
            case Step::Count:
                if (m_section == kClassAttributes) {
                    m_attributes = r.u16(0);
                    attributesFrom(at + 2);
                } else {
                    m_left = r.u16(0);
                    membersFrom(at + 2);
                }
                return;
            case Step::Member:  // access flags, name, descriptor, attribute count
                --m_left;
                m_attributes = r.u16(6);
                attributesFrom(at + 8);
                return;
            case Step::Attribute:  // name, length
                attributesFrom(at + 6 + r.u32(2));
                return;
        }
    }

private:
    enum class Step { Head, Pool, ClassInfo, Count, Member, Attribute };
    static constexpr int kClassAttributes = 2;  // after the fields (0) and methods (1)

    void poolFrom(std::uint64_t at) {
        if (m_left == 0) {
            m_step = Step::ClassInfo;
            want(at, 8);
        } else {
            m_step = Step::Pool;
            want(at, 3);
        }
    }

    void poolEntry(std::uint64_t at, const BeReader& r) {
        std::uint64_t size = 0;
        std::uint32_t slots = 1;
        switch (r.u8(0)) {
            case 1:  // UTF-8 text: its length
                size = 3 + std::uint64_t{r.u16(1)};
                break;
            case 7:
            case 8:
            case 16:
            case 19:
            case 20:  // class, string, method type, module, package
                size = 3;
                break;
            case 15:  // method handle
                size = 4;
                break;
            case 3:
            case 4:
            case 9:
            case 10:
            case 11:
            case 12:
            case 17:
            case 18:
                size = 5;
                break;
            case 5:
            case 6:  // long and double take two entries
                size = 9;
                slots = 2;
                break;
            default:
                fail();
                return;
        }
        if (slots > m_left) {
            fail();
            return;
        }
        m_left -= slots;
        poolFrom(at + size);
    }

    void attributesFrom(std::uint64_t at) {
        if (m_attributes > 0) {
            --m_attributes;
            m_step = Step::Attribute;
            want(at, 6);
        } else if (m_section == kClassAttributes) {
            end(at);
        } else {
            membersFrom(at);
        }
    }

    void membersFrom(std::uint64_t at) {
        if (m_left > 0) {
            m_step = Step::Member;
            want(at, 8);
        } else {
            ++m_section;
            m_step = Step::Count;
            want(at, 2);
        }
    }

    Step m_step = Step::Head;
    int m_section = 0;
    std::uint32_t m_left = 0;
    std::uint32_t m_attributes = 0;
};

constexpr std::size_t kLnkHeader = 0x4C;
constexpr std::size_t kLnkStrings = 5;  // name, relative path, working folder, arguments, icon
constexpr std::uint32_t kMaxLnkBlocks = 256;

// Windows shell links: the 76-byte header, whose flags say which parts follow (the item ID
// list, the link info, five counted strings), then extra data blocks up to the terminal block
// (a size below 4).
class LnkEnd final : public FieldWalker {
public:
    LnkEnd() { want(0, kLnkHeader); }

protected:
    void parse(std::uint64_t at, std::span<const std::byte> field) override {
        const LeReader r(field);
        switch (m_step) {
            case Step::Header:
                m_flags = r.u32(20);
                if (r.u32(0) != kLnkHeader || r.u32(4) != 0x0002'1401 || r.u8(12) != 0xC0 ||
                    r.u8(19) != 0x46) {
                    fail();
                } else if (m_flags & 0x1) {
                    m_step = Step::IdList;
                    want(kLnkHeader, 2);
                } else {
                    linkInfoFrom(kLnkHeader);
                }
                return;
            case Step::IdList:
                linkInfoFrom(at + 2 + r.u16(0));
                return;
            case Step::LinkInfo:
                if (r.u32(0) < 0x1C) {
                    fail();
                } else {
                    stringsFrom(at + r.u32(0));
                }
                return;
            case Step::String: {
                const std::uint64_t unit = (m_flags & 0x80) ? 2 : 1;  // Unicode strings
                stringsFrom(at + 2 + unit * r.u16(0));
                return;
            }
            case Step::Block: {
                const std::uint32_t size = r.u32(0);
                if (size < 4) {
                    end(at + 4);
                } else if (++m_blocks > kMaxLnkBlocks) {
                    fail();
                } else {
                    want(at + size, 4);
                }
                return;
            }
        }
    }

private:
    enum class Step { Header, IdList, LinkInfo, String, Block };

    void linkInfoFrom(std::uint64_t at) {
        if (m_flags & 0x2) {
            m_step = Step::LinkInfo;
            want(at, 4);
        } else {
            stringsFrom(at);
        }
    }

    // The next string the flags name (bits 2 to 6), or the extra data after the last.
    void stringsFrom(std::uint64_t at) {
        while (m_string < kLnkStrings && (m_flags & (0x4u << m_string)) == 0) {
            ++m_string;
        }
        if (m_string < kLnkStrings) {
            ++m_string;
            m_step = Step::String;
        } else {
            m_step = Step::Block;
        }
        want(at, m_step == Step::String ? 2 : 4);
    }

    Step m_step = Step::Header;
    std::uint32_t m_flags = 0;
    std::size_t m_string = 0;
    std::uint32_t m_blocks = 0;
};

constexpr std::size_t kItsfHeader = 0x58;  // version 2; version 3 adds 8 bytes
constexpr std::uint32_t kHeaderSectionMagic = 0x01FE;

// Compiled HTML help: the ITSF header lists two header sections by offset and length; the
// first states the whole file's size.
class ChmEnd final : public FieldWalker {
public:
    ChmEnd() { want(0, kItsfHeader); }

protected:
    void parse(std::uint64_t, std::span<const std::byte> field) override {
        const LeReader r(field);
        if (m_directoryEnd == 0) {
            const std::uint32_t version = r.u32(4);
            const std::uint32_t length = r.u32(8);
            const std::uint64_t section0 = r.u64(0x38);
            const std::uint64_t directory = r.u64(0x48);
            m_directoryEnd = directory + r.u64(0x50);
            if (!r.hasText(0, "ITSF") || version < 2 || version > 3 || length < kItsfHeader ||
                section0 < length || r.u64(0x40) < 24 || directory < length ||
                m_directoryEnd < directory) {
                fail();
                return;
            }
            want(section0, 24);
            return;
        }
        const std::uint64_t size = r.u64(8);
        if (r.u32(0) != kHeaderSectionMagic || size < m_directoryEnd) {
            fail();
        } else {
            end(size);
        }
    }

private:
    std::uint64_t m_directoryEnd = 0;
};

constexpr std::size_t kSwfHeader = 8;
constexpr std::size_t kZwsHeader = 17;  // lengths, then the 5 bytes of LZMA properties

// Flash movies. "FWS": the header's length is the file's. "ZWS": the header states the LZMA
// data's length. "CWS": the length counts the file as it is once inflated, so the zlib stream
// after the header is inflated to its end, and the inflated length must be the stated one.
class SwfEnd final : public FormatEnd {
public:
    SwfEnd() = default;
    ~SwfEnd() override {
        if (m_inflating) {
            inflateEnd(&m_stream);
        }
    }
    SwfEnd(const SwfEnd&) = delete;
    SwfEnd& operator=(const SwfEnd&) = delete;

    std::optional<std::uint64_t> feed(std::span<const std::byte> bytes) override {
        std::size_t i = 0;
        while (i < bytes.size() && m_state == State::Header) {
            m_head[m_headBytes++] = U8(bytes[i++]);
            header();
        }
        if (m_state == State::Inflating && i < bytes.size()) {
            inflateFrom(bytes.subspan(i));
        }
        if (m_state == State::Ended) {
            return m_end;
        }
        return std::nullopt;
    }

private:
    enum class State { Header, Inflating, Ended, Failed };

    void header() {
        if (m_headBytes < kSwfHeader) {
            return;
        }
        const LeReader r(std::as_bytes(std::span(m_head)));
        const std::uint32_t length = r.u32(4);
        const std::uint8_t kind = m_head[0];
        if (m_head[1] != 'W' || m_head[2] != 'S' || length <= kSwfHeader) {
            m_state = State::Failed;
        } else if (kind == 'F') {
            finish(length);
        } else if (kind == 'Z' && m_headBytes == kZwsHeader) {
            finish(kZwsHeader + std::uint64_t{r.u32(8)});
        } else if (kind == 'C') {
            m_state = inflateInit(&m_stream) == Z_OK ? State::Inflating : State::Failed;
            m_inflating = m_state == State::Inflating;
            m_pos = kSwfHeader;
        } else if (kind != 'Z') {
            m_state = State::Failed;
        }
    }

    void finish(std::uint64_t end) {
        m_end = end;
        m_state = State::Ended;
    }

    void inflateFrom(std::span<const std::byte> bytes) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data()));
        m_stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const uInt offered = m_stream.avail_in;
        while (m_stream.avail_in > 0) {
            m_stream.next_out = m_scratch.data();
            m_stream.avail_out = static_cast<uInt>(m_scratch.size());
            const int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                const LeReader r(std::as_bytes(std::span(m_head)));
                if (m_stream.total_out + kSwfHeader == r.u32(4)) {
                    finish(m_pos + (offered - m_stream.avail_in));
                } else {
                    m_state = State::Failed;
                }
                return;
            }
            if (rc == Z_BUF_ERROR) {
                break;
            }
            if (rc != Z_OK) {
                m_state = State::Failed;
                return;
            }
        }
        m_pos += offered - m_stream.avail_in;
    }

    State m_state = State::Header;
    std::array<std::uint8_t, kZwsHeader> m_head{};
    std::size_t m_headBytes = 0;
    z_stream m_stream{};
    bool m_inflating = false;
    std::array<Bytef, 65536> m_scratch{};
    std::uint64_t m_pos = 0;
    std::uint64_t m_end = 0;
};

}  // namespace

std::unique_ptr<FormatEnd> MakeDexEnd() {
    return std::make_unique<DexEnd>();
}

std::unique_ptr<FormatEnd> MakeClassEnd() {
    return std::make_unique<ClassEnd>();
}

std::unique_ptr<FormatEnd> MakeLnkEnd() {
    return std::make_unique<LnkEnd>();
}

std::unique_ptr<FormatEnd> MakeChmEnd() {
    return std::make_unique<ChmEnd>();
}

std::unique_ptr<FormatEnd> MakeSwfEnd() {
    return std::make_unique<SwfEnd>();
}

}  // namespace engine::carving::formats

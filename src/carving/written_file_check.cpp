/*
 * Computes a running SHA-256 over bytes as they are written, and judges from a format end reader
 * fed the same bytes whether the written file holds its whole format. Sha256Stream wraps one
 * OpenSSL digest context that is finished once. Any library failure sticks in m_failed, so later
 * calls do nothing and finishHex returns empty. FileStructureCheck picks a reader from the
 * upper-cased extension and feeds it until it finds an end or damage. At finish it asks the reader
 * for an end once more, and JudgeStructure turns reader, end and length into a verdict.
 */
#include "carving/written_file_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace engine::carving {

// Keeps the OpenSSL context behind a pointer so the header needs no OpenSSL include; the
// destructor frees it when the stream goes.
struct Sha256Stream::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : m_context(std::make_unique<Context>()) {
    m_context->ctx = EVP_MD_CTX_new();
    // A failed allocation or init marks the stream failed, so update skips its work and finishHex
    // returns an empty string instead of a digest.
    m_failed =
        m_context->ctx == nullptr || EVP_DigestInit_ex(m_context->ctx, EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const std::byte> bytes) {
    if (m_failed || bytes.empty()) {
        return;
    }
    // A failed update fails the whole stream, so a digest over only part of the bytes is never
    // reported.
    m_failed = EVP_DigestUpdate(m_context->ctx, bytes.data(), bytes.size()) != 1;
}

std::string Sha256Stream::finishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context->ctx, digest.data(), &length) != 1) {
        m_failed = true;
        return {};
    }
    // The context has been finalised, so a second finishHex returns empty instead of finalising it
    // again.
    m_failed = true;  // spent
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte gives two digits, high nibble first: 0x3c gives "3c", so SHA-256's 32 bytes
        // give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string StructureCheck::text() const {
    switch (verdict) {
        case StructureVerdict::Ok:
            // For example, length 1000 and formatEnd 900 give "ok: 100 bytes follow its end";
            // formatEnd equal to length gives plain "ok".
            if (formatEnd < length) {
                return "ok: " + std::to_string(length - formatEnd) + " bytes follow its end";
            }
            return "ok";
        case StructureVerdict::Truncated:
            return "truncated";
        case StructureVerdict::Damaged:
            return "damaged";
        case StructureVerdict::Unchecked:
            break;
    }
    return "unchecked";
}

StructureCheck JudgeStructure(const FormatEnd* reader, std::optional<std::uint64_t> end,
                              std::uint64_t length) {
    StructureCheck check;
    check.length = length;
    if (reader == nullptr) {
        return check;
    }
    // Damage is tested first, so a damaged reader wins over any end it may have reported.
    if (reader->damaged()) {
        check.verdict = StructureVerdict::Damaged;
    } else if (!end || *end > length) {
        check.verdict = StructureVerdict::Truncated;
    } else {
        check.verdict = StructureVerdict::Ok;
        check.formatEnd = *end;
    }
    return check;
}

FileStructureCheck::FileStructureCheck(std::string_view nameOrExtension) {
    // "photo.jpg" gives "jpg", ".jpg" gives "jpg" and "jpg" (no dot) is kept whole; "name." gives
    // an empty extension, so no reader is made and the verdict stays Unchecked.
    const std::size_t dot = nameOrExtension.rfind('.');
    std::string extension(dot == std::string_view::npos ? nameOrExtension
                                                        : nameOrExtension.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!extension.empty()) {
        m_reader = MakeFormatEnd(extension);
    }
}

void FileStructureCheck::feed(std::span<const std::byte> bytes) {
    // Counts every byte, even after the reader has stopped, so finish can tell the reader the full
    // amount fed.
    m_fed += bytes.size();
    if (m_reader && !m_end && !m_reader->damaged()) {
        m_end = m_reader->feed(bytes);
    }
}

StructureCheck FileStructureCheck::finish(std::uint64_t length) {
    // A reader that found no end while fed is asked once more with the total fed, for formats
    // whose end is only known when the data stops.
    if (m_reader && !m_end && !m_reader->damaged()) {
        m_end = m_reader->atEnd(m_fed);
    }
    return JudgeStructure(m_reader.get(), m_end, length);
}

}  // namespace engine::carving

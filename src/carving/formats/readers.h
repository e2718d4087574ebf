#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "carving/format_end.h"

namespace engine::carving::formats {

// One end reader per format family; format_table.cpp maps extensions to them.
std::unique_ptr<FormatEnd> MakeJpegEnd();
std::unique_ptr<FormatEnd> MakePngEnd();
std::unique_ptr<FormatEnd> MakeGifEnd();
std::unique_ptr<FormatEnd> MakeBmpEnd();
std::unique_ptr<FormatEnd> MakeRiffEnd();  // WAV, AVI, WEBP
std::unique_ptr<FormatEnd> MakePdfEnd();
std::unique_ptr<FormatEnd> MakeZipEnd();
std::unique_ptr<FormatEnd> MakeMp3End();
std::unique_ptr<FormatEnd> MakeSqliteEnd();
std::unique_ptr<FormatEnd> MakeRtfEnd();
std::unique_ptr<FormatEnd> MakeTiffEnd();  // TIF, CR2, ORF, RW2
std::unique_ptr<FormatEnd> MakeGzipEnd();

// Sound and video containers.
std::unique_ptr<FormatEnd> MakeIsoBoxEnd();    // MP4, MOV, 3GP, M4A, HEIC, JP2
std::unique_ptr<FormatEnd> MakeMatroskaEnd();  // MKV, WEBM
std::unique_ptr<FormatEnd> MakeOggEnd();
std::unique_ptr<FormatEnd> MakeFlacEnd();
std::unique_ptr<FormatEnd> MakeFlvEnd();
std::unique_ptr<FormatEnd> MakeAsfEnd();              // ASF, WMV
std::unique_ptr<FormatEnd> MakeProgramStreamEnd();    // MPG, VOB
std::unique_ptr<FormatEnd> MakeTransportStreamEnd();  // TS
std::unique_ptr<FormatEnd> MakeM2tsEnd();
std::unique_ptr<FormatEnd> MakeAiffEnd();
std::unique_ptr<FormatEnd> MakeAuEnd();
std::unique_ptr<FormatEnd> MakeMidiEnd();
// The header checks of these formats, or nothing for an extension that is not among them.
std::optional<bool> MediaHeaderHolds(std::string_view extension, std::span<const std::byte> head,
                                     std::uint64_t maximumBytes);

}  // namespace engine::carving::formats

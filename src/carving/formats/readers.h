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
std::unique_ptr<FormatEnd> MakeBzip2End();
std::unique_ptr<FormatEnd> MakeXzEnd();
std::unique_ptr<FormatEnd> MakeZstdEnd();
std::unique_ptr<FormatEnd> MakeSevenZipEnd();
std::unique_ptr<FormatEnd> MakeTarEnd();
std::unique_ptr<FormatEnd> MakeRarEnd();  // RAR 4 and 5
std::unique_ptr<FormatEnd> MakeCabEnd();
std::unique_ptr<FormatEnd> MakeOle2End();  // DOC, XLS, PPT, MSG
std::unique_ptr<FormatEnd> MakePstEnd();
std::unique_ptr<FormatEnd> MakePeEnd();  // EXE, DLL
std::unique_ptr<FormatEnd> MakeElfEnd();
std::unique_ptr<FormatEnd> MakePsdEnd();
std::unique_ptr<FormatEnd> MakeIcoEnd();
std::unique_ptr<FormatEnd> MakeFontEnd();  // TTF, OTF
std::unique_ptr<FormatEnd> MakeEvtxEnd();
std::unique_ptr<FormatEnd> MakeEpsEnd();  // with the binary preview header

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
std::unique_ptr<FormatEnd> MakeDjvuEnd();
std::unique_ptr<FormatEnd> MakeAuEnd();
std::unique_ptr<FormatEnd> MakeMidiEnd();
std::unique_ptr<FormatEnd> MakeRmEnd();
std::unique_ptr<FormatEnd> MakeMxfEnd();
std::unique_ptr<FormatEnd> MakeDvEnd();

// Camera raws, programs, documents.
std::unique_ptr<FormatEnd> MakeRafEnd();
std::unique_ptr<FormatEnd> MakeMrwEnd();
std::unique_ptr<FormatEnd> MakePcxEnd();
std::unique_ptr<FormatEnd> MakeDexEnd();
std::unique_ptr<FormatEnd> MakeClassEnd();
std::unique_ptr<FormatEnd> MakeLnkEnd();
std::unique_ptr<FormatEnd> MakeChmEnd();
std::unique_ptr<FormatEnd> MakeSwfEnd();  // FWS, CWS (inflated), ZWS
// The header checks of these formats, or nothing for an extension that is not among them.
std::optional<bool> MediaHeaderHolds(std::string_view extension, std::span<const std::byte> head,
                                     std::uint64_t maximumBytes);
// The same for camera raws, programs and documents.
std::optional<bool> ProgramHeaderHolds(std::string_view extension, std::span<const std::byte> head,
                                       std::uint64_t maximumBytes);

}  // namespace engine::carving::formats

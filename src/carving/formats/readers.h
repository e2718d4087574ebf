#pragma once

#include <memory>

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

}  // namespace engine::carving::formats

// libFuzzer target: the TIFF reader on arbitrary bytes. Refusals (EInvalidGraphic, the size
// limit) are expected; any other exception, crash, sanitizer report or hang is a finding. A
// picture it accepts must stand upright in a consistent bitmap of one of the reader's formats.
#include <cstddef>
#include <cstdint>

#include "ReaderChecks.h"
#include "toolkit/TiffReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzing::LimitPictureSize(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    return fuzzing::ReadAndExercise(tk::LoadTiffFromMemory, AData, ASize, true);
}

// libFuzzer target: the BMP reader on arbitrary bytes. Refusals are expected; any other
// exception, crash, sanitizer report or hang is a finding.
#include <cstddef>
#include <cstdint>

#include "ReaderChecks.h"
#include "toolkit/BmpReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzing::LimitPictureSize(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    return fuzzing::ReadAndExercise(tk::LoadBmpFromMemory, AData, ASize, false);
}

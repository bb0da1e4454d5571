// libFuzzer target: the BMP reader on arbitrary bytes. Refusals are expected; any other
// exception, crash, sanitizer report or hang is a finding.
#include <cstddef>
#include <cstdint>

#include "ReaderChecks.h"
#include "toolkit/BmpReader.h"
#include "toolkit/PictureLimits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep each input fast; the limit's own check stays in the path.
    tk::SetMaxPicturePixels(4'000'000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    tk::TBitmap bitmap;
    try {
        tk::LoadBmpFromMemory(AData, ASize, bitmap);
    } catch (const tk::EInvalidGraphic&) {
        return 0;
    } catch (const tk::EPictureTooLarge&) {
        return 0;
    }
    fuzzing::ExerciseBitmap(bitmap);
    return 0;
}

// libFuzzer target: the PNG reader on arbitrary bytes. Refusals (EInvalidGraphic, the size
// limit) are expected; any other exception, crash, sanitizer report or hang is a finding. A
// picture it accepts must stand upright in a consistent bitmap of one of the reader's formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ReaderChecks.h"
#include "toolkit/PngReader.h"
#include "toolkit/PictureLimits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep each input fast; the limit's own check stays in the path.
    tk::SetMaxPicturePixels(4'000'000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    tk::TBitmap bitmap;
    try {
        tk::LoadPngFromMemory(AData, ASize, bitmap);
    } catch (const tk::EInvalidGraphic&) {
        return 0;
    } catch (const tk::EPictureTooLarge&) {
        return 0;
    }
    fuzzing::ExpectReaderFormat(bitmap);
    fuzzing::ExerciseBitmap(bitmap);
    return 0;
}

// libFuzzer target: the JPEG reader on arbitrary bytes. Decoder errors and the size limit are
// expected; any other exception, crash, sanitizer report or hang is a finding.
#include <cstddef>
#include <cstdint>

#include "ReaderChecks.h"
#include "toolkit/JpegImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzzing::LimitPictureSize(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    try {
        tk::TJpegImage jpeg;
        jpeg.LoadFromMemory(AData, ASize);
        fuzzing::ExerciseBitmap(jpeg.Bitmap());
    } catch (const tk::EJpegError&) {
    } catch (const tk::EPictureTooLarge&) {
    }
    return 0;
}

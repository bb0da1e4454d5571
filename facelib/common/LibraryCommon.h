#pragma once
// What the five face libraries share: where their models are, the checks every call makes
// on its arguments, and the guard that turns any C++ exception into a result code, so that
// nothing thrown inside the engine ever crosses the C boundary.
#include <cfenv>
#include <filesystem>
#include <new>
#include <opencv2/core.hpp>

#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Error.h"
#include "engine/face/FaceRegion.h"
#include "engine/graph/Weights.h"

namespace tamblet::facelib {

// <folder of the shared library that contains this code>/models. The libraries are found
// by the program through its run path; their models travel with them.
std::filesystem::path ModelDirectory();

// FACESDK_E_BUFFER_TOO_SMALL for a null buffer or one below FACESDK_MIN_WORK_BUFFER_SIZE.
FACESDK_RESULT CheckWorkBuffer(const void* workBuf, std::int32_t workBufSize);

// FACESDK_OK, FACESDK_E_INVALID_PARAM (null), FACESDK_E_UNSUPPORTED_FORMAT (not FACESDK_PAF_BGR24) or
// FACESDK_E_INVALID_IMAGE (non-positive size, pitch below 3 * width, null plane, a size whose
// byte count overflows).
FACESDK_RESULT CheckImage(const OFFSCREEN* image);

// The picture of a checked descriptor as a BGR matrix over the caller's pixels (no copy).
cv::Mat ImageView(const OFFSCREEN& image);

// Runs body() (which returns a result code) and maps what escapes it:
// ModelError -> FACESDK_E_MODEL_MISSING / FACESDK_E_MODEL_CORRUPT, engine::FaceInputError ->
// FACESDK_E_INVALID_REGION or FACESDK_E_NO_FACE, std::bad_alloc -> FACESDK_E_NO_MEMORY, anything else -> FACESDK_E_UNKNOWN.
template <class Body>
FACESDK_RESULT Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const engine::ModelError& e) {
        return e.kind() == engine::ModelError::Missing ? FACESDK_E_MODEL_MISSING : FACESDK_E_MODEL_CORRUPT;
    } catch (const engine::FaceInputError& e) {
        return e.kind() == engine::FaceInputError::NoFace ? FACESDK_E_NO_FACE : FACESDK_E_INVALID_REGION;
    } catch (const std::bad_alloc&) {
        return FACESDK_E_NO_MEMORY;
    } catch (...) {
        return FACESDK_E_UNKNOWN;
    }
}

// Guarded() with every floating-point exception masked while the engine works, the caller's
// environment (masks and flags) restored after: the program calls the libraries with the
// invalid-operation, zero-divide and overflow traps on, and network arithmetic must not
// raise SIGFPE there.
template <class Body>
FACESDK_RESULT GuardedMasked(Body&& body) noexcept {
    std::fenv_t saved;
    std::feholdexcept(&saved);
    const FACESDK_RESULT rc = Guarded(std::forward<Body>(body));
    std::fesetenv(&saved);
    return rc;
}

}  // namespace tamblet::facelib

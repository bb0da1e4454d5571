/* Basic types and records shared by the five face libraries. Plain C, 64-bit Linux.
   All integers are signed 32-bit unless their type says otherwise. */
#ifndef TAMBLET_FACESDK_COMMONDEF_H
#define TAMBLET_FACESDK_COMMONDEF_H

#include <stdint.h>

#if defined(__GNUC__)
#define FACESDK_API __attribute__((visibility("default")))
#else
#define FACESDK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A result code: 0 is success; the other values are listed in FaceSDK_Error.h. */
typedef int32_t FACESDK_RESULT;
/* An engine handle: opaque; null means no engine. */
typedef void* FACESDK_HANDLE;

/* A rectangle in picture pixels, y growing downwards; right and bottom are exclusive. */
typedef struct __tag_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} __tag_rect;

/* The faces handed to age or gender estimation: lFaceCount rectangles and orientation codes,
   both arrays owned by the caller. */
typedef struct ESTIMATION_FACEINPUT {
    __tag_rect* pFaceRects;
    int32_t* pFaceOrients;
    int32_t lFaceCount;
} ESTIMATION_FACEINPUT;

#ifdef __cplusplus
}
#endif
#endif

/* The picture handed to every analysis call: one plane of 24-bit pixels, bytes blue, green,
   red, rows top to bottom. The caller owns the pixels; the libraries only read them. */
#ifndef TAMBLET_FACESDK_OFFSCREEN_H
#define TAMBLET_FACESDK_OFFSCREEN_H

#include "FaceSDK_CommonDef.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one pixel format the libraries accept: 24 bits per pixel, bytes blue, green, red. */
#define FACESDK_PAF_BGR24 0x201u

typedef struct __tag_OFFSCREEN {
    uint32_t u32PixelArrayFormat; /* FACESDK_PAF_BGR24 */
    int32_t i32Width;             /* pixels, > 0 */
    int32_t i32Height;            /* pixels, > 0 */
    uint8_t* ppu8Plane[4];        /* [0]: first byte of the top row; the others null */
    int32_t pi32Pitch[4];         /* [0]: bytes from one row to the next, >= 3 * width */
} __tag_OFFSCREEN;

typedef __tag_OFFSCREEN OFFSCREEN;

#ifdef __cplusplus
}
#endif
#endif

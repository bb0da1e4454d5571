/* Result codes of the five face libraries. */
#ifndef TAMBLET_FACESDK_ERROR_H
#define TAMBLET_FACESDK_ERROR_H

#define FACESDK_OK                   0  /* success */
#define FACESDK_E_UNKNOWN            1  /* an internal failure (an exception inside the engine) */
#define FACESDK_E_INVALID_PARAM      2  /* a null handle, a null out-pointer or a null argument */
#define FACESDK_E_BUFFER_TOO_SMALL   3  /* work buffer null or below FACESDK_MIN_WORK_BUFFER_SIZE */
#define FACESDK_E_NO_MEMORY          4  /* the engine could not allocate memory */
#define FACESDK_E_MODEL_MISSING      5  /* a model file is not where the library expects it */
#define FACESDK_E_MODEL_CORRUPT      6  /* a model file is truncated, malformed or inconsistent */
#define FACESDK_E_NOT_AVAILABLE      7  /* the operation is not available in this build */
#define FACESDK_E_UNSUPPORTED_FORMAT 8  /* the picture's pixel format is not FACESDK_PAF_BGR24 */
#define FACESDK_E_INVALID_IMAGE      9  /* non-positive size, pitch below 3 * width, null plane */
#define FACESDK_E_INVALID_REGION    10  /* a face rectangle of zero area or wholly outside the picture */
#define FACESDK_E_INVALID_COUNT     11  /* a face count of zero or less, or null face arrays */
#define FACESDK_E_INVALID_FEATURE   12  /* a feature block of wrong size, magic, version, dimension
                                        or with non-finite values */
#define FACESDK_E_INVALID_SETTING   13  /* scale, maximal face count or orientation priority out of range */
#define FACESDK_E_NO_FACE           14  /* feature extraction found no usable landmarks in the region */

#endif

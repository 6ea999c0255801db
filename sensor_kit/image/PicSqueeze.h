/* libPicSqueeze.so: turns an image the sensor sent, raw (kind 44) or squeezed (kind 60), into a
 * raw 8-bit grey image with the same 12-byte header (layout in SqueezedImageFormat.h). */
#ifndef PIC_SQUEEZE_H
#define PIC_SQUEEZE_H

#include <stdint.h>

#define COMPRESS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  COMPRESS_OK = 0,
  COMPRESS_ERR_FAILED = -1,    /* image dimensions not multiples of 4, or another decoder failure */
  COMPRESS_ERR_PARAMETER = -5, /* a missing argument, a short input or output, or a damaged image */
  COMPRESS_ERR_MEMORY = -6     /* no memory for the coefficients */
};

/* size = rows x columns + 12 from the header of image (at least 12 bytes). */
COMPRESS_EXPORT int COMPRESS_GetRawImageSize(const uint8_t* image, uint32_t length, uint32_t* size);

/* Writes the raw image into output, whose size *outputLength gives; a squeezed image sets
 * *outputLength to the raw size on success. After a failure output may hold part of the pixels. */
COMPRESS_EXPORT int COMPRESS_UnCompressImage(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                             uint32_t* outputLength);

#ifdef __cplusplus
}
#endif

#endif

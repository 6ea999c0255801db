/* The WSQ codec library libWSQ_DLL.so: FBI WSQ gray-scale fingerprint image compression of
 * 8-bit grey images, loaded by name and called through these entries. */
#ifndef WSQ_DLL_H
#define WSQ_DLL_H

#define WSQ_DLL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 is success. */
enum {
  WSQ_OK = 0,
  WSQ_MEMORY_ERROR = 499, /* the decoder could not get memory */

  /* 700..799: the compressed data is corrupt, one code a kind of fault */
  WSQ_CORRUPT_NOT_WSQ = 700,   /* no SOI marker at the start */
  WSQ_CORRUPT_TRUNCATED = 701, /* ends inside a segment or before EOI */
  WSQ_CORRUPT_MARKER = 702,    /* unknown, repeated or misplaced marker */
  WSQ_CORRUPT_SEGMENT = 703,   /* a segment's length does not fit its content */
  WSQ_CORRUPT_FRAME = 704,
  WSQ_CORRUPT_TRANSFORM_TABLE = 705,
  WSQ_CORRUPT_FILTER_LENGTH = 706, /* even-length filters, which no encoder in service writes */
  WSQ_CORRUPT_QUANTIZATION = 707,
  WSQ_CORRUPT_HUFFMAN_TABLE = 708,
  WSQ_CORRUPT_MISSING_TABLE = 709,
  WSQ_CORRUPT_ENTROPY_DATA = 710,
  WSQ_CORRUPT_TOO_LARGE = 711, /* more pixels than this library decodes */
  WSQ_CORRUPT_FIRST = 700,
  WSQ_CORRUPT_LAST = 799,

  WSQ_COMPRESS_NO_INPUT = 5000,
  WSQ_COMPRESS_OUTPUT_TOO_SMALL = 5001, /* the output buffer cannot hold the compressed data */
  WSQ_COMPRESS_BAD_FREE_OPTION = 5002,  /* only 0: the caller keeps its buffers */
  WSQ_COMPRESS_BAD_ROWS = 5003,         /* 1..65535 */
  WSQ_COMPRESS_BAD_COLUMNS = 5004,      /* 1..65535, at most 40,000,000 pixels in all */
  WSQ_COMPRESS_BAD_RATIO = 5005,        /* 2.0..100.0 */
  WSQ_COMPRESS_NO_MEMORY = 5006,
  WSQ_COMPRESS_NULL_SIZE = 5007,
  WSQ_COMPRESS_NULL_RATIO = 5008,
  WSQ_COMPRESS_NULL_OUTPUT = 5009, /* no output buffer */

  WSQ_DECOMPRESS_NO_INPUT = 6000,
  WSQ_DECOMPRESS_BAD_SCALE = 6001, /* 1, 2 or 4 */
  WSQ_DECOMPRESS_NULL_ROWS = 6002,
  WSQ_DECOMPRESS_NULL_COLUMNS = 6003,
  WSQ_DECOMPRESS_NULL_BLACK = 6004,
  WSQ_DECOMPRESS_NULL_WHITE = 6005,
  WSQ_DECOMPRESS_NULL_SIZE = 6006,
  WSQ_DECOMPRESS_NULL_OUTPUT = 6007,
  WSQ_DECOMPRESS_NULL_PPI = 6008,

  WSQ_VERSION_NULL_TEXT = 7000,
  WSQ_VERSION_TEXT_TOO_SMALL = 7001
};

/* Compresses rows x columns pixels (row-major, no gaps) at the requested ratio of raw to
 * compressed size. *wsq is the caller's buffer of *wsq_size bytes; on success it holds the
 * stream, *wsq_size its length and *ratio_achieved the ratio reached. free_option must be 0;
 * option1 and option2 are taken for the callers' sake and do not change the result. */
WSQ_DLL_EXPORT int wsq_compress_raw(const unsigned char* raw, int free_option, int rows, int columns, float ratio,
                                    unsigned char option1, unsigned char option2, unsigned char** wsq, int* wsq_size,
                                    float* ratio_achieved);

/* As wsq_compress_raw, but records ppi as the image's resolution in the stream's NISTCOM
 * comment, where wsq_compress_raw records 500; a ppi of 0 or less records -1, unknown. */
WSQ_DLL_EXPORT int wsq_compress_raw_ppi(const unsigned char* raw, int free_option, int rows, int columns, float ratio,
                                        unsigned char option1, unsigned char option2, unsigned char** wsq,
                                        int* wsq_size, float* ratio_achieved, int ppi);

/* Decompresses wsq_size bytes of WSQ data at scale 1, 2 or 4 (full, half or a quarter of each
 * side). On success *raw is a new buffer from malloc of *raw_size = *rows x *columns pixels,
 * which the caller releases with free(); the scanner's black and white levels come from the
 * frame header. Nothing beyond the wsq_size bytes is read.
 *
 * Nine arguments, where the outside library took eight: the input length wsq_size is the second
 * argument, between the data and the scale. The outside entry had no length and read the stream
 * up to its end marker, which is unsafe on data from a file or a peer; a caller written for the
 * eight-argument entry passes the length of its WSQ buffer here and the rest unchanged. */
WSQ_DLL_EXPORT int wsq_decompress_raw(const unsigned char* wsq, int wsq_size, int scale, int* rows, int* columns,
                                      unsigned char* black, unsigned char* white, int* raw_size, unsigned char** raw);

/* As wsq_decompress_raw, and *ppi receives the resolution of the image returned: the one the
 * stream's NISTCOM comment records, divided by the scale; -1 when the stream records none. */
WSQ_DLL_EXPORT int wsq_decompress_raw_ppi(const unsigned char* wsq, int wsq_size, int scale, int* rows, int* columns,
                                          unsigned char* black, unsigned char* white, int* raw_size,
                                          unsigned char** raw, int* ppi);

/* Writes the library's version text, zero-terminated, into text; size is how many characters
 * it may hold besides the terminating zero. */
WSQ_DLL_EXPORT int wsq_version(char* text, int size);

typedef int (*wsq_compress_raw_t)(const unsigned char*, int, int, int, float, unsigned char, unsigned char,
                                  unsigned char**, int*, float*);
typedef int (*wsq_compress_raw_ppi_t)(const unsigned char*, int, int, int, float, unsigned char, unsigned char,
                                      unsigned char**, int*, float*, int);
typedef int (*wsq_decompress_raw_t)(const unsigned char*, int, int, int*, int*, unsigned char*, unsigned char*, int*,
                                    unsigned char**);
typedef int (*wsq_decompress_raw_ppi_t)(const unsigned char*, int, int, int*, int*, unsigned char*, unsigned char*,
                                        int*, unsigned char**, int*);
typedef int (*wsq_version_t)(char*, int);

#ifdef __cplusplus
}
#endif

#endif

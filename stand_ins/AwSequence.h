/* The sequence-check library libAWSEQUENCE.so: one sequence object holds the finger and slap
 * images of one applicant under image numbers and answers quality, minutiae, pattern, slap
 * segmentation, encoding and matching questions about them. Linked at load time by the
 * integration library and the enrolment bridge, which reach it through their TSequence component.
 *
 * Every function returns 0 on success or a positive library code (AWSEQ_ERR_...), except
 * AwSeqGetWarningCount, AwSeqGetWarningCode and AwSeqGetVersion, which say what they return.
 * Sizes are passed height (rows) first, then width (columns). An unknown handle gives
 * AWSEQ_ERR_NULL_POINTER_ADDRESS.
 *
 * Image numbers (1..45):
 *   1-10   single (rolled) image of finger 1..10 (1 right thumb .. 5 right little,
 *          6 left thumb .. 10 left little); fingers 1..10 also carry a missing-finger status
 *   11, 12 flat right thumb, flat left thumb
 *   13, 34 right four-finger slap; loading one segments it into 15-18 (flat right index to
 *          little, fingertip to first joint) and 23-26 (the same fingers with a wider margin)
 *   14, 35 left four-finger slap; segmented into 19-22 and 27-30 likewise
 *   31     two-thumb slap; segmented into 32 (right thumb) and 33 (left thumb)
 *   36-45  further finger images; 39 and 42 cannot be loaded
 *   23-30, 32 and 33 are made by loading a slap only
 *   80-87  accepted by AwSeqSetFingerRaw only: load 15..22 directly
 * A slap number answers for the slap, a derived number for its finger; loading a slap again
 * replaces what it made, clearing it removes what it made.
 *
 * Scores: 0..200000, higher is more alike; more than 50000 is a match (the match cut-off the
 * callers normally set, AWSEQ_MATCH_THRESHOLD). Orientation with a score: degrees -180..180 by
 * which the second finger lies turned against the first, counter-clockwise positive.
 *
 * The encoding: exactly AWSEQ_ENCODING_SIZE (1200) bytes, stored by the host as the operator's
 * template, so this layout is fixed. Multi-byte values are big-endian.
 *   offset  size  content
 *   0       2     magic 'S' 'Q'
 *   2       1     format version, 1
 *   3       1     NFIQ-style class of the image, 1 (best) .. 5 (worst)
 *   4       2     width of the source image in pixels
 *   6       2     height of the source image in pixels
 *   8       1     quality score 0..100
 *   9       1     number of cores found
 *   10      1     number of deltas found
 *   11      1     pattern class (AWSEQ_PATTERN_...)
 *   12      2     length L of the minutiae template, 8..1184
 *   14      2     reserved, 0
 *   16      L     minutiae template of the imaging library's template format: an 8-byte header,
 *                 4- or 5-byte minutia records as that header says (imaging/TemplateFormat.h)
 *                 and the packed block orientation map
 *   16 + L  rest  0
 * A reader takes an encoding only when the magic and version match, L lies in 8..1184, the
 * template's own header announces exactly L bytes and the bytes after it are 0.
 */
#ifndef AW_SEQUENCE_H
#define AW_SEQUENCE_H

#include <stdint.h>

#define AWSEQ_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t AwSeqHandle; /* 0 is no object */

enum {
  AWSEQ_ENCODING_SIZE = 1200,
  AWSEQ_ENCODING_HEADER_SIZE = 16,
  AWSEQ_ENCODING_VERSION = 1,
  AWSEQ_LOWEST_IMAGE = 1,
  AWSEQ_HIGHEST_IMAGE = 45,
  AWSEQ_FIRST_ALIAS = 80, /* 80..87 load 15..22 */
  AWSEQ_LAST_ALIAS = 87,
  AWSEQ_HIGHEST_SCORE = 200000,
  AWSEQ_MATCH_THRESHOLD = 50000,
  AWSEQ_LARGEST_SIDE = 4096, /* either side of a loaded image */

  /* finger missing status, fingers 1..10 */
  AWSEQ_FINGER_PRESENT = 0,
  AWSEQ_FINGER_MISSING = 1, /* matching that finger gives AWSEQ_ERR_FINGER_NOT_USED */
  AWSEQ_FINGER_UNCHECKED = 2,

  /* image source: only recorded and read back */
  AWSEQ_SOURCE_UNKNOWN = 0,
  AWSEQ_SOURCE_LIVE_SCAN = 1,
  AWSEQ_SOURCE_CARD_SCAN = 2,

  /* pattern classes */
  AWSEQ_PATTERN_ARCH = 1,
  AWSEQ_PATTERN_LEFT_LOOP = 2,
  AWSEQ_PATTERN_RIGHT_LOOP = 3,
  AWSEQ_PATTERN_SCAR = 4,
  AWSEQ_PATTERN_TENTED_ARCH = 5,
  AWSEQ_PATTERN_WHORL = 6,
  AWSEQ_PATTERN_UNKNOWN = 7,

  /* handedness of a four-finger slap */
  AWSEQ_HAND_UNKNOWN = -1,
  AWSEQ_HAND_LEFT = 0,
  AWSEQ_HAND_RIGHT = 1,

  /* centring methods: 0 the finger's centre goes to the output's centre; 1 the finger's centre
   * is moved only as far as needed to lie inside the box (output pixels, inclusive) */
  AWSEQ_CENTRE_MIDDLE = 0,
  AWSEQ_CENTRE_IN_BOX = 1,

  /* quality map levels; a quality image pixel is written as the bytes 255, red, green, blue */
  AWSEQ_QUALITY_BACKGROUND = 0,
  AWSEQ_QUALITY_POOR = 1, /* foreground without a measurable ridge direction */
  AWSEQ_QUALITY_FAIR = 2,
  AWSEQ_QUALITY_GOOD = 3,
  AWSEQ_QUALITY_BEST = 4, /* ridge direction agrees with all its neighbours */

  /* the quality map's colours (0xRRGGBB), which its key shows too: a foreground block of level
   * good or best is good; one of level poor or fair is too light when its mean grey is above
   * AWSEQ_MAP_LIGHT_GREY (too little ink), too dark below AWSEQ_MAP_DARK_GREY, else of poor ridges */
  AWSEQ_MAP_BACKGROUND = 0xFFFFFF,
  AWSEQ_MAP_TOO_LIGHT = 0xFFFF00,
  AWSEQ_MAP_TOO_DARK = 0xFF0000,
  AWSEQ_MAP_POOR_RIDGES = 0x0000FF,
  AWSEQ_MAP_GOOD = 0x00FF00,
  AWSEQ_MAP_LIGHT_GREY = 170,
  AWSEQ_MAP_DARK_GREY = 85,

  /* result codes */
  AWSEQ_OK = 0,
  AWSEQ_ERR_NULL_POINTER_ADDRESS = 20, /* null handle address or unknown handle */
  AWSEQ_ERR_NULL_POINTER = 21,
  AWSEQ_ERR_MATCH_CUTOFF = 23,
  AWSEQ_ERR_ROWS = 24,
  AWSEQ_ERR_COLUMNS = 25,
  AWSEQ_ERR_NULL_FILE_PATH = 27,
  AWSEQ_ERR_NULL_IMAGE_BUFFER = 28,
  AWSEQ_ERR_INVALID_FINGER = 29, /* an image number this function does not take */
  AWSEQ_ERR_NULL_MATCH_CUTOFF = 30,
  AWSEQ_ERR_INVALID_IMAGE_SOURCE = 35,
  AWSEQ_ERR_NULL_MATCH_SCORE = 40,
  AWSEQ_ERR_NULL_MATCH_FLAG = 41,
  AWSEQ_ERR_NULL_QUALITY_SCORE = 45,
  AWSEQ_ERR_NULL_QUALITY_DATA = 47,
  AWSEQ_ERR_INVALID_IMAGE = 50, /* a slap on which no finger was found */
  AWSEQ_ERR_CENTRE_METHOD = 55,
  AWSEQ_ERR_NULL_CENTRE_METHOD = 56,
  AWSEQ_ERR_NULL_CENTRE_BOX = 57,
  AWSEQ_ERR_FINGER_NOT_USED = 61, /* the finger's status is missing */
  AWSEQ_ERR_MISSING_VALUE = 64,
  AWSEQ_ERR_NULL_MISSING = 65,
  AWSEQ_ERR_MATCH_STATUS = 70,
  AWSEQ_ERR_MATCH_SCORE = 71,
  AWSEQ_ERR_NO_ENCODING = 72, /* not an encoding of this format */
  AWSEQ_ERR_NO_IMAGE = 73,    /* nothing loaded under that number */
  AWSEQ_ERR_NULL_ENCODING = 74,
  AWSEQ_ERR_MIN_PIXEL = 79,
  AWSEQ_ERR_NO_QUALITY = 80,
  AWSEQ_ERR_INVALID_MINUTIA = 89, /* an encoding whose template does not read */
  AWSEQ_ERR_NO_MINUTIA = 90,      /* fewer minutiae than a comparison or encoding needs */
  AWSEQ_ERR_NULL_MINUTIA_COUNT = 91,
  AWSEQ_ERR_NO_CORE_DELTA = 92, /* no ridge flow to look for cores and deltas in */
  AWSEQ_ERR_NULL_CORE_DELTA_COUNT = 93,
  AWSEQ_ERR_NULL_DIGITS = 95,
  AWSEQ_ERR_NULL_ANGLE = 96,
  AWSEQ_ERR_OUT_OF_MEMORY = 100,
  AWSEQ_ERR_EMPTY_IMAGE = 110, /* every pixel the same */
  AWSEQ_ERR_PATTERN_BAD_USAGE = 2009,
  AWSEQ_ERR_PATTERN_OPEN = 2011, /* the pattern data folder cannot be opened */

  /* warnings, listed by AwSeqGetWarningCode for the last image loaded */
  AWSEQ_WARN_JOINED_FINGERS = 10000,
  AWSEQ_WARN_DIRTY_SCANNER = 10001,
  AWSEQ_WARN_FINGER_TRIMMED = 10002
};

/* --- the sequence object --- */
/* A new object in *handle. */
AWSEQ_EXPORT int AwSeqCreate(AwSeqHandle* handle);
/* Frees the object and sets *handle to 0. */
AWSEQ_EXPORT int AwSeqClose(AwSeqHandle* handle);
/* Records the image source 0..2 (AWSEQ_SOURCE_...). */
AWSEQ_EXPORT int AwSeqSetImageSource(AwSeqHandle handle, int source);
/* Match cut-off 0..200000 for AwSeqMatchStatus; 50000 in a new object. */
AWSEQ_EXPORT int AwSeqSetMatchCutoff(AwSeqHandle handle, int cutoff);
AWSEQ_EXPORT int AwSeqMatchCutoff(AwSeqHandle handle, int* cutoff);
/* The number of warnings of the last image loaded; -1 for an unknown handle. */
AWSEQ_EXPORT int AwSeqGetWarningCount(AwSeqHandle handle);
/* Warning index (0 first) of the last image loaded; 0 when there is no such warning. */
AWSEQ_EXPORT int AwSeqGetWarningCode(AwSeqHandle handle, int index);
/* Missing-finger status 0..2 of finger 1..10; 0 in a new object. */
AWSEQ_EXPORT int AwSeqSetFingerMissing(AwSeqHandle handle, int finger, int status);
AWSEQ_EXPORT int AwSeqFingerMissing(AwSeqHandle handle, int finger, int* status);
/* Loads rows x columns 8-bit grey pixels at 500 ppi (row-major, no gaps, 255 white) under the
 * image number; the library keeps its own copy. A slap is segmented at once. */
AWSEQ_EXPORT int AwSeqSetFingerRaw(AwSeqHandle handle, int number, const unsigned char* pixels, int rows, int columns);
/* Bytes of the image's quality map (one a 16 x 16 block); for a slap, of all its fingers. */
AWSEQ_EXPORT int AwSeqGetQualityDataSize(AwSeqHandle handle, int number, int* size);
/* Clears an image number, 0 every number. */
AWSEQ_EXPORT int AwSeqClearFinger(AwSeqHandle handle, int number);
/* The library's version text, NUL-terminated and owned by the library; null for an unknown handle. */
AWSEQ_EXPORT const char* AwSeqGetVersion(AwSeqHandle handle);

/* --- quality and analysis --- */
/* Quality score 0..100 of a finger image. */
AWSEQ_EXPORT int AwSeqQualityFingerScore(AwSeqHandle handle, int number, int* score);
/* NFIQ-style class 1 (best) .. 5 (worst). */
AWSEQ_EXPORT int AwSeqNFIQFingerScore(AwSeqHandle handle, int number, int* nfiq);
AWSEQ_EXPORT int AwSeqNumberMinutia(AwSeqHandle handle, int number, int* count);
/* Cores and deltas found together. */
AWSEQ_EXPORT int AwSeqNumberCoreDelta(AwSeqHandle handle, int number, int* count);
/* Per cent (0..100) of the finger's foreground blocks of good or best quality. */
AWSEQ_EXPORT int AwSeqGetQualityAnalysis(AwSeqHandle handle, int number, int* value);
/* Fingers found on a slap (13, 14, 31, 34, 35). */
AWSEQ_EXPORT int AwSeqNumberSlapDigits(AwSeqHandle handle, int number, int* count);
/* Degrees, counter-clockwise positive, 0 upright: a slap's mean finger angle, or one finger's. */
AWSEQ_EXPORT int AwSeqGetOrientation(AwSeqHandle handle, int number, int* orientation);
/* Loads the pattern classifier: method 0 (cores and deltas) or 1 (cores, deltas and the ridge
 * flow between them); folder must be an existing directory. */
AWSEQ_EXPORT int AwSeqInitFingerPattern(AwSeqHandle handle, int method, const char* folder);
/* Pattern class (AWSEQ_PATTERN_...) and its confidence 0..1. */
AWSEQ_EXPORT int AwSeqGetFingerPattern(AwSeqHandle handle, int number, int* pattern, float* value);
/* Which hand a four-finger slap shows (AWSEQ_HAND_...) and how clearly, 0..1. */
AWSEQ_EXPORT int AwSeqGetHandedness(AwSeqHandle handle, int number, int* handedness, double* value);

/* --- encodings and matching --- */
/* Writes the image's AWSEQ_ENCODING_SIZE-byte encoding into the buffer. */
AWSEQ_EXPORT int AwSeqGetEncoding(AwSeqHandle handle, int number, unsigned char* encoding);
AWSEQ_EXPORT int AwSeqMatchEncodings(AwSeqHandle handle, const unsigned char* first, const unsigned char* second,
                                     int* score);
AWSEQ_EXPORT int AwSeqMatchEncodingsWithOrientation(AwSeqHandle handle, const unsigned char* first,
                                                    const unsigned char* second, int* score, int* orientation);
/* 1 when finger 1..10's single image matches its flat image at the match cut-off, else 0. */
AWSEQ_EXPORT int AwSeqMatchStatus(AwSeqHandle handle, int finger, int* status);
/* Score of finger 1..10's single image against its flat image (11, 15-18, 12, 19-22). */
AWSEQ_EXPORT int AwSeqMatchScore(AwSeqHandle handle, int finger, int* score);
AWSEQ_EXPORT int AwSeqMatchFingers(AwSeqHandle handle, int first, int second, int* score);
AWSEQ_EXPORT int AwSeqMatchFingersWithOrientation(AwSeqHandle handle, int first, int second, int* score,
                                                  int* orientation);

/* --- derived images and settings; buffers hold rows x columns bytes (x 4 for quality) --- */
/* The finger's print, placed by the number's centring setting, white around it. */
AWSEQ_EXPORT int AwSeqSegmentedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer);
/* A slap (13, 14, 31; 34, 35 as well) rebuilt from its segmented fingers only, scaled to fit. */
AWSEQ_EXPORT int AwSeqConstructedImageRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer);
/* The image cut to its print's bounding box and centred, white around it. */
AWSEQ_EXPORT int AwSeqCroppedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer);
/* The quality map scaled to rows x columns, 4 bytes a pixel. */
AWSEQ_EXPORT int AwSeqQualityFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer);
/* The key of the quality map's colours: four bands from the top, too light, too dark, poor ridges
 * and good, 4 bytes a pixel. */
AWSEQ_EXPORT int AwSeqQualityKeyRaw(AwSeqHandle handle, int rows, int columns, unsigned char* buffer);
/* Centring method and box of image number 1..35; method 1 with a minimum above its maximum is
 * refused as AWSEQ_ERR_CENTRE_METHOD. */
AWSEQ_EXPORT int AwSeqSetCentering(AwSeqHandle handle, int number, int method, int rowMin, int columnMin, int rowMax,
                                   int columnMax);
AWSEQ_EXPORT int AwSeqCentering(AwSeqHandle handle, int number, int* method, int* rowMin, int* columnMin, int* rowMax,
                                int* columnMax);
/* Least side in pixels (0..1024) of a finger that segmentation keeps for number 1..22; used for
 * 15..22, the slaps' fingers. */
AWSEQ_EXPORT int AwSeqSetMinImageSize(AwSeqHandle handle, int number, int size);

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// The exported functions of libVQT_Segment.so: slap segmentation into finger images and boxes,
// the amputation check of ten fingers, the rotation of one finger, its finger area and its
// ridge pattern.
//
// Images are packed 8-bit grey buffers (rows without gaps) owned by the caller; the library keeps
// no pointer to one after a call and keeps no result between calls: a caller that wants the text
// of a code passes it to VQTSegment_GetLastMessage. Sides of up to 4096 pass the size checks,
// but the library's images hold at most 4095 pixels a side: a side of exactly 4096 fails where
// the working image is made (-1016, -1012, -1031 to -1040 or -1010). Every pointer is tested
// for null after the size and type checks: a null slap is refused as -1001, a null output of a
// slap export as -1004, a null amputated as -1018; GetCore and RotateFinger refuse a null input
// as -1009 and a null output as -1006, GetNISTPattern a null input as -1009 and a null output
// as -1013, CheckAmpStatus a null output as -1020. No size of a buffer is passed, so a buffer
// shorter than its width x height cannot be told apart and must not be given. No exception
// leaves these functions; they run on the caller's thread.

#include <stdint.h>

#define VQT_SEGMENT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// 10155: version 1.0.1.55 written as digits.
VQT_SEGMENT_EXPORT int32_t VQTSegment_ShowDLLVersion(void);

// Zero-fills bufferLength bytes of buffer, then copies the text of code: bufferLength bytes when
// below 99, else 99, so a short buffer gets no terminating zero. 0, or -3 for a null buffer of a
// positive length.
VQT_SEGMENT_EXPORT int32_t VQTSegment_GetLastMessage(int32_t code, uint32_t bufferLength, char* buffer);

// Cuts a slap (type 0, 13, 14 or 15) into up to four fingers, each centred on a canvas of
// fingerWidth x fingerHeight (256 up to the slap's size) of 255 in its buffer of fingerImages,
// with its box in centreX ... fingerError (four entries each; fingerAngle four doubles, always
// 0.0). Slots beyond the fingers found are not written. Fewer or more fingers found than expected,
// none included, is no failure: 0 with the number found in foundFingers, which the caller
// compares. The number of zero bytes among the first four flags of amputated (two for type 15)
// must equal expectedFingers. fingerImages and its four entries are tested for null.
// showQualityControl non-zero: before returning, a modal review dialog lets the operator move and
// resize the boxes (the caller's thread must be able to show windows; the library makes the
// application object when the process has none). qualityControlResult receives 6 (accepted), 7
// (recapture asked for) or 2 (closed), else 0; after a review all four slots are written, slot i
// with finger position i from the left, and a position without a finger or flagged in amputated
// as a zero image with zeros. -1017 when the dialog fails or one is showing already, and at once
// where nobody can answer it (no display, or an offscreen platform without a scripted operator).
// 0, -1001 to -1005, -1016, -1017, -1018.
VQT_SEGMENT_EXPORT int32_t Segment_SlapImage4(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight,
                                              uint32_t slapType, int32_t* detectedSlapType, int32_t expectedFingers,
                                              int32_t* foundFingers, uint8_t* const* fingerImages, uint32_t fingerWidth,
                                              uint32_t fingerHeight, int32_t* centreX, int32_t* centreY,
                                              int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                                              int32_t* fingerError, uint8_t noContrastMap, uint8_t showQualityControl,
                                              int32_t* qualityControlResult, const uint8_t* amputated);

// As Segment_SlapImage4 without the amputation flags and the dialog; expectedFingers may be any
// number and tells only whether two thumbs are sought (2). 0, -1001 to -1005, -1012.
VQT_SEGMENT_EXPORT int32_t Segment_SlapImage3(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight,
                                              uint32_t slapType, int32_t* detectedSlapType, int32_t expectedFingers,
                                              int32_t* foundFingers, uint8_t* const* fingerImages, uint32_t fingerWidth,
                                              uint32_t fingerHeight, int32_t* centreX, int32_t* centreY,
                                              int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                                              int32_t* fingerError);

// Ten images of one size; an image is judged missing (flag 1) when its ridge presence score is
// 50 or less. fingerImages and its ten entries are tested for null. The count (4 bytes) and the
// ten flags are written only when all ten were scored. 0, -1011, -1020 to -1060.
VQT_SEGMENT_EXPORT int32_t CheckAmpStatus(const uint8_t* const* fingerImages, uint32_t imageWidth, uint32_t imageHeight,
                                          int32_t* amputatedCount, uint8_t* amputatedFlags);

// Turns the image by whole degrees about its centre into rotatedImage (same size; 255 where the
// source point falls outside). 0, -1006, -1008, -1009, -1010.
VQT_SEGMENT_EXPORT int32_t RotateFinger(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight,
                                        int32_t angleDegrees, uint8_t* rotatedImage);

// Cut a slap (type 13, 14 or 15) into four fingers by rotated finger boxes: each finger turned
// upright, on a canvas of fingerWidth x fingerHeight of 255 (centred one pixel short when it
// takes less than half the canvas side, else at the left or top), its box in centreX ...
// fingerError (fingerAngle in radians; fingerError 5 for a finger with hardly any ridges or one
// whose print goes on beyond the slap's edge).
// Segment_SlapImage2 cuts each box at least 460 x 460 (at most 512 rows) and centres the finger
// found again inside it (image angles grow counter-clockwise on the screen, rows downwards).
// 0, -1001 to -1005 (-1005 also when a finger is not found or, for Segment_SlapImage2, not
// found again inside its crop: a finger that cannot be cut never comes back black).
VQT_SEGMENT_EXPORT int32_t Segment_SlapImage(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight,
                                             uint32_t slapType, uint8_t* const* fingerImages, uint32_t fingerWidth,
                                             uint32_t fingerHeight, int32_t* centreX, int32_t* centreY,
                                             int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                                             int32_t* fingerError);
VQT_SEGMENT_EXPORT int32_t Segment_SlapImage2(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight,
                                              uint32_t slapType, uint8_t* const* fingerImages, uint32_t fingerWidth,
                                              uint32_t fingerHeight, int32_t* centreX, int32_t* centreY,
                                              int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                                              int32_t* fingerError);

// The two thumbs of a slap, each from its tip to its first joint (the crease across it, or
// 1.3 widths when none shows), centred one pixel short on its canvas in fingerImages (two
// entries). 0, -1001, -1003, -1004, -1005, -1015 (also for a thumb not found).
VQT_SEGMENT_EXPORT int32_t Segment_Thumbs(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight,
                                          uint8_t* const* fingerImages, uint32_t fingerWidth, uint32_t fingerHeight);

// The finger area of one finger image, centred in coreImage (coreWidth x coreHeight, 255 around
// it; its top-left part when larger). A side of 0 writes nothing. 0, -1006 to -1010.
VQT_SEGMENT_EXPORT int32_t GetCore(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight,
                                   uint8_t* coreImage, uint32_t coreWidth, uint32_t coreHeight);

// The ridge pattern of one finger image, classified on its middle 512 x 480 (or at the top-left
// of a white canvas of that size) with the parameter and weight files in
// runtimeFolder/runtimedata (segmentation/PatternClassifier.h): one letter of "ALRSTW" (arch,
// left loop, right loop, scar, tented arch, whorl), its confidence 0..1 and the core in the
// 512 x 480 image. How the classes are told apart and how well: imaging/PatternClassification.h.
// An image narrower or lower than 128 holds too little to classify and is refused as -1008, as
// is a parameter or weight file that is not of its shape as -1013 (PatternClassifier.h).
// Not to be run from two threads at once. 0, -1008 to -1010, -1013, -1014 (also for a null folder).
VQT_SEGMENT_EXPORT int32_t GetNISTPattern(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight,
                                          char* patternClass, float* patternConfidence, int32_t* coreX, int32_t* coreY,
                                          const char* runtimeFolder);

#ifdef __cplusplus
}  // extern "C"
#endif

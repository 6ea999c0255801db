/* ILV frames: identifier, length, value; the message unit between host and sensor.
 *
 * Layout (little-endian): identifier byte (0x00..0xFD short form, 0xFE extended, 0xFF high),
 * for the high form one more byte (identifier 0xFF00 + byte); a 16-bit stored length, 0xFFFF
 * meaning a 32-bit length follows; in the extended form the 16-bit identifier follows the length
 * and the stored length counts those two bytes; then the value.
 *
 * Every operation that reads a frame it did not build takes the number of bytes really there;
 * the header-only getters (ILV_GetIdentifier, ILV_GetLength, ILV_GetValue, ILV_GetTotalSize,
 * ILV_Parse) are for frames already accepted by ILV_Check or ILV_CheckWithin. */
#ifndef KPT_ILV_H
#define KPT_ILV_H

#include <stdint.h>

#define KPT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ILV_OK = 0,
  ILV_ERR_EXTENDED_ID = -600, /* extended form carrying an identifier below 256 */
  ILV_ERR_SIZE = -601,        /* too few bytes for the header, or not header plus value */
  ILV_ERR_CAPACITY = -602,    /* the frame would not fit the buffer */
  ILV_READ_SHORT = 254        /* fewer value bytes left than asked for */
};

/* Reserved identifiers of the link. */
enum { ILV_ID_ERROR = 0x50, ILV_ID_ASYNC = 0x71, ILV_ID_SECURE = 0x86 };

/* A sized buffer: capacity in bytes available (or valid bytes when it describes a value). */
typedef struct IlvBuffer {
  uint32_t capacity;
  uint8_t* data;
} IlvBuffer;

KPT_EXPORT uint32_t ILV_IdentifierSize(const uint8_t* frame);
KPT_EXPORT uint32_t ILV_LengthSize(const uint8_t* frame);
KPT_EXPORT uint32_t ILV_HeaderSize(const uint8_t* frame);

/* Writes an empty frame for the identifier; length becomes the header size (3, 4 or 5 bytes). */
KPT_EXPORT int ILV_Init(uint8_t* buffer, uint32_t* length, uint16_t identifier);
/* Sets the value length, switching between 2- and 6-byte length fields (frame length +-4).
 * -602 when the switch would pass the capacity. */
KPT_EXPORT int ILV_SetLength(uint8_t* buffer, uint32_t capacity, uint32_t* frameLength, uint32_t valueLength);
/* Appends count bytes to the value; -602 (nothing changed) when they do not fit the capacity. */
KPT_EXPORT int ILV_AddValue(uint8_t* buffer, uint32_t capacity, uint32_t* frameLength, const void* source,
                            uint32_t count);
KPT_EXPORT int ILV_AddIlv(IlvBuffer* target, uint16_t identifier, const IlvBuffer* initial, uint32_t* total);
KPT_EXPORT int ILV_AddData(IlvBuffer* target, uint32_t count, const void* source, uint32_t* total);

KPT_EXPORT uint16_t ILV_GetIdentifier(const uint8_t* frame);
KPT_EXPORT uint32_t ILV_GetLength(const uint8_t* frame);
KPT_EXPORT uint8_t* ILV_GetValue(uint8_t* frame);
KPT_EXPORT uint32_t ILV_GetTotalSize(const uint8_t* frame);
KPT_EXPORT int ILV_Parse(uint8_t* frame, uint16_t* identifier, uint32_t* valueLength, uint8_t** value);
/* Copies count value bytes from position on and advances it; 254 when fewer remain. */
KPT_EXPORT int ILV_ReadValue(const uint8_t* frame, uint32_t* position, void* destination, uint32_t count);

/* A received frame of exactly size bytes: 0, -600 or -601. */
KPT_EXPORT int ILV_Check(const uint8_t* frame, uint32_t size);
/* A frame at the start of available bytes that may be followed by more (nested frames): 0, -600
 * or -601; total receives the frame's size. */
KPT_EXPORT int ILV_CheckWithin(const uint8_t* frame, uint32_t available, uint32_t* total);
/* Status byte and, after a nonzero status, the 32-bit embedded error of a reply value of
 * valueLength bytes; -601 when the value is empty or too short for the embedded error. */
KPT_EXPORT int ILV_GetStatus(const uint8_t* value, uint32_t valueLength, uint8_t* status, int32_t* embeddedError);

#ifdef __cplusplus
}
#endif

#endif

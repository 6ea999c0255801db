/* libKPT_Tlrs232.so: ILV frames over a serial line, cut into acknowledged packets of at most
 * 1024 bytes. One port per process: the handle is a token the operations accept and ignore. */
#ifndef KPT_TLRS232_H
#define KPT_TLRS232_H

#include <stdint.h>

#define TLRS232_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TLRS232_OK = 0,
  RS232ERR_ERROR = -520,            /* port error: settings, queues, purge, line status, other I/O */
  RS232ERR_NOT_OPEN = -522,         /* no port open */
  RS232ERR_OPEN = -523,             /* the port device cannot be opened (or is not in the port table) */
  RS232ERR_IO_INCOMPLETE = -524,    /* I/O incomplete */
  RS232ERR_IO_PENDING = -526,       /* I/O pending */
  RS232ERR_WRITE_ABORTED = -527,    /* write aborted */
  RS232ERR_READ_ABORTED = -528,     /* read or time-out change aborted */
  RS232ERR_BAD_PARAMETER = -529,    /* missing port name, null buffer or zero size */
  RS232ERR_WRITE_SHORT = -552,      /* write ended short */
  RS232ERR_TIMEOUT = -553,          /* time-out */
  TLRS232_ERR_TIMEOUT_AFTER = -560, /* time-out after other read failures while waiting for a packet */
  TLRS232_ERR_NOT_INIT = -561,      /* protocol layer not initialised */
  TLRS232_ERR_ESCAPE = -562,        /* bad escape sequence inside a packet */
  TLRS232_ERR_CRC = -568,           /* packet CRC mismatch, or a packet the peer kept refusing */
  TLRS232_ERR_BUFFER_FULL = -573    /* receive buffer full before the end of a packet */
};

/* Capacity of the buffer TLRS232_ReceiveEx allocates. */
#define TLRS232_RECEIVE_EX_CAPACITY 409620u

TLRS232_EXPORT int TLRS232_Initialize(void** handle, const char* portName, uint32_t baudRate);
TLRS232_EXPORT int TLRS232_OpenEx(void** handle, const char* portName, uint32_t baudRate);
TLRS232_EXPORT int TLRS232_IsInitialize(void);
TLRS232_EXPORT int TLRS232_SetBaudRate(void* handle, uint32_t baudRate);
TLRS232_EXPORT int TLRS232_Close(void** handle);
TLRS232_EXPORT int TLRS232_Send(void* handle, const uint8_t* bytes, uint32_t size);
TLRS232_EXPORT int TLRS232_SendEx(void* handle, uint32_t timeout, const uint8_t* bytes, uint32_t size);
TLRS232_EXPORT int TLRS232_Receive(void* handle, uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t timeout);
TLRS232_EXPORT int TLRS232_ReceiveEx(void* handle, uint32_t timeout, uint8_t** buffer, uint32_t* size);
TLRS232_EXPORT int TLRS232_ReceiveFreeEx(void* handle, uint8_t** buffer);
TLRS232_EXPORT int TLRS232_Break(void* handle, uint32_t ms);
TLRS232_EXPORT int TLRS232_Write(void* handle, const uint8_t* bytes, uint32_t size, uint32_t* written);
TLRS232_EXPORT int TLRS232_Read(void* handle, uint8_t* buffer, uint32_t size, uint32_t timeout);
TLRS232_EXPORT int TLRS232_GetConfig(void* handle);

#ifdef __cplusplus
}
#endif

#endif

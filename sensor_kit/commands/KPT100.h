/* libKPT100.so: the sensor's request/reply channel for ILV frames over a byte transport (the
 * USB transport, the serial packet transport, or any five operations a caller passes), with
 * asynchronous messages (identifier 0x71) handed to registered callbacks while a reply is
 * awaited. */
#ifndef KPT100_H
#define KPT100_H

#include <stdint.h>

#include "sensor_kit/commands/ILV.h"
#include "stand_ins/KPT_TlUsb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KPT_OK = 0,
  KPT_NOT_ASYNC = -1,            /* KPT_RunAsyncILV: not an asynchronous message */
  KPT_ERR_USB_OPEN = -403,       /* USB open: enumeration failed, no device, or no device of that name */
  KPT_ERR_NOT_OPEN = -430,       /* link not open */
  KPT_ERR_BUSY = -433,           /* another exchange holds the link, or a close or exchange from a
                                    callback of the link's running exchange */
  KPT_ERR_CLOSING = -434,        /* the link is being closed while an exchange waits */
  KPT_ERR_CANCELLED = -434,      /* the command was cancelled (KPT_Cancel) while its exchange waited */
  KPT_ERR_ERROR_REPLY = -437,    /* the device answered with an error reply (0x50) */
  KPT_ERR_WRONG_ID = -438,       /* the reply's identifier is not the request's */
  KPT_ERR_NO_OPERATIONS = -1004, /* KPT_ComOpen without all five transport operations */
  KPT_ERR_USB_LINK = -1007,      /* raw serial operation on a USB link */
  KPT_ERR_NULL = -1008,          /* null context or frame argument */
  KPT_ERR_ASYNC_FULL = -1009,    /* the asynchronous table already holds 30 entries */
  KPT_ERR_NO_MEMORY = -1010,     /* no memory for the context */
  KPT_USB_TIMEOUT = -10000       /* receive time-out of the USB transport */
};

#define KPT_ASYNC_ENTRIES 30
#define KPT_DEFAULT_TIMEOUT 7000u
#define KPT_INFINITE 0xFFFFFFFFu

typedef struct KptLinkContext KptLinkContext;

typedef int (*KptOpenFn)(void** handle, const char* parameter, uint32_t parameter2, const char* kind);
typedef int (*KptSendFn)(void* handle, uint32_t timeout, const uint8_t* bytes, uint32_t size);
typedef int (*KptReceiveFn)(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* size);
typedef int (*KptReleaseFn)(void* handle, uint8_t** frame);
typedef int (*KptCloseFn)(void** handle);
/* (argument, identifier byte of the nested message, copy of its value, the value's length); the
 * result is ignored. The length is there so a receiver never reads past what the sensor sent. */
typedef int (*KptAsyncCallback)(void* argument, uint8_t identifier, uint8_t* value, uint32_t length);

KPT_EXPORT int KPT_ComOpen(KptLinkContext** context, KptOpenFn open, KptSendFn send, KptReceiveFn receive,
                           KptReleaseFn release, KptCloseFn close, const char* parameter, uint32_t parameter2,
                           const char* kind);
KPT_EXPORT int KPT_InitCom(KptLinkContext** context, const char* kind, const char* name, uint32_t parameter);
KPT_EXPORT int KPT_NegociateBaudRate(void** handle, const char* portName, uint32_t baudRate, const char* kind);
KPT_EXPORT int KPT_ComSend(KptLinkContext* context, uint32_t timeout, const uint8_t* frame, uint32_t size);
KPT_EXPORT int KPT_ComReceive(KptLinkContext* context, uint32_t timeout, uint8_t** frame, uint32_t* size);
KPT_EXPORT int KPT_ComReceiveFree(KptLinkContext* context, uint8_t** frame);
KPT_EXPORT void KPT_FrameRelease(KptLinkContext* context, uint8_t** frame);
/* On success with status 0 the reply frame stays held (release it with KPT_FrameRelease) and
 * value points just after the status byte inside it; otherwise no frame is held and value is
 * null. */
KPT_EXPORT int KPT_SendReceive(KptLinkContext* context, uint16_t identifier, const uint8_t* request, uint32_t size,
                               uint8_t** reply, uint32_t* replySize, uint8_t** value, uint8_t* status,
                               int32_t* embeddedError);
KPT_EXPORT int KPT_SendReceiveTimeout(KptLinkContext* context, uint32_t sendTimeout, uint32_t receiveTimeout,
                                      uint16_t identifier, const uint8_t* request, uint32_t size, uint8_t** reply,
                                      uint32_t* replySize, uint8_t** value, uint8_t* status, int32_t* embeddedError);
KPT_EXPORT int KPT_CloseCom(KptLinkContext** context);

KPT_EXPORT int KPT_RegisterAsyncILV(KptLinkContext* context, uint16_t key, KptAsyncCallback callback, void* argument);
KPT_EXPORT int KPT_UnregisterAsyncILV(KptLinkContext* context, uint16_t key);
KPT_EXPORT int KPT_UnregisterAllAsyncILV(KptLinkContext* context);
/* Hands a received 0x71 frame of size bytes to the first registered callback. */
KPT_EXPORT int KPT_RunAsyncILV(KptLinkContext* context, uint16_t identifier, const uint8_t* frame, uint32_t size);
KPT_EXPORT int KPT_GetLastEmbeddedError(KptLinkContext* context);

KPT_EXPORT void* KPT_Malloc(uint32_t size);
KPT_EXPORT int KPT_Free(void** block);

/* Serial pass-throughs. */
KPT_EXPORT int KPT_Break(void* handle, uint32_t ms);
KPT_EXPORT int KPT_RS232_Write(KptLinkContext* context, const uint8_t* bytes, uint32_t size, uint32_t* written);
KPT_EXPORT int KPT_RS232_Read(KptLinkContext* context, uint8_t* buffer, uint32_t size, uint32_t timeout);
KPT_EXPORT int KPT_RS232_GetConfig(KptLinkContext* context);

/* Raw serial transport on a link: the kind becomes "RS232". */
KPT_EXPORT int KPT_TLRS232_Initialize(KptLinkContext* context, const char* portName, uint32_t baudRate);
KPT_EXPORT int KPT_TLRS232_Close(KptLinkContext* context);
KPT_EXPORT int KPT_TLRS232_SetBaudRate(KptLinkContext* context, uint32_t baudRate);
KPT_EXPORT int KPT_TLRS232_Send(KptLinkContext* context, const uint8_t* bytes, uint32_t size);
KPT_EXPORT int KPT_TLRS232_Receive(KptLinkContext* context, uint8_t* buffer, uint32_t capacity, uint32_t* size,
                                   uint32_t timeout);

/* USB pass-throughs to libKPT_TlUsb.so. */
KPT_EXPORT int KPT_Usb_EnumDevices(UsbDeviceRecord** list, uint32_t* count);
KPT_EXPORT int KPT_Usb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count);
KPT_EXPORT int KPT_Usb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length);
KPT_EXPORT int KPT_Usb_ServerInfosRelease(char** text);
KPT_EXPORT int KPT_Usb_Lock(KptLinkContext* context, uint32_t timeout);
KPT_EXPORT int KPT_Usb_UnLock(KptLinkContext* context);
KPT_EXPORT int KPT_WaitForReboot(KptLinkContext* context, uint32_t timeout, const uint8_t* frame, uint32_t length,
                                 uint32_t rebootTimeout);

/* The UART configuration command (0xEE); the serial open sends 8, 1, 0, 2, 0, 0. */
KPT_EXPORT int KPT_ConfigUart(KptLinkContext* context, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits,
                              uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t* status);

#ifdef __cplusplus
}
#endif

#endif

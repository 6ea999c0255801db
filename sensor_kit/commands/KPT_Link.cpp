// The link context: one open sensor link bound to five transport operations.

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceClock.h"
#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/commands/KPT_SecureChannel.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"
#ifdef KPT_LOADER_COPY
#include "sensor_kit/loader/QL_Transports.h"
#else
#include "sensor_kit/commands/KPT_BioFrames.h"
#endif

struct KptAsyncEntry {
  uint16_t key = 0;
  KptAsyncCallback callback = nullptr;
  void* argument = nullptr;
};

struct KptLinkContext {
  std::atomic<uint8_t> openFlag{0};
  char kind[24] = {};
  void* handle = nullptr;
  std::unique_ptr<std::recursive_timed_mutex> ioMutex;  // none on USB links
  std::recursive_timed_mutex transaction;
  std::atomic<uint32_t> closing{0};
  std::atomic<int32_t> lastEmbeddedError{0};
  KptOpenFn open = nullptr;
  KptSendFn send = nullptr;
  KptReceiveFn receive = nullptr;
  KptReleaseFn release = nullptr;
  KptCloseFn close = nullptr;
  std::mutex asyncMutex;  // the table is edited under it on every link kind
  uint32_t asyncCount = 0;
  KptAsyncEntry async[KPT_ASYNC_ENTRIES];
  // Exchanges inside the link: a close frees the context only once they have left.
  std::mutex usersMutex;
  std::condition_variable usersLeft;
  int users = 0;
  // The exchange waiting for its reply, and whether a cancel went out meanwhile.
  std::mutex cancelMutex;
  bool waiting = false;
  bool cancelled = false;
  KptSecureState secure;
  // A USB link reopens its sensor by the name it was opened with once the sensor went away.
  std::string usbName;
  uint32_t usbParameter = 0;
  bool usbLost = false;
};

namespace {

constexpr uint32_t kSerialSlice = 100;
// USB receives wait long slices, short enough that a close is still noticed.
constexpr uint32_t kUsbSlice = 1000;

// The link being opened, so the serial open can send a command on it.
std::atomic<KptLinkContext*> g_opening{nullptr};

#ifdef KPT_LOADER_COPY
constexpr size_t kKeptKind = 19;  // the loader's copy keeps one character less
#else
constexpr size_t kKeptKind = 20;
#endif

bool IsUsb(const KptLinkContext* context) { return std::strcmp(context->kind, "USB") == 0; }

void CopyKind(KptLinkContext* context, const char* kind) {
  std::memset(context->kind, 0, sizeof context->kind);
  if (kind != nullptr) std::strncpy(context->kind, kind, kKeptKind);
}

// The UART configuration request (0xEE): item 0x06 with the baud rate and six bytes.
uint32_t BuildConfigUart(uint8_t (&request)[24], uint32_t baudRate, const uint8_t (&bytes)[6]) {
  uint8_t item[16];
  uint32_t itemLength = 0;
  ILV_Init(item, &itemLength, 0x06);
  uint8_t fields[10] = {static_cast<uint8_t>(baudRate), static_cast<uint8_t>(baudRate >> 8),
                        static_cast<uint8_t>(baudRate >> 16), static_cast<uint8_t>(baudRate >> 24)};
  std::memcpy(fields + 4, bytes, sizeof bytes);
  ILV_AddValue(item, sizeof item, &itemLength, fields, sizeof fields);
  uint32_t length = 0;
  ILV_Init(request, &length, 0xEE);
  ILV_AddValue(request, sizeof request, &length, item, itemLength);
  return length;
}

#ifdef KPT_LOADER_COPY
// The loader configures the UART straight through the serial transport and does not look at the
// reply's status: only a transport failure stops the open.
int ConfigUartOnTransport(void* handle, uint32_t baudRate) {
  uint8_t request[24];
  const uint32_t length = BuildConfigUart(request, baudRate, {8, 1, 0, 2, 0, 0});
  int result = TLRS232_SendEx(handle, KPT_DEFAULT_TIMEOUT, request, length);
  if (result != TLRS232_OK) return result;
  uint8_t* reply = nullptr;
  uint32_t size = 0;
  result = TLRS232_ReceiveEx(handle, KPT_DEFAULT_TIMEOUT, &reply, &size);
  TLRS232_ReceiveFreeEx(handle, &reply);
  return result;
}
#endif

template <typename Mutex>
bool LockWithin(Mutex& mutex, uint32_t ms) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  return clock.lockUntil(mutex, clock.deadlineAfterMs(ms));
}

// One exchange inside the link, counted so a close waits for it. The exchanges a thread is inside
// are chained, innermost first, so a callback run by one of them (on its thread) is known: a
// close or a second exchange of the same link from there would wait for itself.
class LinkUser {
 public:
  explicit LinkUser(KptLinkContext* context) : context_(context), outer_(innermost_) {
    std::lock_guard lock(context_->usersMutex);
    ++context_->users;
    innermost_ = this;
  }
  ~LinkUser() {
    innermost_ = outer_;
    std::lock_guard lock(context_->usersMutex);
    if (--context_->users == 0) context_->usersLeft.notify_all();
  }
  LinkUser(const LinkUser&) = delete;
  LinkUser& operator=(const LinkUser&) = delete;

  static bool Inside(const KptLinkContext* context) {
    for (const LinkUser* user = innermost_; user != nullptr; user = user->outer_) {
      if (user->context_ == context) return true;
    }
    return false;
  }

 private:
  KptLinkContext* context_;
  const LinkUser* outer_;
  static thread_local const LinkUser* innermost_;
};

thread_local const LinkUser* LinkUser::innermost_ = nullptr;

// The exchange's wait for its reply, which a cancel may end (kpt100::NoteCancel).
class WaitingExchange {
 public:
  explicit WaitingExchange(KptLinkContext* context) : context_(context) {
    std::lock_guard lock(context_->cancelMutex);
    context_->waiting = true;
    context_->cancelled = false;
  }
  ~WaitingExchange() { End(); }
  WaitingExchange(const WaitingExchange&) = delete;
  WaitingExchange& operator=(const WaitingExchange&) = delete;

  // The reply is in (or the wait over): true when a cancel went out meanwhile.
  bool End() {
    std::lock_guard lock(context_->cancelMutex);
    context_->waiting = false;
    return std::exchange(context_->cancelled, false);
  }

 private:
  KptLinkContext* context_;
};

#ifdef KPT_LOADER_COPY
// The loader binds its own USB client through its table.
const TlUsbOperations* Usb() { return QL_UsbTable(); }
constexpr int kNoUsbTransport = KPT_ERR_NO_TRANSPORT;
// A name from the old USB file system is resolved by enumeration like a port name.
constexpr const char kEnumeratedPrefix[] = "/proc/bus/usb/";
#else
const TlUsbOperations* Usb() {
  static const TlUsbOperations table{
      TlUsb_OpenEx,      TlUsb_WriteFrame,         TlUsb_ReadFrame,   TlUsb_ReadFrameReleaseEx, TlUsb_Close,
      TlUsb_EnumDevices, TlUsb_ReleaseEnumDevices, TlUsb_ServerInfos, TlUsb_ServerInfosRelease, TlUsb_Lock,
      TlUsb_UnLock,      TlUsb_WaitForReboot};
  return &table;
}
constexpr int kNoUsbTransport = KPT_ERR_USB_OPEN;
#endif

int OpenUsb(KptLinkContext** context, const char* name, uint32_t timeout);

// A request whose reply came damaged on USB is sent again at most this many times: a sensor whose
// every reply comes damaged is left to the time-out rather than asked without end.
constexpr int kUsbRepeats = 5;

// May the request go again once its reply came damaged? Not on the loader's link (its commands
// write the sensor's memory), nor with a secure channel on (each request spends a counter), nor a
// request the sensor may already have applied.
bool RepeatOnDamage([[maybe_unused]] const KptLinkContext* context, [[maybe_unused]] const uint8_t* request,
                    [[maybe_unused]] uint32_t size) {
#ifdef KPT_LOADER_COPY
  return false;
#else
  return !context->secure.Tunnelling() && !context->secure.Offered() && kpt100::RepeatableRequest(request, size);
#endif
}

// A USB transport result that says the sensor, or the USB server that held it, went away marks
// the link for a reopen.
int NoteLoss(KptLinkContext* context, int result) {
  if (IsUsb(context) && (result == TLUSB_NO_DEVICE || result == TLUSB_STOPPED || result == TLUSB_SERVER_ENDED ||
                         result == TLUSB_SERVER_NOT_RUNNING)) {
    context->usbLost = true;
  }
  return result;
}

// Reopens a lost USB sensor by its name (it may be back, under another port, or behind a server
// started again); under the transaction lock, so no exchange uses the handle meanwhile. A server
// that does not run is said so, any other failure as no sensor.
int ReopenUsb(KptLinkContext* context) {
  if (context->handle != nullptr) context->close(&context->handle);
  context->handle = nullptr;
  const int opened = context->open(&context->handle, context->usbName.c_str(), context->usbParameter, context->kind);
  if (opened != KPT_OK) {
    context->handle = nullptr;
    return opened == TLUSB_SERVER_NOT_RUNNING ? opened : KPT_ERR_USB_OPEN;
  }
  context->usbLost = false;
  return KPT_OK;
}

}  // namespace

extern "C" {

int KPT_ComOpen(KptLinkContext** context, KptOpenFn open, KptSendFn send, KptReceiveFn receive, KptReleaseFn release,
                KptCloseFn close, const char* parameter, uint32_t parameter2, const char* kind) {
  if (context == nullptr) return KPT_ERR_NULL;
  *context = nullptr;
  if (open == nullptr || send == nullptr || receive == nullptr || release == nullptr || close == nullptr) {
    return KPT_ERR_NO_OPERATIONS;
  }
  auto* link = new (std::nothrow) KptLinkContext;
  if (link == nullptr) return KPT_ERR_NO_MEMORY;
  CopyKind(link, kind);
  if (!IsUsb(link)) link->ioMutex = std::make_unique<std::recursive_timed_mutex>();
  link->open = open;
  link->send = send;
  link->receive = receive;
  link->release = release;
  link->close = close;
  if (IsUsb(link)) {
    link->usbName = parameter != nullptr ? parameter : "";
    link->usbParameter = parameter2;
  }
  int result;
  {
    std::unique_lock<std::recursive_timed_mutex> io;
    if (link->ioMutex) io = std::unique_lock(*link->ioMutex);
    g_opening = link;
    result = open(&link->handle, parameter, parameter2, kind);
    g_opening = nullptr;
  }
  link->openFlag = 1;
  *context = link;
  return result;
}

int KPT_InitCom(KptLinkContext** context, const char* kind, const char* name, uint32_t parameter) {
  if (context == nullptr) return KPT_ERR_NULL;
#ifdef KPT_LOADER_COPY
  *context = nullptr;
  int result;
  if (QL_UsbKind(kind)) {
    result = OpenUsb(context, name, parameter);
  } else {
    const KptSerialTable* serial = QL_SerialTable();
    if (serial == nullptr) return KPT_ERR_NO_TRANSPORT;
    result = KPT_ComOpen(context, serial->open, serial->send, serial->receive, serial->release, serial->close, name,
                         parameter, kind);
  }
#else
  int result;
  if (kind != nullptr && std::strcmp(kind, "USB") == 0) {
    result = OpenUsb(context, name, parameter);
  } else {
    result = KPT_ComOpen(context, KPT_NegociateBaudRate, TLRS232_SendEx, TLRS232_ReceiveEx, TLRS232_ReceiveFreeEx,
                         TLRS232_Close, name, parameter, kind);
  }
#endif
  if (*context != nullptr && kind != nullptr && kind[0] != '\0') CopyKind(*context, kind);
  if (result != KPT_OK) KPT_CloseCom(context);
  return result;
}

int KPT_NegociateBaudRate(void** handle, const char* portName, uint32_t baudRate, const char* kind) {
  int result = TLRS232_Initialize(handle, portName, 9600);
  KptLinkContext* link = g_opening.load();
  if (link != nullptr) link->openFlag = 1;
  const bool opened = result == TLRS232_OK;
  if (opened) KPT_Break(handle != nullptr ? *handle : nullptr, 50);
  if (baudRate == 9600) return result;
  if (opened) {
    uint8_t status = 0;
#ifdef KPT_LOADER_COPY
    result = ConfigUartOnTransport(handle != nullptr ? *handle : nullptr, baudRate);
#else
    result = link != nullptr ? KPT_ConfigUart(link, baudRate, 8, 1, 0, 2, 0, 0, &status) : KPT_ERR_NULL;
#endif
    if (result == KPT_OK && status != 0) {
      result = static_cast<int>(status) - 2455;
    } else if (result == KPT_OK) {
      result = TLRS232_SetBaudRate(handle != nullptr ? *handle : nullptr, baudRate);
    }
  }
  if (result != KPT_OK) TLRS232_Close(handle);
  return result;
}

int KPT_ComSend(KptLinkContext* context, uint32_t timeout, const uint8_t* frame, uint32_t size) {
  if (context == nullptr || frame == nullptr) return KPT_ERR_NULL;
  if (context->openFlag == 0) return KPT_ERR_NOT_OPEN;
#ifndef KPT_LOADER_COPY
  std::vector<uint8_t> envelope;
  const int wrapped = kpt100::SecureWrap(context->secure, frame, size, &envelope);
  if (wrapped != KPT_OK) return wrapped;
  if (!envelope.empty()) {
    frame = envelope.data();
    size = static_cast<uint32_t>(envelope.size());
  }
#endif
  std::unique_lock<std::recursive_timed_mutex> io;
  if (context->ioMutex) io = std::unique_lock(*context->ioMutex);
  return context->send(context->handle, timeout, frame, size);
}

int KPT_ComReceive(KptLinkContext* context, uint32_t timeout, uint8_t** frame, uint32_t* size) {
  if (context == nullptr || frame == nullptr || size == nullptr) return KPT_ERR_NULL;
  if (context->openFlag == 0) return KPT_ERR_NOT_OPEN;
  std::unique_lock<std::recursive_timed_mutex> io;
  if (context->ioMutex) io = std::unique_lock(*context->ioMutex);
  int result = context->receive(context->handle, timeout, frame, size);
#ifndef KPT_LOADER_COPY
  if (result == KPT_OK && (context->secure.Tunnelling() || context->secure.Offered())) {
    int32_t embedded = 0;
    result = kpt100::SecureCheck(context->secure, *frame, size, &embedded);
    if (embedded != 0) context->lastEmbeddedError = embedded;
  }
#endif
  if (result != KPT_OK) {
    context->release(context->handle, frame);
    *size = 0;
  }
  return result;
}

int KPT_ComReceiveFree(KptLinkContext* context, uint8_t** frame) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (context->release == nullptr) return frame != nullptr && *frame != nullptr ? KPT_ERR_NOT_OPEN : KPT_OK;
  return context->release(context->handle, frame);
}

void KPT_FrameRelease(KptLinkContext* context, uint8_t** frame) {
  if (context != nullptr) KPT_ComReceiveFree(context, frame);
}

int KPT_SendReceive(KptLinkContext* context, uint16_t identifier, const uint8_t* request, uint32_t size,
                    uint8_t** reply, uint32_t* replySize, uint8_t** value, uint8_t* status, int32_t* embeddedError) {
  if (context == nullptr) return KPT_ERR_NULL;
  return KPT_SendReceiveTimeout(context, KPT_DEFAULT_TIMEOUT, KPT_DEFAULT_TIMEOUT, identifier, request, size, reply,
                                replySize, value, status, embeddedError);
}

int KPT_SendReceiveTimeout(KptLinkContext* context, uint32_t sendTimeout, uint32_t receiveTimeout, uint16_t identifier,
                           const uint8_t* request, uint32_t size, uint8_t** reply, uint32_t* replySize, uint8_t** value,
                           uint8_t* status, int32_t* embeddedError) {
  if (context == nullptr || reply == nullptr || replySize == nullptr) return KPT_ERR_NULL;
  *reply = nullptr;
  *replySize = 0;
  if (value != nullptr) *value = nullptr;
  if (status != nullptr) *status = 0;
  if (embeddedError != nullptr) *embeddedError = 0;
  if (context->openFlag == 0) return KPT_ERR_NOT_OPEN;
  if (LinkUser::Inside(context)) return KPT_ERR_BUSY;
  LinkUser user(context);
  if (!LockWithin(context->transaction, 10)) return KPT_ERR_BUSY;
  std::lock_guard transaction(context->transaction, std::adopt_lock);
  if (context->usbLost) {
    if (const int reopened = ReopenUsb(context); reopened != KPT_OK) return reopened;
  }
  WaitingExchange waiting(context);

  int result = KPT_ComSend(context, sendTimeout, request, size);
  if (result != KPT_OK) return NoteLoss(context, result);

  const bool usb = IsUsb(context);
  const bool endless = receiveTimeout == KPT_INFINITE;
  // Every frame received charges the wait, asynchronous ones too, so a sensor that keeps
  // sending them cannot hold the caller for ever.
  const platform::DeviceClock& clock = platform::processDeviceClock();
  const int64_t deadline = clock.deadlineAfterMs(receiveTimeout);
  int repeats = kUsbRepeats;
  for (;;) {
    uint32_t slice = usb ? kUsbSlice : kSerialSlice;
    if (!endless) {
      const int64_t left = clock.ticksToMs(deadline - clock.counter());
      if (left < slice) slice = left <= 0 ? 1 : static_cast<uint32_t>(left);
    }
    result = KPT_ComReceive(context, slice, reply, replySize);
    if (usb && (result == TLUSB_DAMAGED_LENGTH || result == TLUSB_DAMAGED_END)) {
      // The USB envelope has no acknowledgement: the sensor never learns that its reply (or a
      // message before it) was damaged. A request that may go again is sent again at once; any
      // other waits on for its reply.
      if (repeats > 0 && RepeatOnDamage(context, request, size)) {
        --repeats;
        result = KPT_ComSend(context, sendTimeout, request, size);
        if (result != KPT_OK) return NoteLoss(context, result);
      }
      if (!endless && clock.counter() >= deadline) return KPT_USB_TIMEOUT;
      continue;
    }
    if (result == RS232ERR_TIMEOUT || result == KPT_USB_TIMEOUT) {
      if (context->closing) return KPT_ERR_CLOSING;
      if (!endless && clock.counter() >= deadline) return result;
      continue;
    }
    if (result != KPT_OK) return NoteLoss(context, result);
    result = ILV_Check(*reply, *replySize);
    if (result != ILV_OK) break;
    const uint16_t received = ILV_GetIdentifier(*reply);
    if (received == ILV_ID_ERROR) {
      result = KPT_ERR_ERROR_REPLY;
      break;
    }
    const bool foreign = received == 0x307 && identifier != 0x307;
    if (foreign || KPT_RunAsyncILV(context, received, *reply, *replySize) != KPT_NOT_ASYNC) {
      KPT_FrameRelease(context, reply);
      *replySize = 0;
      if (!endless && clock.counter() >= deadline) return usb ? static_cast<int>(KPT_USB_TIMEOUT) : RS232ERR_TIMEOUT;
      continue;
    }
    if (received != identifier) {
      result = KPT_ERR_WRONG_ID;
      break;
    }
    uint8_t* replyValue = ILV_GetValue(*reply);
    uint8_t replyStatus = 0;
    int32_t embedded = 0;
    result = ILV_GetStatus(replyValue, ILV_GetLength(*reply), &replyStatus, &embedded);
    if (result != ILV_OK) break;
    // A cancel that went out while the sensor's answer was on its way came too late for the
    // sensor, not for the caller, who was told the command would end cancelled.
    if (waiting.End() && replyStatus == 0) {
      result = KPT_ERR_CANCELLED;
      break;
    }
    if (status != nullptr) *status = replyStatus;
    if (embedded != 0) {
      context->lastEmbeddedError = embedded;
      if (embeddedError != nullptr) *embeddedError = embedded;
      KPT_FrameRelease(context, reply);
      *replySize = 0;
      return KPT_OK;
    }
    if (value != nullptr) *value = replyValue + 1;
    return KPT_OK;
  }
  KPT_FrameRelease(context, reply);
  *replySize = 0;
  return result;
}

int KPT_CloseCom(KptLinkContext** context) {
  if (context == nullptr || *context == nullptr) return KPT_ERR_NULL;
  KptLinkContext* link = *context;
  // From a callback of one of its own exchanges the link stays open: that exchange still uses it.
  if (LinkUser::Inside(link)) return KPT_ERR_BUSY;
  const bool owned = LockWithin(link->transaction, 1000);
  link->closing = 1;
  if (!owned) {
    const platform::DeviceClock& clock = platform::processDeviceClock();
    clock.sleepUntil(clock.deadlineAfterMs(200));
  }
  {
    // The context is freed only once every exchange inside it has left.
    std::unique_lock lock(link->usersMutex);
    link->usersLeft.wait(lock, [&] { return link->users == 0; });
  }
  int result;
  {
    std::unique_lock<std::recursive_timed_mutex> io;
    if (link->ioMutex) io = std::unique_lock(*link->ioMutex);
    // A lost sensor whose reopen failed has no handle left to close.
    result = link->handle != nullptr || !link->usbLost ? link->close(&link->handle) : KPT_OK;
  }
  if (owned) link->transaction.unlock();
#ifndef KPT_LOADER_COPY
  kpt100::ForgetCertificate(link->secure);
#endif
  delete link;
  *context = nullptr;
  return result;
}

int KPT_RegisterAsyncILV(KptLinkContext* context, uint16_t key, KptAsyncCallback callback, void* argument) {
  if (context == nullptr) return KPT_ERR_NULL;
  std::lock_guard lock(context->asyncMutex);
  if (context->asyncCount >= KPT_ASYNC_ENTRIES) return KPT_ERR_ASYNC_FULL;
  context->async[context->asyncCount++] = {key, callback, argument};
  return KPT_OK;
}

int KPT_UnregisterAsyncILV(KptLinkContext* context, uint16_t key) {
  if (context == nullptr) return KPT_ERR_NULL;
  std::lock_guard lock(context->asyncMutex);
  for (uint32_t i = 0; i < context->asyncCount; ++i) {
    if (context->async[i].key != key) continue;
    for (uint32_t j = i + 1; j < context->asyncCount; ++j) context->async[j - 1] = context->async[j];
    --context->asyncCount;
    break;
  }
  return KPT_OK;
}

int KPT_UnregisterAllAsyncILV(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  std::lock_guard lock(context->asyncMutex);
  context->asyncCount = 0;
  return KPT_OK;
}

int KPT_RunAsyncILV(KptLinkContext* context, uint16_t identifier, const uint8_t* frame, uint32_t size) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (identifier != ILV_ID_ASYNC) return KPT_NOT_ASYNC;
  KptAsyncEntry first;
  {
    std::lock_guard lock(context->asyncMutex);
    if (context->asyncCount == 0) return KPT_OK;
    first = context->async[0];
  }
  // The value: a status byte, then one nested frame that must lie inside it.
  uint32_t total = 0;
  if (frame == nullptr || ILV_CheckWithin(frame, size, &total) != ILV_OK) return ILV_ERR_SIZE;
  const uint8_t* value = frame + ILV_HeaderSize(frame);
  const uint32_t length = ILV_GetLength(frame);
  uint32_t nestedSize = 0;
  if (length < 1 || ILV_CheckWithin(value + 1, length - 1, &nestedSize) != ILV_OK) return ILV_ERR_SIZE;
  const uint8_t* nested = value + 1;
  const uint32_t nestedLength = ILV_GetLength(nested);
  auto* copy = static_cast<uint8_t*>(std::malloc(nestedLength == 0 ? 1 : nestedLength));
  if (copy == nullptr) return KPT_ERR_NO_MEMORY;
  std::memcpy(copy, nested + ILV_HeaderSize(nested), nestedLength);
  if (first.callback != nullptr) first.callback(first.argument, nested[0], copy, nestedLength);
  std::free(copy);
  return KPT_OK;
}

int KPT_GetLastEmbeddedError(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  return context->lastEmbeddedError;
}

void* KPT_Malloc(uint32_t size) { return std::malloc(size); }

int KPT_Free(void** block) {
  if (block != nullptr && *block != nullptr) {
    std::free(*block);
    *block = nullptr;
  }
  return KPT_OK;
}

int KPT_Break(void* handle, uint32_t ms) { return TLRS232_Break(handle, ms); }

int KPT_RS232_Write(KptLinkContext* context, const uint8_t* bytes, uint32_t size, uint32_t* written) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (IsUsb(context)) return KPT_ERR_USB_LINK;
  return TLRS232_Write(context->handle, bytes, size, written);
}

int KPT_RS232_Read(KptLinkContext* context, uint8_t* buffer, uint32_t size, uint32_t timeout) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (IsUsb(context)) return KPT_ERR_USB_LINK;
  return TLRS232_Read(context->handle, buffer, size, timeout);
}

int KPT_RS232_GetConfig(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  if (IsUsb(context)) return KPT_ERR_USB_LINK;
  return TLRS232_GetConfig(context->handle);
}

int KPT_TLRS232_Initialize(KptLinkContext* context, const char* portName, uint32_t baudRate) {
  if (context == nullptr) return KPT_ERR_NULL;
  CopyKind(context, "RS232");
  if (!context->ioMutex) context->ioMutex = std::make_unique<std::recursive_timed_mutex>();
  return TLRS232_Initialize(&context->handle, portName, baudRate);
}

int KPT_TLRS232_Close(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  std::unique_lock<std::recursive_timed_mutex> io;
  if (context->ioMutex) io = std::unique_lock(*context->ioMutex);
  if (std::strcmp(context->kind, "RS232") != 0) return KPT_ERR_NOT_OPEN;
  const int result = TLRS232_Close(&context->handle);
  io.unlock();
  context->ioMutex.reset();
  return result;
}

int KPT_TLRS232_SetBaudRate(KptLinkContext* context, uint32_t baudRate) {
  if (context == nullptr) return KPT_ERR_NULL;
  return TLRS232_SetBaudRate(context->handle, baudRate);
}

int KPT_TLRS232_Send(KptLinkContext* context, const uint8_t* bytes, uint32_t size) {
  if (context == nullptr) return KPT_ERR_NULL;
  return TLRS232_Send(context->handle, bytes, size);
}

int KPT_TLRS232_Receive(KptLinkContext* context, uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t timeout) {
  if (context == nullptr) return KPT_ERR_NULL;
  return TLRS232_Receive(context->handle, buffer, capacity, size, timeout);
}

int KPT_Usb_EnumDevices(UsbDeviceRecord** list, uint32_t* count) {
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->enumDevices(list, count) : kNoUsbTransport;
}

int KPT_Usb_ReleaseEnumDevices(UsbDeviceRecord** list, uint32_t count) {
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->releaseEnumDevices(list, count) : kNoUsbTransport;
}

int KPT_Usb_ServerInfos(int32_t first, int32_t second, char** text, uint32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->serverInfos(first, second, text, length) : kNoUsbTransport;
}

int KPT_Usb_ServerInfosRelease(char** text) {
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->serverInfosRelease(text) : kNoUsbTransport;
}

int KPT_Usb_Lock(KptLinkContext* context, uint32_t timeout) {
  if (context == nullptr) return KPT_ERR_NULL;
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->lock(context->handle, timeout) : kNoUsbTransport;
}

int KPT_Usb_UnLock(KptLinkContext* context) {
  if (context == nullptr) return KPT_ERR_NULL;
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->unLock(context->handle) : kNoUsbTransport;
}

int KPT_WaitForReboot(KptLinkContext* context, uint32_t timeout, const uint8_t* frame, uint32_t length,
                      uint32_t rebootTimeout) {
  if (context == nullptr) return KPT_ERR_NULL;
  const TlUsbOperations* usb = Usb();
  return usb != nullptr ? usb->waitForReboot(context->handle, timeout, frame, length, rebootTimeout) : kNoUsbTransport;
}

int KPT_ConfigUart(KptLinkContext* context, uint32_t baudRate, uint8_t dataBits, uint8_t stopBits, uint8_t b3,
                   uint8_t b4, uint8_t b5, uint8_t b6, uint8_t* status) {
  if (status != nullptr) *status = 0;
  if (context == nullptr) return KPT_ERR_NULL;
  uint8_t request[24];
  const uint32_t length = BuildConfigUart(request, baudRate, {dataBits, stopBits, b3, b4, b5, b6});
  uint8_t* reply = nullptr;
  uint32_t replySize = 0;
  const int result = KPT_SendReceive(context, 0xEE, request, length, &reply, &replySize, nullptr, status, nullptr);
  KPT_FrameRelease(context, &reply);
  return result;
}

}  // extern "C"

#ifndef KPT_LOADER_COPY
KptSecureState& kpt100::SecureStateOf(KptLinkContext* context) { return context->secure; }

void kpt100::NoteCancel(KptLinkContext* context) {
  if (context == nullptr) return;
  std::lock_guard lock(context->cancelMutex);
  if (context->waiting) context->cancelled = true;
}
#endif

namespace {

// A USB link: a name that is not a port name is the sensor's own; a port name (or none) is looked
// up in the device list by its fourth text.
int OpenUsb(KptLinkContext** context, const char* name, uint32_t timeout) {
  *context = nullptr;
  const TlUsbOperations* usb = Usb();
  if (usb == nullptr) return kNoUsbTransport;
  bool portName = name == nullptr || name[0] == '\0' || strncasecmp(name, "com", 3) == 0;
#ifdef KPT_LOADER_COPY
  portName = portName || std::strncmp(name, kEnumeratedPrefix, sizeof kEnumeratedPrefix - 1) == 0;
#endif
  if (!portName) {
    return KPT_ComOpen(context, usb->openEx, usb->writeFrame, usb->readFrame, usb->readFrameReleaseEx, usb->close, name,
                       timeout, "USB");
  }
  UsbDeviceRecord* list = nullptr;
  uint32_t count = 0;
  if (KPT_Usb_EnumDevices(&list, &count) != KPT_OK) return KPT_ERR_USB_OPEN;
  int result = KPT_ERR_USB_OPEN;
  for (uint32_t i = 0; i < count; ++i) {
    const UsbDeviceRecord& entry = list[i];
    const bool wanted =
        name == nullptr || name[0] == '\0' || (entry.portName != nullptr && strcasecmp(entry.portName, name) == 0);
    if (!wanted || entry.serialNumber == nullptr) continue;
    result = KPT_ComOpen(context, usb->openEx, usb->writeFrame, usb->readFrame, usb->readFrameReleaseEx, usb->close,
                         entry.serialNumber, timeout, "USB");
    break;
  }
  KPT_Usb_ReleaseEnumDevices(&list, count);
  return result;
}

}  // namespace

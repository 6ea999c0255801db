// The USB transport client's server mode: every operation is a request to the USB server over
// its channel; the server owns the sensors. Each handle has three dedicated channels: 0 for
// ordinary commands (locked from the write to the read of the reply), 1 for frames whose reply
// is fetched at once or never awaited, 2 for the secure exchanges.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/loader/SensorPortDiscovery.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/TlUsbOperations.h"
#include "sensor_kit/loader/UsbServerChannel.h"
#include "sensor_kit/loader/UsbServerMessages.h"

namespace kpt_loader {
namespace {

using server_wire::Request;
using server_wire::WireReader;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaseTimeoutMs = 1000;
// The oldest server that handles secure exchanges, compared with its terminator.
constexpr char kReferenceVersion[] = "1. 5. 0. 0";
constexpr uint16_t kSecureExchange = 0x133;

enum HandleState : int { kReplyOnChannel0 = 0, kReplyKept = 1, kReplyOnChannel2 = 2, kIdle = 3 };
enum class WriteClass { NoReply, ReplyAtOnce, Command, Secure };

struct ServerHandle {
  char name[100] = {};
  char info[100] = {};
  uint32_t infoLength = 0;
  ServerChannel channels[3];
  std::mutex stateMutex;
  uint16_t lastIdentifier = 0;
  int state = kIdle;
  Bytes kept;
};

WriteClass ClassOf(const uint8_t* frame) {
  const uint16_t id = ILV_GetIdentifier(frame);
  switch (id) {
    case 0x130:
    case 0x140:
      return WriteClass::NoReply;
    case 0x05:
    case 0x131:
    case 0x170:
    case 0x171:
      return WriteClass::ReplyAtOnce;
    case 0x70:
    case 0x134: {
      // A one-byte nonzero acknowledgement is answered; any other is fire-and-forget.
      const bool answered = ILV_GetLength(frame) == 1 && ILV_GetValue(const_cast<uint8_t*>(frame))[0] != 0;
      return answered ? WriteClass::ReplyAtOnce : WriteClass::NoReply;
    }
    case kSecureExchange:
      return WriteClass::Secure;
    default:
      return WriteClass::Command;
  }
}

// The first differing byte decides, within the reference and its terminator.
bool ServerTooOld(const char* info, uint32_t length) {
  const uint32_t count = std::min<uint32_t>(length, sizeof kReferenceVersion);
  for (uint32_t i = 0; i < count; ++i) {
    const auto have = static_cast<uint8_t>(info[i]), want = static_cast<uint8_t>(kReferenceVersion[i]);
    if (have != want) return have < want;
  }
  return false;
}

// The length-prefixed data of a reply (frame, information), within the reply.
int DataOf(const Bytes& reply, Bytes* data) {
  const WireReader reader(reply);
  uint32_t length = 0;
  const uint8_t* at = nullptr;
  if (!reader.U32(server_wire::kDataLengthAt, &length) || !reader.Span(server_wire::kDataAt, length, &at))
    return kTlUsbProtocol;
  data->assign(at, at + length);
  return kTlUsbOk;
}

int WriteOn(ServerChannel& channel, uint32_t timeout, const uint8_t* frame, uint32_t length) {
  return ServerStatusExchange(&channel.connection,
                              Request(server_wire::kWriteFrame).U32(timeout).U32(length).Data(frame, length).Take(),
                              timeout);
}

int ReadOn(ServerChannel& channel, uint32_t timeout, Bytes* frame) {
  frame->clear();
  Bytes reply;
  if (const int result = ServerStatusExchange(&channel.connection, Request(server_wire::kReadFrame).U32(timeout).Take(),
                                              timeout, &reply);
      result != kTlUsbOk)
    return result;
  return DataOf(reply, frame);
}

// Lock, write and unlock on one channel; the first failure is the result.
int LockedWrite(ServerChannel& channel, uint32_t timeout, const uint8_t* frame, uint32_t length, Bytes* reply) {
  if (const int result = LockServerChannel(&channel, timeout); result != kTlUsbOk) return result;
  int result = WriteOn(channel, timeout, frame, length);
  if (result == kTlUsbOk && reply != nullptr) result = ReadOn(channel, timeout, reply);
  const int unlocked = UnlockServerChannel(&channel);
  return result != kTlUsbOk ? result : unlocked;
}

int HandOut(const Bytes& received, uint8_t** frame, uint32_t* length) {
  if (received.empty()) return kTlUsbOk;
  *frame = static_cast<uint8_t*>(std::malloc(received.size()));
  if (*frame == nullptr) return kTlUsbNoMemory;
  std::memcpy(*frame, received.data(), received.size());
  *length = static_cast<uint32_t>(received.size());
  return kTlUsbOk;
}

// The status and data of the information reply.
int ReadInformation(ServerConnection* base, int32_t first, int32_t second, Bytes* information) {
  Bytes reply;
  const auto request = Request(server_wire::kServerInfo)
                           .Zeros(4)
                           .U32(static_cast<uint32_t>(first))
                           .U32(static_cast<uint32_t>(second))
                           .Take();
  if (const int result = ServerStatusExchange(base, request, kBaseTimeoutMs, &reply); result != kTlUsbOk) return result;
  return DataOf(reply, information);
}

void CloseChannels(ServerHandle* handle, int count) {
  for (int i = 0; i < count; ++i) CloseServerChannel(&handle->channels[i]);
}

int ServerOpenEx(void** handle, const char* name, uint32_t, const char*) {
  if (handle == nullptr) return kTlUsbNullArgument;
  *handle = nullptr;
  if (name == nullptr) return kTlUsbNullArgument;
  ServerConnection base;
  if (const int result = OpenServerEndpoint(&base, kBaseTimeoutMs); result != kTlUsbOk) return result;
  auto* opened = new (std::nothrow) ServerHandle;
  if (opened == nullptr) {
    CloseServerEndpoint(&base);
    return kTlUsbNoMemory;
  }
  std::strncpy(opened->name, name, sizeof opened->name - 1);
  for (int i = 0; i < 3; ++i) {
    if (const int result = OpenServerChannel(&base, opened->name, &opened->channels[i], static_cast<uint8_t>(i));
        result != kTlUsbOk) {
      // The channels opened before are not left to the server.
      CloseChannels(opened, i);
      delete opened;
      CloseServerEndpoint(&base);
      return result;
    }
  }
  Bytes information;
  if (ReadInformation(&base, 0, 0, &information) == kTlUsbOk) {
    opened->infoLength = static_cast<uint32_t>(std::min(information.size(), sizeof opened->info));
    std::copy_n(information.begin(), opened->infoLength, opened->info);
  }
  CloseServerEndpoint(&base);
  *handle = opened;
  return kTlUsbOk;
}

int ServerClose(void** handle) {
  if (handle == nullptr || *handle == nullptr) return kTlUsbNullArgument;
  ServerConnection base;
  const int result = OpenServerEndpoint(&base, kBaseTimeoutMs);
  auto* opened = static_cast<ServerHandle*>(*handle);
  // A server that is gone cannot be told; the handle's own objects are released all the same.
  if (result == kTlUsbOk) CloseChannels(opened, 3);
  CloseServerEndpoint(&base);
  delete opened;
  *handle = nullptr;
  return result;
}

int ServerWriteFrame(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length) {
  if (handle == nullptr || frame == nullptr) return kTlUsbNullArgument;
  if (ILV_Check(frame, length) != ILV_OK) return kTlUsbBadLength;
  auto* opened = static_cast<ServerHandle*>(handle);
  ServerChannel* channels = opened->channels;
  const WriteClass kind = ClassOf(frame);
  // The state moves before the exchange, so a second writer sees the reply awaited.
  const auto enter = [&](int state) {
    std::lock_guard hold(opened->stateMutex);
    if (opened->state != kIdle) return false;
    opened->state = state;
    if (state == kReplyOnChannel0) opened->lastIdentifier = ILV_GetIdentifier(frame);
    return true;
  };
  const auto idle = [&] {
    std::lock_guard hold(opened->stateMutex);
    opened->state = kIdle;
  };
  switch (kind) {
    case WriteClass::NoReply:
      return LockedWrite(channels[1], timeout, frame, length, nullptr);
    case WriteClass::ReplyAtOnce: {
      if (!enter(kReplyKept)) return kTlUsbReplyAwaited;
      Bytes reply;
      const int result = LockedWrite(channels[1], timeout, frame, length, &reply);
      std::lock_guard hold(opened->stateMutex);
      if (result == kTlUsbOk) {
        opened->kept = std::move(reply);
      } else {
        opened->state = kIdle;
      }
      return result;
    }
    case WriteClass::Command: {
      if (!enter(kReplyOnChannel0)) return kTlUsbReplyAwaited;
      // Channel 0 stays locked until the reply has been read.
      int result = LockServerChannel(&channels[0], timeout);
      if (result == kTlUsbOk) {
        result = WriteOn(channels[0], timeout, frame, length);
        if (result != kTlUsbOk) UnlockServerChannel(&channels[0]);
      }
      if (result != kTlUsbOk) idle();
      return result;
    }
    case WriteClass::Secure: {
      if (ServerTooOld(opened->info, opened->infoLength)) return kTlUsbServerTooOld;
      {
        std::lock_guard hold(opened->stateMutex);
        opened->lastIdentifier = kSecureExchange;
        opened->state = kReplyOnChannel2;
      }
      return LockedWrite(channels[2], timeout, frame, length, nullptr);
    }
  }
  return kTlUsbProtocol;
}

int ServerReadFrame(void* handle, uint32_t timeout, uint8_t** frame, uint32_t* length) {
  if (handle == nullptr || frame == nullptr || length == nullptr) return kTlUsbNullArgument;
  *frame = nullptr;
  *length = 0;
  auto* opened = static_cast<ServerHandle*>(handle);
  int state = kIdle;
  uint16_t awaited = 0;
  {
    std::lock_guard hold(opened->stateMutex);
    state = opened->state;
    awaited = opened->lastIdentifier;
    if (state == kReplyKept) {
      const Bytes kept = std::move(opened->kept);
      opened->kept.clear();
      opened->state = kIdle;
      return HandOut(kept, frame, length);
    }
  }
  Bytes received;
  if (state == kReplyOnChannel2) {
    const int result = ReadOn(opened->channels[2], timeout, &received);
    return result != kTlUsbOk ? result : HandOut(received, frame, length);
  }
  int result = ReadOn(opened->channels[0], timeout, &received);
  // Only a reply awaited holds channel 0; an idle read has nothing to give back.
  if (state == kReplyOnChannel0) {
    const bool early =
        result == kTlUsbOk && ILV_Check(received.data(), static_cast<uint32_t>(received.size())) == ILV_OK &&
        ILV_GetIdentifier(received.data()) != awaited && ILV_GetIdentifier(received.data()) != ILV_ID_ERROR &&
        ILV_GetIdentifier(received.data()) != ILV_ID_SECURE;
    // An asynchronous message came before the reply: the caller reads again.
    if (!early) {
      UnlockServerChannel(&opened->channels[0]);
      std::lock_guard hold(opened->stateMutex);
      opened->state = kIdle;
    }
  }
  return result != kTlUsbOk ? result : HandOut(received, frame, length);
}

int ServerEnumDevices(UsbDeviceRecord** list, uint32_t* count) {
  if (list == nullptr || count == nullptr) return kTlUsbNullArgument;
  *list = nullptr;
  *count = 0;
  ServerConnection base;
  if (const int result = OpenServerEndpoint(&base, kBaseTimeoutMs); result != kTlUsbOk) return result;
  Bytes reply;
  const int result = ServerStatusExchange(&base, Request(server_wire::kDeviceList).Take(), kBaseTimeoutMs, &reply);
  CloseServerEndpoint(&base);
  if (result != kTlUsbOk) return result;
  const WireReader reader(reply);
  uint8_t records = 0;
  if (!reader.U8(server_wire::kCountAt, &records) || records == 0) return kTlUsbOk;
  auto* array = static_cast<UsbDeviceRecord*>(std::calloc(records, sizeof(UsbDeviceRecord)));
  if (array == nullptr) return kTlUsbOk;
  size_t at = server_wire::kRecordsAt;
  for (uint32_t i = 0; i < records; ++i) {
    std::string texts[4];
    bool read = true;
    for (std::string& text : texts) read = read && reader.Text(&at, &text);
    UsbDeviceRecord view{texts[0].data(), texts[1].data(), texts[2].data(), texts[3].data()};
    // A record that cannot be built drops the whole list.
    if (!read || CopyUsbDeviceRecord(&array[i], &view) != kTlUsbOk) {
      ReleaseDeviceList(&array, i);
      return kTlUsbOk;
    }
  }
  *list = array;
  *count = records;
  return kTlUsbOk;
}

int ServerLock(void* handle, uint32_t timeout) {
  if (handle == nullptr) return kTlUsbNullArgument;
  return LockServerChannel(&static_cast<ServerHandle*>(handle)->channels[0], timeout);
}

int ServerUnLock(void* handle) {
  if (handle == nullptr) return kTlUsbNullArgument;
  return UnlockServerChannel(&static_cast<ServerHandle*>(handle)->channels[0]);
}

int ServerWaitForReboot(void* handle, uint32_t timeout, const uint8_t* frame, uint32_t length, uint32_t rebootTimeout) {
  if (handle == nullptr || frame == nullptr) return kTlUsbNullArgument;
  const auto request =
      Request(server_wire::kWaitForReboot).U32(timeout).U32(rebootTimeout).U32(length).Data(frame, length).Take();
  // The server writes, then waits for the sensor to go and to come back: the reply may take all
  // of that.
  const uint64_t whole = uint64_t{timeout} + 2 * uint64_t{rebootTimeout};
  const uint32_t wait = whole >= kWaitForever ? kWaitForever : static_cast<uint32_t>(whole);
  return ServerStatusExchange(&static_cast<ServerHandle*>(handle)->channels[1].connection, request, wait);
}

}  // namespace

int ServerModeInfos(int32_t first, int32_t second, char** text, uint32_t* length) {
  if (text == nullptr || length == nullptr) return kTlUsbNullArgument;
  *text = nullptr;
  *length = 0;
  ServerConnection base;
  if (const int result = OpenServerEndpoint(&base, kBaseTimeoutMs); result != kTlUsbOk) return result;
  Bytes information;
  const int result = ReadInformation(&base, first, second, &information);
  CloseServerEndpoint(&base);
  if (result != kTlUsbOk) return result;
  *text = static_cast<char*>(std::malloc(std::max<size_t>(information.size(), 1)));
  if (*text == nullptr) return kTlUsbNoMemory;
  if (!information.empty()) std::memcpy(*text, information.data(), information.size());
  *length = static_cast<uint32_t>(information.size());
  return kTlUsbOk;
}

TlUsbOperationTable ServerModeOperations() {
  return {ServerOpenEx,    ServerWriteFrame, ServerReadFrame, ServerClose,         ServerEnumDevices,
          ServerModeInfos, ServerLock,       ServerUnLock,    ServerWaitForReboot, kServerMode};
}

}  // namespace kpt_loader

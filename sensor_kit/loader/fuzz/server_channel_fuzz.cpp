// Replies of the USB server channel to a sensor's handle as the transport's client reads them:
// the connect replies that hand out the dedicated channels, the statuses of the open, lock,
// write, unlock and close requests, the information reply and the frame replies on channels 0,
// 1 and 2. A server of this process makes the public connection and channel objects 1 to 3 and
// answers every request, on whichever of them it comes, with the input's next reply: each behind
// a 16-bit little-endian length; once the input is over, with an empty message. The first four
// bytes of a 24-byte connect reply carry the server's process id exclusive-or'ed in, so that a
// zero there names this server, which no input can know.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/loader/TlUsbOperations.h"
#include "sensor_kit/loader/UsbServerMessages.h"
#include "sensor_kit/loader/UsbServerSection.h"

namespace {

namespace kl = kpt_loader;
namespace wire = kl::server_wire;
using Bytes = std::vector<uint8_t>;

// Every reply fits one chunk, so the server never waits for the client to take a piece of it.
constexpr uint32_t kSectionSize = 8 + 0xFFFF;
constexpr uint32_t kChannels = 3;
constexpr uint32_t kIdleWaitMs = 50;
constexpr uint32_t kFrameTimeoutMs = 1000;

struct Replies {
  std::mutex mutex;
  const uint8_t* data = nullptr;
  size_t left = 0;
};
Replies g_replies;
std::atomic<bool> g_stopping{false};
kl::ServerSection g_sections[kChannels + 1];
std::thread g_servers[kChannels + 1];

Bytes NextReply(const Bytes& request) {
  std::lock_guard hold(g_replies.mutex);
  if (g_replies.left < 2) return {};
  size_t length = g_replies.data[0] | g_replies.data[1] << 8;
  g_replies.data += 2;
  g_replies.left -= 2;
  if (length > g_replies.left) length = g_replies.left;
  Bytes reply(g_replies.data, g_replies.data + length);
  g_replies.data += length;
  g_replies.left -= length;
  uint8_t opcode = 0;
  if (wire::WireReader(request).U8(wire::kOpcodeAt, &opcode) && opcode == wire::kConnect &&
      reply.size() == wire::kConnectReplySize) {
    const auto pid = static_cast<uint32_t>(::getpid());
    for (int i = 0; i < 4; ++i) reply[i] ^= static_cast<uint8_t>(pid >> (24 - 8 * i));
  }
  return reply;
}

void Serve(kl::ServerSection* section) {
  while (!g_stopping) {
    uint32_t length = 0;
    if (section->PeekLength(kl::ServerSide::Server, kIdleWaitMs, &length) != 0) continue;
    Bytes request(length <= wire::kMaxMessage ? length : 0);
    if (section->Receive(kl::ServerSide::Server, request.empty() ? nullptr : request.data(), length, kIdleWaitMs) != 0)
      continue;
    const Bytes reply = NextReply(request);
    section->Send(kl::ServerSide::Server, reply.data(), static_cast<uint32_t>(reply.size()), kIdleWaitMs);
  }
}

void StopServers() {
  g_stopping = true;
  for (std::thread& server : g_servers) server.join();
}

Bytes Frame(uint16_t identifier, std::initializer_list<uint8_t> value) {
  Bytes frame(16 + value.size());
  uint32_t length = 0;
  ILV_Init(frame.data(), &length, identifier);
  ILV_AddValue(frame.data(), static_cast<uint32_t>(frame.size()), &length, value.begin(),
               static_cast<uint32_t>(value.size()));
  frame.resize(length);
  return frame;
}

void Write(const kl::TlUsbOperationTable& operations, void* handle, const Bytes& frame) {
  operations.writeFrame(handle, kFrameTimeoutMs, frame.data(), static_cast<uint32_t>(frame.size()));
}

void Read(const kl::TlUsbOperationTable& operations, void* handle) {
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  if (operations.readFrame(handle, kFrameTimeoutMs, &frame, &length) == 0) kl::FreeFrame(handle, &frame);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string endpoint = "qv-channel-fuzz-" + std::to_string(::getpid());
  ::setenv("QV_TLUSB_SERVER", endpoint.c_str(), 1);
  for (uint32_t number = 0; number <= kChannels; ++number) {
    if (g_sections[number].Create(kl::ServerObjectName(endpoint, number), kSectionSize) != 0) std::abort();
    g_servers[number] = std::thread(Serve, &g_sections[number]);
  }
  // Before the objects are closed and their names removed.
  std::atexit(StopServers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard hold(g_replies.mutex);
    g_replies.data = data;
    g_replies.left = size;
  }
  const kl::TlUsbOperationTable operations = kl::ServerModeOperations();
  void* handle = nullptr;
  if (operations.openEx(&handle, "SENSOR03", 0, "USB") != 0) return 0;
  // A command on channel 0, read twice: an asynchronous message may come before its reply.
  Write(operations, handle, Frame(0x21, {1, 2}));
  Read(operations, handle);
  Read(operations, handle);
  // A reply fetched at once on channel 1, then handed out.
  Write(operations, handle, Frame(0x131, {1}));
  Read(operations, handle);
  // A secure exchange on channel 2, when the server's information allows it.
  Write(operations, handle, Frame(0x133, {1}));
  Read(operations, handle);
  operations.close(&handle);
  return 0;
}

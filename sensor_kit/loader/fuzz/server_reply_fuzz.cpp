// Replies of the USB server channel as the transport's client reads them: the device list and the
// server's information. The input's first byte picks the request; the rest is the reply that a
// server on this process's own channel object sends back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/loader/TlUsbOperations.h"
#include "sensor_kit/loader/UsbServerSection.h"

namespace {

namespace kl = kpt_loader;

constexpr uint32_t kSectionSize = 4096;
constexpr uint32_t kServerWaitMs = 2000;

kl::ServerSection* g_server = nullptr;

// Takes one request and answers it with the reply.
void AnswerOnce(const std::vector<uint8_t>& reply) {
  uint32_t length = 0;
  if (g_server->WaitForMessage(kl::ServerSide::Server, kServerWaitMs) != 0 ||
      g_server->PeekLength(kl::ServerSide::Server, kServerWaitMs, &length) != 0)
    return;
  if (g_server->Receive(kl::ServerSide::Server, nullptr, length, kServerWaitMs) != 0) return;
  g_server->Send(kl::ServerSide::Server, reply.data(), static_cast<uint32_t>(reply.size()), kServerWaitMs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string endpoint = "qv-server-fuzz-" + std::to_string(::getpid());
  ::setenv("QV_TLUSB_SERVER", endpoint.c_str(), 1);
  static kl::ServerSection server;
  if (server.Create(kl::ServerObjectName(endpoint, 0), kSectionSize) != 0) std::abort();
  server.SetRunning(true);
  g_server = &server;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<uint8_t> reply(data + 1, data + size);
  std::thread server(AnswerOnce, reply);
  const kl::TlUsbOperationTable operations = kl::ServerModeOperations();
  if (data[0] % 2 == 0) {
    UsbDeviceRecord* list = nullptr;
    uint32_t count = 0;
    if (operations.enumDevices(&list, &count) == 0) kl::ReleaseDeviceList(&list, count);
  } else {
    char* text = nullptr;
    uint32_t length = 0;
    if (operations.serverInfos(0, 0, &text, &length) == 0) kl::FreeServerInfos(&text);
  }
  server.join();
  return 0;
}

// The USB server: serves the USB server channel under the endpoint name of QV_TLUSB_SERVER and
// reaches the sensors itself in direct mode. Every dedicated channel is served by a thread of
// its own; the three channels of one client's handle share the sensor's direct handle.
//
// Its arguments are those of kUsage below: -S the section size (default 4096); -V the
// information text (default "1. 5. 0. 0", sent with its terminator); -C and -R are for tests: a
// connect reply of another size, and the running flag cleared once a request's chunk number
// `chunk` was taken. It prints "ready" once its endpoint exists and "open <name>" for each sensor
// it opens; SIGTERM or SIGINT ends it.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceClock.h"
#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/UsbServerMessages.h"
#include "sensor_kit/loader/UsbServerSection.h"

namespace tlusb_server {
namespace {

namespace usb = kpt_loader;

constexpr const char* kUsage =
    "usage: KPT_TlUsbServer [-S section-size] [-V information] [-C connect-reply-size] [-R chunk]\n";
namespace wire = kpt_loader::server_wire;
using Bytes = std::vector<uint8_t>;
using usb::ServerSection;
using usb::ServerSide;

// A reply chunk not asked for within this time ends the exchange.
constexpr uint32_t kChunkTimeoutMs = 10000;

struct Options {
  uint32_t sectionSize = 4096;
  std::string information = "1. 5. 0. 0";
  uint32_t connectReplySize = wire::kConnectReplySize;
  uint32_t stopAtChunk = 0;
};

// A sensor opened for one or more channels, with the server's lock of each channel index.
struct Device {
  void* handle = nullptr;
  int users = 0;
  std::mutex mutex;
  std::condition_variable released;
  const void* owner[3] = {};
  int count[3] = {};
};

struct Channel {
  std::unique_ptr<ServerSection> section;
  std::shared_ptr<Device> device;
  std::string name;
  int index = 0;
};

class Server {
 public:
  explicit Server(Options options) : options_(std::move(options)) {}

  int Start() {
    endpoint_ = usb::ServerEndpointName();
    if (endpoint_.empty()) return usb::kTlUsbServerNotRunning;
    if (const int result = usb::TlUsb_StartupDirect(); result != usb::kTlUsbOk) return result;
    if (const int result = Make(base_, 0, 0); result != usb::kTlUsbOk) return result;
    std::thread([this] { Serve(base_, nullptr); }).detach();
    return usb::kTlUsbOk;
  }

  // The running flag of every object is cleared and their names removed.
  void Stop() {
    std::lock_guard hold(sectionsMutex_);
    for (ServerSection* section : sections_) section->SetRunning(false);
    for (uint32_t channel = 0; channel < nextChannel_; ++channel) {
      ::shm_unlink(usb::ServerObjectName(endpoint_, channel).c_str());
    }
  }

 private:
  int Make(ServerSection& section, uint32_t number, pid_t client) {
    if (const int result = section.Create(usb::ServerObjectName(endpoint_, number), options_.sectionSize);
        result != usb::kTlUsbOk)
      return result;
    section.SetPeer(client);
    if (options_.stopAtChunk != 0) {
      section.OnChunkTaken([this](uint32_t chunks) {
        if (chunks == options_.stopAtChunk) StopRunning();
      });
    }
    std::lock_guard hold(sectionsMutex_);
    sections_.insert(&section);
    return usb::kTlUsbOk;
  }

  void StopRunning() {
    std::lock_guard hold(sectionsMutex_);
    for (ServerSection* section : sections_) section->SetRunning(false);
  }

  void Forget(ServerSection* section) {
    std::lock_guard hold(sectionsMutex_);
    sections_.erase(section);
  }

  void Serve(ServerSection& section, Channel* channel) {
    for (bool more = true; more;) {
      uint32_t length = 0;
      if (section.PeekLength(ServerSide::Server, usb::kWaitForever, &length) != usb::kTlUsbOk) break;
      Bytes request;
      if (length <= wire::kMaxMessage) request.resize(length);
      // A message over the ceiling is passed by and refused.
      if (section.Receive(ServerSide::Server, request.empty() ? nullptr : request.data(), length, kChunkTimeoutMs) !=
          usb::kTlUsbOk)
        continue;
      const Bytes reply = Answer(request, channel, &more);
      if (section.Send(ServerSide::Server, reply.data(), static_cast<uint32_t>(reply.size()), kChunkTimeoutMs) !=
              usb::kTlUsbOk &&
          channel != nullptr && section.Alive(ServerSide::Server) != usb::kTlUsbOk)
        break;
    }
    if (channel != nullptr) {
      Release(*channel);
      Forget(channel->section.get());
      delete channel;
    }
  }

  Bytes Answer(const Bytes& request, Channel* channel, bool* more) {
    const wire::WireReader reader(request);
    uint8_t code = 0;
    reader.U8(wire::kOpcodeAt, &code);
    const auto opcode = static_cast<wire::Opcode>(code);
    uint32_t first = 0, second = 0, third = 0;
    const uint8_t* data = nullptr;
    switch (opcode) {
      case wire::kConnect:
        if (channel == nullptr && reader.U32(wire::kArgumentsAt, &first)) return Connect(static_cast<pid_t>(first));
        break;
      case wire::kDeviceList:
        return DeviceList();
      case wire::kServerInfo: {
        const std::string& text = options_.information;
        return wire::Reply(opcode, 0).U32(static_cast<uint32_t>(text.size() + 1)).Text(text).Take();
      }
      case wire::kOpen: {
        uint8_t index = 0;
        size_t at = wire::kArgumentsAt + 1;
        std::string name;
        if (channel != nullptr && channel->device == nullptr && reader.U8(wire::kArgumentsAt, &index) && index < 3 &&
            reader.Text(&at, &name))
          return wire::Reply(opcode, Open(*channel, name, index)).Take();
        break;
      }
      case wire::kLock:
        if (channel != nullptr && channel->device != nullptr && reader.U32(wire::kArgumentsAt, &first))
          return wire::Reply(opcode, Lock(*channel, first)).Take();
        break;
      case wire::kUnlock:
        if (channel != nullptr && channel->device != nullptr) return wire::Reply(opcode, Unlock(*channel)).Take();
        break;
      case wire::kWriteFrame:
        if (channel != nullptr && channel->device != nullptr && reader.U32(3, &first) && reader.U32(7, &second) &&
            reader.Span(11, second, &data))
          return wire::Reply(opcode, usb::TlUsb_WriteFrame(channel->device->handle, first, data, second)).Take();
        break;
      case wire::kReadFrame:
        if (channel != nullptr && channel->device != nullptr && reader.U32(wire::kArgumentsAt, &first))
          return ReadFrame(*channel, first);
        break;
      case wire::kWaitForReboot:
        if (channel != nullptr && channel->device != nullptr && reader.U32(3, &first) && reader.U32(7, &second) &&
            reader.U32(11, &third) && reader.Span(15, third, &data))
          return wire::Reply(opcode, usb::TlUsb_WaitForReboot(channel->device->handle, first, data, third, second))
              .Take();
        break;
      case wire::kClose:
        if (channel != nullptr) {
          *more = false;
          return wire::Reply(opcode, 0).Take();
        }
        break;
    }
    return wire::Reply(opcode, usb::kTlUsbProtocol).Take();
  }

  Bytes Connect(pid_t client) {
    auto* channel = new Channel;
    channel->section = std::make_unique<ServerSection>();
    uint32_t number = 0;
    {
      std::lock_guard hold(sectionsMutex_);
      number = nextChannel_++;
    }
    if (client <= 0 || Make(*channel->section, number, client) != usb::kTlUsbOk) {
      delete channel;
      return wire::Reply(wire::kConnect, usb::kTlUsbServerFailure).Take();
    }
    std::thread([this, channel] { Serve(*channel->section, channel); }).detach();
    Bytes reply = wire::WireWriter()
                      .U32(static_cast<uint32_t>(::getpid()))
                      .U32(number)
                      .U32(number)
                      .U32(number)
                      .U32(number)
                      .U32(options_.sectionSize)
                      .Take();
    reply.resize(options_.connectReplySize, 0);
    return reply;
  }

  Bytes DeviceList() {
    UsbDeviceRecord* list = nullptr;
    uint32_t count = 0;
    const int result = usb::TlUsb_EnumDevices(&list, &count);
    count = std::min<uint32_t>(count, 255);
    wire::WireWriter reply = wire::Reply(wire::kDeviceList, result);
    reply.U8(static_cast<uint8_t>(count)).Zeros(7);
    for (uint32_t i = 0; i < count; ++i) {
      for (const char* text : {list[i].instanceId, list[i].serialNumber, list[i].description, list[i].portName})
        reply.Text(text != nullptr ? text : "");
    }
    usb::TlUsb_ReleaseEnumDevices(&list, count);
    return reply.Take();
  }

  int Open(Channel& channel, const std::string& name, int index) {
    std::lock_guard hold(devicesMutex_);
    auto& device = devices_[name];
    if (!device) {
      auto opened = std::make_shared<Device>();
      if (const int result = usb::TlUsb_OpenEx(&opened->handle, name.c_str(), 0, "USB"); result != usb::kTlUsbOk) {
        devices_.erase(name);
        return result;
      }
      device = opened;
      std::printf("open %s\n", name.c_str());
      std::fflush(stdout);
    }
    ++device->users;
    channel.device = device;
    channel.name = name;
    channel.index = index;
    return usb::kTlUsbOk;
  }

  void Release(Channel& channel) {
    if (!channel.device) return;
    Device& device = *channel.device;
    {
      std::lock_guard hold(device.mutex);
      if (device.owner[channel.index] == &channel) {
        device.owner[channel.index] = nullptr;
        device.count[channel.index] = 0;
        device.released.notify_all();
      }
    }
    std::lock_guard hold(devicesMutex_);
    if (--device.users == 0) {
      usb::TlUsb_Close(&device.handle);
      devices_.erase(channel.name);
    }
    channel.device.reset();
  }

  int Lock(Channel& channel, uint32_t timeoutMs) {
    Device& device = *channel.device;
    std::unique_lock hold(device.mutex);
    const int i = channel.index;
    const auto free = [&] { return device.count[i] == 0 || device.owner[i] == &channel; };
    if (timeoutMs == usb::kWaitForever) {
      device.released.wait(hold, free);
    } else if (const platform::DeviceClock& clock = platform::processDeviceClock();
               !clock.waitUntil(hold, device.released, clock.deadlineAfterMs(timeoutMs), free)) {
      return usb::kTlUsbTimeout;
    }
    device.owner[i] = &channel;
    ++device.count[i];
    return usb::kTlUsbOk;
  }

  int Unlock(Channel& channel) {
    Device& device = *channel.device;
    std::lock_guard hold(device.mutex);
    const int i = channel.index;
    if (device.owner[i] != &channel || device.count[i] == 0) return usb::kTlUsbReleaseFailed;
    if (--device.count[i] == 0) {
      device.owner[i] = nullptr;
      device.released.notify_all();
    }
    return usb::kTlUsbOk;
  }

  Bytes ReadFrame(Channel& channel, uint32_t timeoutMs) {
    uint8_t* frame = nullptr;
    uint32_t length = 0;
    const int result = usb::TlUsb_ReadFrame(channel.device->handle, timeoutMs, &frame, &length);
    Bytes reply = wire::Reply(wire::kReadFrame, result)
                      .U32(frame != nullptr ? length : 0)
                      .Data(frame, frame != nullptr ? length : 0)
                      .Take();
    usb::TlUsb_ReadFrameReleaseEx(channel.device->handle, &frame);
    return reply;
  }

  Options options_;
  std::string endpoint_;
  ServerSection base_;
  std::mutex sectionsMutex_;
  std::set<ServerSection*> sections_;
  uint32_t nextChannel_ = 1;
  std::mutex devicesMutex_;
  std::map<std::string, std::shared_ptr<Device>> devices_;
};

bool Number(const char* text, uint32_t* value) {
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

}  // namespace
}  // namespace tlusb_server

int main(int argc, char** argv) {
  tlusb_server::Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(tlusb_server::kUsage, stdout);
      return 0;
    }
    bool good = true;
    if (i + 1 == argc) {
      good = false;  // an option without its value
    } else if (option == "-S") {
      good = tlusb_server::Number(argv[i + 1], &options.sectionSize);
    } else if (option == "-V") {
      options.information = argv[i + 1];
    } else if (option == "-C") {
      good = tlusb_server::Number(argv[i + 1], &options.connectReplySize);
    } else if (option == "-R") {
      good = tlusb_server::Number(argv[i + 1], &options.stopAtChunk);
    } else {
      good = false;
    }
    if (!good) {
      std::fputs(tlusb_server::kUsage, stderr);
      return 2;
    }
  }
  // The signals that end the server are taken by this thread alone.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  tlusb_server::Server server(options);
  if (const int result = server.Start(); result != 0) {
    std::fprintf(stderr, "the server did not start: %d\n", result);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  server.Stop();
  // The serving threads may be in a wait without end.
  std::fflush(stdout);
  ::_exit(0);
}

#pragma once
// One connection of the USB server channel on Linux: a POSIX shared-memory object, made by the
// server with mode 0600, that holds a control block and the section. The control block carries
// the server's process id (its liveness), the running flag, the two event flags ("to server":
// a chunk for the server is in the section; "to client": a chunk for the client is there, or the
// server took the client's chunk) behind a process-shared mutex and condition variable, and the
// exchange lock, a robust, process-shared, recursive mutex. The section carries one message at
// a time in chunks; both sides move messages with the same transfer, each from its own side.
//
// Section (big-endian): bytes 0-3 the section size S; in the first chunk of a message bytes 4-7
// its total length and bytes 8.. up to S - 8 bytes of it; in later chunks bytes 4.. up to S - 4.
//
// Time-outs are milliseconds of the process's device clock; 0xFFFFFFFF waits without end.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kpt_loader {

enum class ServerSide { Client, Server };

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// The smallest section that carries a chunk, and the largest the server may make.
inline constexpr uint32_t kMinSectionSize = 12;
inline constexpr uint32_t kMaxSectionSize = 1u << 20;

// The server's endpoint name: the environment variable QV_TLUSB_SERVER, else "KPT_TlUsbServer".
// Empty when the setting is not a usable name (letters, digits and "._-", at most 200).
std::string ServerEndpointName();
// The object of the endpoint's public connection (channel 0) or of a dedicated channel.
std::string ServerObjectName(const std::string& endpoint, uint32_t channel);

class ServerSection {
 public:
  ServerSection() = default;
  ServerSection(const ServerSection&) = delete;
  ServerSection& operator=(const ServerSection&) = delete;
  ~ServerSection() { Close(); }

  // The server's side: makes the object (a stale one of the same name is replaced), section size S.
  int Create(const std::string& objectName, uint32_t sectionSize);
  // The client's side: opens a server's object. -422 when it is missing, not owned by this user,
  // too small for its section or not a server's; -419 when mapping fails.
  int Open(const std::string& objectName);
  // Unmaps; the server's side also removes the name.
  void Close();
  bool IsOpen() const { return control_ != nullptr; }

  uint32_t Size() const { return size_; }
  pid_t ServerPid() const;
  void SetRunning(bool running);
  // The process whose end the waits watch: the server for a client, a channel's client for the
  // server (0: none).
  void SetPeer(pid_t peer) { peer_ = peer; }

  // Before each chunk: -422 when the server's running flag is cleared (client side), -418 when
  // the peer process is gone.
  int Alive(ServerSide side) const;

  // The exchange lock: 0, -421 time-out, -413 not recoverable, -419 other failure. A lock whose
  // owner died is taken over with a debug text.
  int Lock(uint32_t timeoutMs);
  int Unlock();

  // Sends a whole message; the last chunk is not acknowledged.
  int Send(ServerSide side, const uint8_t* message, uint32_t length, uint32_t chunkTimeoutMs);
  // Waits for the first chunk of a message from the other side.
  int WaitForMessage(ServerSide side, uint32_t timeoutMs);
  // The total length of the message in the section, not consumed.
  int PeekLength(ServerSide side, uint32_t timeoutMs, uint32_t* length);
  // Reads the first `length` bytes of the message, consuming it; a null buffer passes it by.
  int Receive(ServerSide side, uint8_t* buffer, uint32_t length, uint32_t chunkTimeoutMs);
  // Called with the count of chunks taken so far when a chunk of a longer message was taken,
  // before the next is asked for (the server acts there on its running flag).
  void OnChunkTaken(std::function<void(uint32_t)> observer) { chunkTaken_ = std::move(observer); }

 private:
  struct Control;
  enum Flag { kToServer = 0, kToClient = 1 };
  static Flag OutFlag(ServerSide side) { return side == ServerSide::Client ? kToServer : kToClient; }
  static Flag InFlag(ServerSide side) { return side == ServerSide::Client ? kToClient : kToServer; }

  int Map(int fd, size_t bytes);
  void SetFlag(Flag flag, bool value);
  int WaitFlag(ServerSide side, Flag flag, uint32_t timeoutMs);
  // Copies from the section at `at` into the buffer, zeroing what it copied when consuming.
  int Copy(ServerSide side, uint8_t* buffer, uint32_t length, uint32_t firstAt, bool consume, uint32_t chunkTimeoutMs);

  Control* control_ = nullptr;
  uint8_t* section_ = nullptr;
  size_t mapped_ = 0;
  uint32_t size_ = 0;
  pid_t peer_ = 0;
  std::function<void(uint32_t)> chunkTaken_;
  std::string created_;  // the name to remove at close (server side)
};

}  // namespace kpt_loader

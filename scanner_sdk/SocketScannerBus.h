#pragma once
// The simulator back end of the scanner bus: every "*.sock" Unix socket in one folder is a
// scanner, its path the socket's path. Both pipes of a scanner share one connection, made when
// the first of them is opened; each transfer is one message exchange of platform/BulkSocket.h.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScannerBus.h"

namespace wx_sdk {

struct SocketConnection;

class SocketScannerBus final : public ScannerBus {
 public:
  SocketScannerBus(std::string folder, const platform::DeviceClock& clock);

  Listing listDevices(std::vector<std::string>& paths) override;
  std::unique_ptr<BusPipe> openPipe(const std::string& pipeName) override;

 private:
  std::string folder_;
  const platform::DeviceClock& clock_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<SocketConnection>> connections_;
};

}  // namespace wx_sdk

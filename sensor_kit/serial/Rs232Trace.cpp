#include "sensor_kit/serial/Rs232Trace.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <cstdarg>

#include "platform/Folders.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"

namespace kpt_tlrs232 {
namespace {

constexpr const char* kKey = "\\SOFTWARE\\HALVORN SA\\DOR";
constexpr size_t kMaxFolder = 512;
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxFileName = 39;

std::FILE* OpenAppend(const std::string& folder, const std::string& fileName) {
  const std::string path = folder + "/" + fileName;
  if (path.size() > kMaxPath) return nullptr;
  return platform::OpenPrivateAppend(path);
}

}  // namespace

std::string DefaultTraceFolder() { return platform::DataFolder() + "/trace"; }

Rs232Trace::~Rs232Trace() { Close(); }

void Rs232Trace::Open(const std::string& portName) {
  Close();
#ifdef KPT_LOADER_COPY
  return;  // the loader's copy writes no trace
#endif
  std::lock_guard lock(mutex_);
  platform::Registry registry(platform::RegistryStore::InFolder(platform::DefaultRegistryFolder()));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  try {
    if (!registry.OpenKeyReadOnly(kKey) || registry.ReadInteger("Debug") == 0) return;
    folder_ = registry.ReadString("PathTrace");
  } catch (const platform::RegistryError&) {
    return;
  }
  if (folder_.empty()) folder_ = DefaultTraceFolder();
  if (folder_.size() > kMaxFolder) folder_.resize(kMaxFolder);
  std::string fileName = portName + "_tlrs232_TraceRelease.txt";
  if (fileName.size() > kMaxFileName) fileName.resize(kMaxFileName);
  protocol_ = OpenAppend(folder_, fileName);
}

void Rs232Trace::Close() {
  std::lock_guard lock(mutex_);
  if (protocol_ != nullptr) std::fclose(protocol_);
  protocol_ = nullptr;
}

void Rs232Trace::Line(const char* format, ...) {
  std::lock_guard lock(mutex_);
  if (protocol_ == nullptr) return;
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  std::fprintf(protocol_, "%02d:%02d:%02d.%03d :\t%s\r\n", local.tm_hour, local.tm_min, local.tm_sec,
               static_cast<int>(now.tv_usec / 1000), message);
  std::fflush(protocol_);
}

void Rs232Trace::Banner(const char* text) {
  std::lock_guard lock(mutex_);
  if (protocol_ == nullptr) return;
  std::fprintf(protocol_, "%s\r\n", text);
  std::fflush(protocol_);
}

void Rs232Trace::Dump(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (protocol_ == nullptr) return;
  if (std::FILE* dump = OpenAppend(folder_, "RS232_config.txt")) {
    std::fwrite(text.data(), 1, text.size(), dump);
    std::fclose(dump);
  }
}

}  // namespace kpt_tlrs232

#include "integration/Twsq.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/Folders.h"

namespace qvi {

namespace {

std::mutex folderLock;
std::string& FolderSetting() {
  static std::string folder;
  return folder;
}

}  // namespace

void TWSQ::setLibraryFolder(const std::string& folder) {
  std::lock_guard guard(folderLock);
  FolderSetting() = folder;
}

std::string TWSQ::LibraryFolder() {
  std::lock_guard guard(folderLock);
  return FolderSetting().empty() ? platform::ModuleFolder() : FolderSetting();
}

std::unique_ptr<TWSQ> TWSQ::Create() {
  const std::string folder = LibraryFolder();
  if (folder.empty()) return nullptr;
  void* library = ::dlopen((folder + "/" + kWsqLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return std::unique_ptr<TWSQ>(new TWSQ(library));
}

TWSQ::TWSQ(void* library) : library_(library) {
  compress_ = reinterpret_cast<wsq_compress_raw_t>(::dlsym(library_, "wsq_compress_raw"));
  decompress_ = reinterpret_cast<wsq_decompress_raw_t>(::dlsym(library_, "wsq_decompress_raw"));
}

TWSQ::~TWSQ() { ::dlclose(library_); }

}  // namespace qvi

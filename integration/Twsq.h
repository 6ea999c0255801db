#pragma once
// The WSQ image class's hold on the outside WSQ codec library: the library is loaded by absolute
// path from the integration library's own folder (or a folder set for tests) and its entries
// bound by name. The data module makes one object; without the library there is none, and the
// interface cannot be created.

#include <memory>
#include <string>

#include "stand_ins/WSQ_DLL.h"

namespace qvi {

inline constexpr const char* kWsqLibraryName = "libWSQ_DLL.so";

class TWSQ {
 public:
  // Null when the library cannot be loaded.
  static std::unique_ptr<TWSQ> Create();
  ~TWSQ();
  TWSQ(const TWSQ&) = delete;
  TWSQ& operator=(const TWSQ&) = delete;

  // Where the library is looked for: the folder of the module holding this code unless set.
  static void setLibraryFolder(const std::string& folder);
  static std::string LibraryFolder();

  // Whether the compression entry is there.
  bool CompressionAvailable() const { return compress_ != nullptr; }

  wsq_compress_raw_t compress_ = nullptr;
  wsq_decompress_raw_t decompress_ = nullptr;

 private:
  explicit TWSQ(void* library);
  void* library_;
};

}  // namespace qvi

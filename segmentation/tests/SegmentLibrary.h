#pragma once
// An export of libVQT_Segment.so, loaded by its path as its host programs load it; a missing
// library or export ends the test program with the reason.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace segment_library {

template <typename F>
F Bind(const char* name) {
  static void* handle = ::dlopen(VQT_SEGMENT_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(::dlerror());
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<F>(symbol);
}

}  // namespace segment_library

#pragma once
// The exported functions of a library that a test program loads itself, bound by name, as the
// library's host program binds them.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace qvtesting {

// Loaded now, its symbols kept to itself; throws when it cannot be loaded.
inline void* OpenLibrary(const std::string& path, int mode = RTLD_NOW | RTLD_LOCAL) {
  void* handle = ::dlopen(path.c_str(), mode);
  if (handle == nullptr) throw std::runtime_error(::dlerror());
  return handle;
}

template <class Function>
Function Bind(void* handle, const char* name) {
  void* entry = ::dlsym(handle, name);
  if (entry == nullptr) throw std::runtime_error(std::string("no export ") + name);
  return reinterpret_cast<Function>(entry);
}

}  // namespace qvtesting

// A member named as the export it holds, bound from the member `handle` declared before it.
#define QV_ENTRY(name) decltype(&::name) name = qvtesting::Bind<decltype(&::name)>(handle, #name)

// A library of its own, in a folder of its own, that says which folder it finds itself in.
#include <cstring>

#include "platform/Folders.h"

extern "C" __attribute__((visibility("default"))) void ProbeModuleFolder(char* text, int size) {
  std::strncpy(text, platform::ModuleFolder().c_str(), static_cast<size_t>(size) - 1);
  text[size - 1] = '\0';
}

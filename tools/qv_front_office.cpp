// A small front-office program as an integrator writes one: it loads libQVIntegrationDLL.so by
// its absolute path, binds the exports by name and calls them in the order a desk does, printing
// each result with the library's own text.
//
// Usage: qv_front_office [--library <absolute path>] [--host <address> --port <port>]
// The library keeps its settings in QVIntegrationDLL.ini beside this program.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "integration/QVIntegrationDLL.h"

namespace {

struct Exports {
  decltype(&::QVGetVersion) GetVersion;
  decltype(&::QVGetLastMessage) GetLastMessage;
  decltype(&::QVCreateInterface) CreateInterface;
  decltype(&::QVDestroyInterface) DestroyInterface;
  decltype(&::QVSetConnectionDetails) SetConnectionDetails;
  decltype(&::QVGetConnectionDetails) GetConnectionDetails;
  decltype(&::QVGetTransPackageSize) GetTransPackageSize;
};

template <class Function>
bool Bind(void* library, const char* name, Function& entry) {
  entry = reinterpret_cast<Function>(::dlsym(library, name));
  if (entry == nullptr) std::fprintf(stderr, "the library has no export %s\n", name);
  return entry != nullptr;
}

// Prints the call's result with the text the library left for it.
int32_t Report(const Exports& qv, const char* call, int32_t result) {
  char text[QVI_LAST_MESSAGE_SIZE];
  int32_t code = 0;
  if (qv.GetLastMessage(&code, text) != 0) std::strcpy(text, "(no message)");
  std::printf("%-24s %7d  %s\n", call, result, text);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = QVINTEGRATIONDLL_PATH;
  std::string host;
  std::string port;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--library") {
      library = argv[i + 1];
    } else if (option == "--host") {
      host = argv[i + 1];
    } else if (option == "--port") {
      port = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--library <absolute path>] [--host <address> --port <port>]\n", argv[0]);
      return 2;
    }
  }
  // Never through the search path: the library is the one named.
  if (library.empty() || library[0] != '/') {
    std::fprintf(stderr, "the library must be named by an absolute path\n");
    return 2;
  }
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), ::dlerror());
    return 1;
  }
  Exports qv{};
  if (!Bind(handle, "QVGetVersion", qv.GetVersion) || !Bind(handle, "QVGetLastMessage", qv.GetLastMessage) ||
      !Bind(handle, "QVCreateInterface", qv.CreateInterface) ||
      !Bind(handle, "QVDestroyInterface", qv.DestroyInterface) ||
      !Bind(handle, "QVSetConnectionDetails", qv.SetConnectionDetails) ||
      !Bind(handle, "QVGetConnectionDetails", qv.GetConnectionDetails) ||
      !Bind(handle, "QVGetTransPackageSize", qv.GetTransPackageSize))
    return 1;

  std::printf("interface version %d\n", qv.GetVersion());
  if (Report(qv, "QVCreateInterface", qv.CreateInterface()) != 0) return 1;
  int status = 0;
  if (!host.empty() && Report(qv, "QVSetConnectionDetails", qv.SetConnectionDetails(host.c_str(), port.c_str())) != 0)
    status = 1;
  char address[QVI_CONNECTION_TEXT_MAX + 1] = {};
  char hostPort[QVI_CONNECTION_TEXT_MAX + 1] = {};
  if (Report(qv, "QVGetConnectionDetails", qv.GetConnectionDetails(address, hostPort)) == 0)
    std::printf("host %s port %s\n", address, hostPort);
  else
    status = 1;
  std::printf("transfer packet size %d\n", qv.GetTransPackageSize());
  if (Report(qv, "QVDestroyInterface", qv.DestroyInterface()) != 0) status = 1;
  return status;
}

#include "imaging/WsqWide.h"

#include <atomic>

namespace imaging::wsq {
namespace {

bool ProcessorHasAvx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

std::atomic<bool> wanted{true};

}  // namespace

bool WideLoops() { return ProcessorHasAvx2() && wanted.load(std::memory_order_relaxed); }

void UseWideLoops(bool use) { wanted.store(use, std::memory_order_relaxed); }

}  // namespace imaging::wsq

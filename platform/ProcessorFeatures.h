// What the processor offers beyond the baseline the programs are built for, asked once.
#pragma once

namespace platform {

// AVX2 on an x86-64 processor; false elsewhere.
inline bool processorHasAvx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace platform

// What the processor offers beyond the baseline the programs are built for, asked once.
#pragma once

// Compiles a function twice, for AVX2 and for the baseline, with all it calls inlined, and lets
// the loader take the one the processor runs. For loops whose results do not depend on the
// vector width: integer arithmetic, or floating point without fused multiply-adds (which AVX2
// does not bring). GCC's form; Clang, which does not take the two attributes together, builds
// the baseline alone, and so does the ThreadSanitizer build, whose programs fail when the loader
// chooses.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PLATFORM_AVX2_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define PLATFORM_AVX2_CLONES
#endif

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

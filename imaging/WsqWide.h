// The codec's wide loops: inner loops compiled a second time for AVX2 (mark them WSQ_WIDE) and
// taken where the processor has it. Each lane does the same multiplications and additions in
// the same order as the plain loop (AVX2 brings no fused multiply-add), so what the codec
// computes does not depend on the processor.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define WSQ_WIDE __attribute__((target("avx2")))
#else
#define WSQ_WIDE
#endif

namespace imaging::wsq {

// Whether to take the wide loops: the processor has AVX2 and they are not switched off.
bool WideLoops();

// Switches the wide loops on (the default) or off; for tests that show both give the same.
void UseWideLoops(bool use);

}  // namespace imaging::wsq

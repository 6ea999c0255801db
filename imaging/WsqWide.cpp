#include "imaging/WsqWide.h"

#include <atomic>

#include "platform/ProcessorFeatures.h"

namespace imaging::wsq {
namespace {

std::atomic<bool> wanted{true};

}  // namespace

bool WideLoops() { return platform::processorHasAvx2() && wanted.load(std::memory_order_relaxed); }

void UseWideLoops(bool use) { wanted.store(use, std::memory_order_relaxed); }

}  // namespace imaging::wsq

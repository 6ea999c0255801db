#include "integration/HandedOutBlocks.h"

#include <mutex>
#include <unordered_set>

namespace qvi {

namespace {

std::mutex blocksLock;
std::unordered_set<uint8_t*>& Blocks() {
  static std::unordered_set<uint8_t*> blocks;
  return blocks;
}

}  // namespace

uint8_t* HandOutBlock(std::size_t size) {
  auto* block = new uint8_t[size == 0 ? 1 : size]();
  std::lock_guard guard(blocksLock);
  Blocks().insert(block);
  return block;
}

bool ReleaseHandedOutBlock(uint8_t* block) {
  {
    std::lock_guard guard(blocksLock);
    if (Blocks().erase(block) == 0) return false;
  }
  delete[] block;
  return true;
}

}  // namespace qvi

#pragma once
// Blocks the library hands to its caller (packages, profiles, firmware text, images). The caller
// gives each back through QVDestroyAllocatedMemory; a pointer the library never handed out is
// refused instead of being freed.

#include <cstddef>
#include <cstdint>

namespace qvi {

// A new zeroed block of `size` bytes, owned by the caller until released.
uint8_t* HandOutBlock(std::size_t size);
// Frees a block handed out and not yet released; false, with nothing freed, for any other pointer.
bool ReleaseHandedOutBlock(uint8_t* block);

}  // namespace qvi

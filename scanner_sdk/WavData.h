#pragma once
// The check of a WAV file image before it is played on a scanner: PCM, one channel, 44,100
// samples a second, 16 bits a sample, read at their fixed places; then the chunks are walked from
// behind the format chunk to the "data" chunk. Every chunk size is checked against the image, so
// a chunk that claims to run past its end refuses the file.

#include <cstdint>
#include <span>

namespace wx_sdk {

// The offset of the first sample byte, or -1.
int64_t findWavData(std::span<const uint8_t> file);

}  // namespace wx_sdk

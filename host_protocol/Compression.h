// Compression of whole host-protocol messages and packages: the uncompressed length as u32
// little-endian followed by a zlib stream (level 9). Messages below 100 bytes stay plain.
#pragma once

#include <cstdint>
#include <vector>

namespace relay {

// Compressed form is only worth sending from this size on.
constexpr uint32_t kMinCompressSize = 100;

// Ceiling on the plain length a compressed message may declare, so that a peer cannot make us
// allocate gigabytes. Large enough for any package of ten uncompressed finger images.
constexpr uint32_t kDefaultMaxPlainSize = 64u * 1024 * 1024;

// Whether data below kMinCompressSize stays plain (messages, whose header says which form they
// travel in) or is compressed all the same (stored packages, whose readers always inflate).
enum class SmallData { StayPlain, Compress };

// Sets compressionType to 0 and leaves data alone when it is below kMinCompressSize and small
// data stays plain; otherwise sets it to 1 and replaces data by its compressed form, which may
// be a few bytes larger than data that does not shrink. Fails, leaving data unchanged, only when
// zlib does.
bool CompressDataZIP(std::vector<uint8_t>& data, uint8_t& compressionType, SmallData small = SmallData::StayPlain);

// Whether a stream that inflates to nothing counts as a success: the client refuses it, the
// host's session threads accept it.
enum class EmptyPlainData { Refuse, Accept };

// Replaces data by its plain form. Fails, leaving data unchanged, on a stream shorter than
// five bytes, a declared length above maxPlainSize, a corrupt stream, or a plain length that
// differs from the declared one.
bool UnCompressDataZIP(std::vector<uint8_t>& data, uint32_t maxPlainSize = kDefaultMaxPlainSize,
                       EmptyPlainData empty = EmptyPlainData::Refuse);

}  // namespace relay

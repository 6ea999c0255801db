// Huffman tables of the WSQ stream and the bit-level reading and writing of its blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/WsqStream.h"

namespace imaging::wsq {

// A table as the DHT segment carries it: how many codes of each length 1..16, then the
// symbols in code order.
struct HuffmanTable {
  std::array<std::uint8_t, 16> counts{};
  std::vector<std::uint8_t> values;
};

// The table that codes `frequencies` (indexed by symbol) in the fewest bits with codes of at
// most 16 bits, keeping the all-ones code free. A table with no symbols gets symbol 1.
HuffmanTable BuildHuffmanTable(const std::array<std::uint32_t, 256>& frequencies);

struct HuffmanCodes {
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};  // 0: the symbol has no code
};

// Assigns the canonical codes of `table`; false when its counts do not make a prefix code or do
// not match its symbols.
bool AssignCodes(const HuffmanTable& table, HuffmanCodes& codes);

// Writes bits most significant first, stuffing a zero byte after every 0xFF. Whole bytes reach
// `out` in groups of four; PadToByte writes what is left.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // At most 32 bits at a time.
  void Put(std::uint32_t bits, int count) {
    pending_ = pending_ << count | (bits & ((std::uint64_t{1} << count) - 1));
    pending_bits_ += count;
    if (pending_bits_ >= 32) Flush32();
  }
  void PadToByte();  // with one bits

 private:
  void Flush32();
  void PutByte(std::uint8_t byte);

  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;  // the low pending_bits_ bits, fewer than 32 between calls
  int pending_bits_ = 0;
};

class HuffmanDecoder {
 public:
  bool Init(const HuffmanTable& table);
  // Decodes from the next 16 bits of `window` (most significant first); returns the symbol and
  // its code length, or -1 when no code matches.
  int Decode(std::uint32_t window, int& length) const {
    const std::uint16_t entry = fast_[window >> (kMaxCodeLength - kFastBits)];
    if (entry == 0) return DecodeLong(window, length);
    length = entry & 0xFF;
    return entry >> 8;
  }

 private:
  int DecodeLong(std::uint32_t window, int& length) const;

  static constexpr int kFastBits = 9;
  std::array<std::uint16_t, 1 << kFastBits> fast_{};  // symbol << 8 | length, 0 for slow path
  std::array<std::int32_t, 17> min_code_{};
  std::array<std::int32_t, 17> max_code_{};
  std::array<std::int32_t, 17> value_offset_{};
  std::vector<std::uint8_t> values_;
};

// Reads the entropy-coded bytes of one block, [begin, end), removing stuffed zero bytes and
// stepping over restart markers with the padding before them.
class EntropyReader {
 public:
  EntropyReader(const std::uint8_t* data, std::size_t begin, std::size_t end) : data_(data), pos_(begin), end_(end) {}
  bool DecodeSymbol(const HuffmanDecoder& table, int& symbol) {
    if (bits_ < kMaxCodeLength) Fill();
    if (bits_ >= kMaxCodeLength) {
      int length = 0;
      const int s = table.Decode(static_cast<std::uint32_t>(window_ >> (64 - kMaxCodeLength)), length);
      if (s >= 0) {
        window_ <<= length;
        bits_ -= length;
        symbol = s;
        return true;
      }
    }
    return DecodeSymbolNearEnd(table, symbol);
  }
  bool ReadBits(int count, std::uint32_t& value) {
    if (bits_ < count) Fill();
    if (bits_ < count) return false;
    value = static_cast<std::uint32_t>(window_ >> (64 - count));
    window_ <<= count;
    bits_ -= count;
    return true;
  }

 private:
  // Where fewer than 16 bits are left before a restart marker or the end, or no code matches.
  bool DecodeSymbolNearEnd(const HuffmanDecoder& table, int& symbol);
  void Fill();
  bool StepOverRestart();

  const std::uint8_t* data_;
  std::size_t pos_;
  std::size_t end_;
  std::uint64_t window_ = 0;  // valid bits at the top
  int bits_ = 0;
  bool at_restart_ = false;
};

}  // namespace imaging::wsq

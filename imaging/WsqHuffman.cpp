#include "imaging/WsqHuffman.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace imaging::wsq {

HuffmanTable BuildHuffmanTable(const std::array<std::uint32_t, 256>& frequencies) {
  std::vector<int> symbols;
  std::vector<std::uint64_t> weight;
  for (int s = 0; s < 256; ++s) {
    if (frequencies[s] == 0) continue;
    symbols.push_back(s);
    weight.push_back(frequencies[s]);
  }
  if (symbols.empty()) {
    symbols.push_back(1);
    weight.push_back(1);
  }
  // A reserved leaf of the least weight takes the all-ones code and is dropped at the end.
  const int leaves = static_cast<int>(symbols.size()) + 1;
  weight.push_back(1);

  // Huffman's construction; ties go to the older node so that the result is repeatable.
  std::vector<int> parent(static_cast<std::size_t>(2 * leaves), -1);
  using Entry = std::pair<std::uint64_t, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  for (int i = 0; i < leaves; ++i) queue.emplace(weight[i], i);
  int next = leaves;
  while (queue.size() > 1) {
    const auto [wa, a] = queue.top();
    queue.pop();
    const auto [wb, b] = queue.top();
    queue.pop();
    parent[a] = next;
    parent[b] = next;
    queue.emplace(wa + wb, next++);
  }
  std::vector<int> length(static_cast<std::size_t>(leaves), 0);
  std::array<int, 2 * 257> bits{};
  int longest = 0;
  for (int i = 0; i < leaves; ++i) {
    for (int n = parent[i]; n >= 0; n = parent[n]) ++length[i];
    ++bits[length[i]];
    longest = std::max(longest, length[i]);
  }

  // Lengths over 16 move up the tree in pairs, each pair taking the place of a shorter leaf.
  for (int i = longest; i > kMaxCodeLength; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int last = kMaxCodeLength;
  while (bits[last] == 0) --last;
  --bits[last];  // the reserved code

  std::vector<int> order(symbols.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return length[a] < length[b]; });
  HuffmanTable table;
  for (int l = 1; l <= kMaxCodeLength; ++l) table.counts[l - 1] = static_cast<std::uint8_t>(bits[l]);
  for (int i : order) table.values.push_back(static_cast<std::uint8_t>(symbols[i]));
  return table;
}

bool AssignCodes(const HuffmanTable& table, HuffmanCodes& codes) {
  codes = HuffmanCodes{};
  std::size_t k = 0;
  std::uint32_t code = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    for (int c = 0; c < table.counts[l - 1]; ++c) {
      if (code >= (1u << l) || k >= table.values.size()) return false;
      const std::uint8_t symbol = table.values[k++];
      codes.code[symbol] = static_cast<std::uint16_t>(code++);
      codes.length[symbol] = static_cast<std::uint8_t>(l);
    }
    code <<= 1;
  }
  return k == table.values.size();
}

void BitWriter::PutByte(std::uint8_t byte) {
  out_.push_back(byte);
  if (byte == 0xFF) out_.push_back(0);
}

void BitWriter::Flush32() {
  pending_bits_ -= 32;
  const auto word = static_cast<std::uint32_t>(pending_ >> pending_bits_);
  pending_ &= (std::uint64_t{1} << pending_bits_) - 1;
  // A byte of 0xFF has no zero bit: (~word) has a zero byte exactly there.
  const std::uint32_t inverted = ~word;
  if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                   static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    out_.insert(out_.end(), bytes, bytes + 4);
    return;
  }
  for (int shift = 24; shift >= 0; shift -= 8) PutByte(static_cast<std::uint8_t>(word >> shift));
}

void BitWriter::PadToByte() {
  if (pending_bits_ % 8 != 0) Put((1u << (8 - pending_bits_ % 8)) - 1, 8 - pending_bits_ % 8);
  while (pending_bits_ > 0) {
    pending_bits_ -= 8;
    PutByte(static_cast<std::uint8_t>(pending_ >> pending_bits_));
  }
  pending_ = 0;
}

bool HuffmanDecoder::Init(const HuffmanTable& table) {
  std::size_t total = 0;
  for (std::uint8_t c : table.counts) total += c;
  if (total != table.values.size() || total > 256) return false;
  values_ = table.values;
  fast_.fill(0);
  std::int32_t code = 0;
  std::int32_t k = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    const int n = table.counts[l - 1];
    min_code_[l] = code;
    max_code_[l] = -1;
    value_offset_[l] = k - code;
    for (int c = 0; c < n; ++c) {
      if (code >= (1 << l)) return false;
      if (l <= kFastBits) {
        const int shift = kFastBits - l;
        const auto entry = static_cast<std::uint16_t>(values_[k] << 8 | l);
        std::fill(fast_.begin() + (code << shift), fast_.begin() + ((code + 1) << shift), entry);
      }
      max_code_[l] = code++;
      ++k;
    }
    code <<= 1;
  }
  return true;
}

int HuffmanDecoder::DecodeLong(std::uint32_t window, int& length) const {
  for (int l = kFastBits + 1; l <= kMaxCodeLength; ++l) {
    const auto code = static_cast<std::int32_t>(window >> (kMaxCodeLength - l));
    if (code >= min_code_[l] && code <= max_code_[l]) {
      length = l;
      return values_[static_cast<std::size_t>(code + value_offset_[l])];
    }
  }
  return -1;
}

void EntropyReader::Fill() {
  // Eight bytes with no 0xFF among them are taken as a whole, as many as fit.
  if (bits_ <= 56 && !at_restart_ && end_ - pos_ >= 8) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | data_[pos_ + static_cast<std::size_t>(i)];
    const std::uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
      const int take = (64 - bits_) / 8;
      window_ |= take == 8 ? word : word >> (64 - 8 * take) << (64 - bits_ - 8 * take);
      bits_ += 8 * take;
      pos_ += static_cast<std::size_t>(take);
      return;
    }
  }
  while (bits_ <= 56 && !at_restart_ && pos_ < end_) {
    const std::uint8_t byte = data_[pos_];
    if (byte == 0xFF) {
      // Inside a block 0xFF is followed by a stuffed zero or a restart marker's second byte;
      // the block's end lies after both.
      if (data_[pos_ + 1] != 0) {
        at_restart_ = true;
        break;
      }
      pos_ += 2;
    } else {
      ++pos_;
    }
    window_ |= static_cast<std::uint64_t>(byte) << (56 - bits_);
    bits_ += 8;
  }
}

bool EntropyReader::StepOverRestart() {
  if (!at_restart_ || bits_ >= 8) return false;
  if (bits_ > 0 && (window_ >> (64 - bits_)) != (1u << bits_) - 1) return false;
  window_ = 0;
  bits_ = 0;
  pos_ += 2;
  at_restart_ = false;
  return true;
}

bool EntropyReader::DecodeSymbolNearEnd(const HuffmanDecoder& table, int& symbol) {
  for (;;) {
    if (bits_ < kMaxCodeLength) Fill();
    // Missing bits read as ones, which no complete code consists of.
    const std::uint64_t padded = bits_ >= kMaxCodeLength ? window_ : window_ | (~std::uint64_t{0} >> bits_);
    int length = 0;
    const int s = table.Decode(static_cast<std::uint32_t>(padded >> (64 - kMaxCodeLength)), length);
    if (s >= 0 && length <= bits_) {
      window_ <<= length;
      bits_ -= length;
      symbol = s;
      return true;
    }
    if (!StepOverRestart()) return false;
  }
}

}  // namespace imaging::wsq

#include "host_protocol/Generalfunctions.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace relay {

// ---------------------------------------------------------------------------------------------
// DES. The permutation tables are those of the standard, bit 1 being the most significant bit.
// They are turned once into lookup tables: byte-indexed tables for the initial and final
// permutations, and eight tables that fold each S-box with the permutation P.
namespace {

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                             62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                             51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// Output bit j (1 = most significant of outBits) takes input bit table[j] (1 = most
// significant of inBits).
uint64_t Permute(uint64_t input, const uint8_t* table, int outBits, int inBits) {
  uint64_t out = 0;
  for (int j = 0; j < outBits; ++j) out = (out << 1) | ((input >> (inBits - table[j])) & 1u);
  return out;
}

struct DesTables {
  uint64_t ip[8][256];
  uint64_t fp[8][256];
  uint32_t sp[8][64];

  DesTables() {
    for (int pos = 0; pos < 8; ++pos)
      for (int b = 0; b < 256; ++b) {
        const uint64_t in = static_cast<uint64_t>(b) << (56 - 8 * pos);
        ip[pos][b] = Permute(in, kIP, 64, 64);
        fp[pos][b] = Permute(in, kFP, 64, 64);
      }
    for (int box = 0; box < 8; ++box)
      for (int x = 0; x < 64; ++x) {
        const int row = ((x >> 4) & 2) | (x & 1);
        const int column = (x >> 1) & 0xF;
        const uint32_t sOut = static_cast<uint32_t>(kS[box][row * 16 + column]) << (28 - 4 * box);
        sp[box][x] = static_cast<uint32_t>(Permute(sOut, kP, 32, 32));
      }
  }
};

const DesTables& Tables() {
  static const DesTables tables;
  return tables;
}

using Subkeys = std::array<std::array<uint8_t, 8>, 16>;  // 16 rounds of eight 6-bit groups

Subkeys MakeSubkeys(const uint8_t key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  const uint64_t cd = Permute(k, kPC1, 56, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  Subkeys subkeys{};
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t k48 = Permute((static_cast<uint64_t>(c) << 28) | d, kPC2, 48, 56);
    for (int g = 0; g < 8; ++g) subkeys[round][g] = static_cast<uint8_t>((k48 >> (42 - 6 * g)) & 0x3F);
  }
  return subkeys;
}

inline uint32_t RotateRight(uint32_t v, unsigned n) { return (v >> n) | (v << ((32 - n) & 31)); }

// The cipher function f: expansion E is read straight off the half block by rotation (group g
// holds bits 4g .. 4g+5, bit 0 standing for bit 32), then S-boxes and P through the folded
// tables.
inline uint32_t Feistel(uint32_t r, const std::array<uint8_t, 8>& k, const uint32_t (&sp)[8][64]) {
  return sp[0][(RotateRight(r, 27) & 0x3F) ^ k[0]] ^ sp[1][(RotateRight(r, 23) & 0x3F) ^ k[1]] ^
         sp[2][(RotateRight(r, 19) & 0x3F) ^ k[2]] ^ sp[3][(RotateRight(r, 15) & 0x3F) ^ k[3]] ^
         sp[4][(RotateRight(r, 11) & 0x3F) ^ k[4]] ^ sp[5][(RotateRight(r, 7) & 0x3F) ^ k[5]] ^
         sp[6][(RotateRight(r, 3) & 0x3F) ^ k[6]] ^ sp[7][(RotateRight(r, 31) & 0x3F) ^ k[7]];
}

inline uint64_t ApplyByteTable(uint64_t v, const uint64_t (&table)[8][256]) {
  uint64_t out = 0;
  for (int pos = 0; pos < 8; ++pos) out |= table[pos][(v >> (56 - 8 * pos)) & 0xFF];
  return out;
}

enum class Direction { Encipher, Decipher };

inline uint64_t DesBlock(uint64_t block, const Subkeys& subkeys, Direction direction, const DesTables& t) {
  const uint64_t permuted = ApplyByteTable(block, t.ip);
  uint32_t l = static_cast<uint32_t>(permuted >> 32);
  uint32_t r = static_cast<uint32_t>(permuted);
  for (int i = 0; i < 16; ++i) {
    const auto& k = subkeys[direction == Direction::Encipher ? i : 15 - i];
    const uint32_t next = l ^ Feistel(r, k, t.sp);
    l = r;
    r = next;
  }
  // The halves are exchanged once more before the final permutation.
  return ApplyByteTable((static_cast<uint64_t>(r) << 32) | l, t.fp);
}

inline uint64_t LoadBlock(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void StoreBlock(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

bool IsZeroKey(const uint8_t key[8]) {
  for (int i = 0; i < 8; ++i)
    if (key[i] != 0) return false;
  return true;
}

// Runs every whole block of the buffer through the given keys in turn.
void DesPasses(uint8_t* data, uint32_t length, const Subkeys* const* passes, int passCount, Direction direction) {
  const DesTables& t = Tables();
  const uint32_t whole = length / 8 * 8;
  for (uint32_t offset = 0; offset < whole; offset += 8) {
    uint64_t block = LoadBlock(data + offset);
    for (int p = 0; p < passCount; ++p) block = DesBlock(block, *passes[p], direction, t);
    StoreBlock(block, data + offset);
  }
}

}  // namespace

void DesEncryptBlock(const uint8_t input[8], const uint8_t key[8], uint8_t output[8]) {
  StoreBlock(DesBlock(LoadBlock(input), MakeSubkeys(key), Direction::Encipher, Tables()), output);
}

void DesDecryptBlock(const uint8_t input[8], const uint8_t key[8], uint8_t output[8]) {
  StoreBlock(DesBlock(LoadBlock(input), MakeSubkeys(key), Direction::Decipher, Tables()), output);
}

void EncryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8], const uint8_t key3[8]) {
  const Subkeys k1 = MakeSubkeys(key1), k2 = MakeSubkeys(key2), k3 = MakeSubkeys(key3);
  const Subkeys* passes[] = {&k1, &k2, &k3};
  DesPasses(data, length, passes, IsZeroKey(key3) ? 2 : 3, Direction::Encipher);
}

void DecryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8], const uint8_t key3[8]) {
  const Subkeys k1 = MakeSubkeys(key1), k2 = MakeSubkeys(key2), k3 = MakeSubkeys(key3);
  if (IsZeroKey(key3)) {
    const Subkeys* passes[] = {&k2, &k1};
    DesPasses(data, length, passes, 2, Direction::Decipher);
  } else {
    const Subkeys* passes[] = {&k3, &k2, &k1};
    DesPasses(data, length, passes, 3, Direction::Decipher);
  }
}

// ---------------------------------------------------------------------------------------------
// CRC-16. Eight tables let eight bytes go through per step; table n holds the effect of a byte
// followed by n zero bytes, which gives the same state as the byte-at-a-time rule. Where the
// processor multiplies without carries, long runs are folded 64 bytes at a time instead.
namespace {

constexpr uint32_t kCrcGenerator = 0x11021;

struct CrcTables {
  uint16_t t[8][256];
  CrcTables() {
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      t[0][i] = crc;
    }
    for (int n = 1; n < 8; ++n)
      for (int i = 0; i < 256; ++i) t[n][i] = static_cast<uint16_t>((t[n - 1][i] << 8) ^ t[0][t[n - 1][i] >> 8]);
  }
};

const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

uint16_t CrcByTables(const uint8_t* data, size_t count, uint16_t crc) {
  const auto& t = Crc().t;
  for (; count >= 8; count -= 8, data += 8) {
    crc = t[7][(crc >> 8) ^ data[0]] ^ t[6][(crc & 0xFF) ^ data[1]] ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^
          t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; count > 0; --count, ++data) crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *data]);
  return crc;
}

#if defined(__x86_64__)

// x^n modulo the generator.
constexpr uint64_t PowerOfX(int n) {
  uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= kCrcGenerator;
  }
  return r;
}

// 16 bytes as a 128-bit polynomial: the first byte's top bit the highest term.
__attribute__((target("pclmul,ssse3"))) __m128i LoadPolynomial(const uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// 128 bits times x^d modulo the generator, half by half: the high half by x^(d+64) (the low
// word of `powers`), the low half by x^d (its high word). The products have at most 79 bits.
__attribute__((target("pclmul,ssse3"))) __m128i Fold(__m128i held, __m128i powers) {
  return _mm_xor_si128(_mm_clmulepi64_si128(held, powers, 0x01), _mm_clmulepi64_si128(held, powers, 0x10));
}

// 16-byte blocks folded forward into `held` one by one, then the 16 bytes held go through the
// table rule from state 0, which gives their value times x^16 modulo the generator: the CRC of
// everything, with the last few bytes by the tables.
__attribute__((target("pclmul,ssse3"))) uint16_t FinishFolding(__m128i held, const uint8_t* data, size_t count) {
  constexpr uint64_t k128 = PowerOfX(128), k192 = PowerOfX(192);
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(k128), static_cast<long long>(k192));
  for (; count >= 16; count -= 16, data += 16) held = _mm_xor_si128(Fold(held, by128), LoadPolynomial(data));
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(held, reverse));
  return CrcByTables(data, count, CrcByTables(bytes, sizeof bytes, 0));
}

// The state so far joins the first two bytes of the first block.
__attribute__((target("pclmul,ssse3"))) __m128i FirstBlock(const uint8_t* data, uint16_t crc) {
  return _mm_xor_si128(LoadPolynomial(data), _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
}

// The data as one polynomial: folding what is held forward by the distance to the next block
// and adding that block keeps it congruent to the data so far, modulo the generator. Four
// lanes 512 bits apart keep the multiplier busy and are merged at the end. At least 64 bytes.
__attribute__((target("pclmul,ssse3"))) uint16_t CrcByFolding(const uint8_t* data, size_t count, uint16_t crc) {
  constexpr uint64_t k128 = PowerOfX(128), k192 = PowerOfX(192), k512 = PowerOfX(512), k576 = PowerOfX(576);
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(k128), static_cast<long long>(k192));
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(k512), static_cast<long long>(k576));
  __m128i lane[4] = {FirstBlock(data, crc), LoadPolynomial(data + 16), LoadPolynomial(data + 32),
                     LoadPolynomial(data + 48)};
  data += 64;
  count -= 64;
  for (; count >= 64; count -= 64, data += 64)
    for (int i = 0; i < 4; ++i) lane[i] = _mm_xor_si128(Fold(lane[i], by512), LoadPolynomial(data + 16 * i));
  __m128i held = lane[0];
  for (int i = 1; i < 4; ++i) held = _mm_xor_si128(Fold(held, by128), lane[i]);
  return FinishFolding(held, data, count);
}

#define RELAY_WIDE_FOLD __attribute__((target("avx2,pclmul,vpclmulqdq")))

// Two blocks side by side, each as LoadPolynomial reads it.
RELAY_WIDE_FOLD __m256i LoadPolynomialPair(const uint8_t* p) {
  const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                          8, 9, 10, 11, 12, 13, 14, 15);
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

// CrcByFolding with eight lanes 1024 bits apart, two to a register, where the processor
// multiplies two pairs of halves at once. At least 128 bytes.
RELAY_WIDE_FOLD uint16_t CrcByWideFolding(const uint8_t* data, size_t count, uint16_t crc) {
  constexpr uint64_t k128 = PowerOfX(128), k192 = PowerOfX(192), k1024 = PowerOfX(1024), k1088 = PowerOfX(1088);
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(k128), static_cast<long long>(k192));
  const __m256i by1024 = _mm256_set_epi64x(static_cast<long long>(k1024), static_cast<long long>(k1088),
                                           static_cast<long long>(k1024), static_cast<long long>(k1088));
  __m256i lane[4] = {_mm256_set_m128i(LoadPolynomial(data + 16), FirstBlock(data, crc)), LoadPolynomialPair(data + 32),
                     LoadPolynomialPair(data + 64), LoadPolynomialPair(data + 96)};
  data += 128;
  count -= 128;
  for (; count >= 128; count -= 128, data += 128)
    for (int i = 0; i < 4; ++i) {
      const __m256i folded = _mm256_xor_si256(_mm256_clmulepi64_epi128(lane[i], by1024, 0x01),
                                              _mm256_clmulepi64_epi128(lane[i], by1024, 0x10));
      lane[i] = _mm256_xor_si256(folded, LoadPolynomialPair(data + 32 * i));
    }
  // The blocks in the data's order: the low half of a register before its high half.
  __m128i held = _mm256_castsi256_si128(lane[0]);
  held = _mm_xor_si128(Fold(held, by128), _mm256_extracti128_si256(lane[0], 1));
  for (int i = 1; i < 4; ++i) {
    held = _mm_xor_si128(Fold(held, by128), _mm256_castsi256_si128(lane[i]));
    held = _mm_xor_si128(Fold(held, by128), _mm256_extracti128_si256(lane[i], 1));
  }
  return FinishFolding(held, data, count);
}

bool CanFoldWide() {
  static const bool can = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}

#endif

}  // namespace

void Crc16Update(const uint8_t* data, size_t count, uint8_t& crcHigh, uint8_t& crcLow) {
  uint16_t crc = static_cast<uint16_t>((crcHigh << 8) | crcLow);
#if defined(__x86_64__)
  if (count >= 128 && CanFoldWide())
    crc = CrcByWideFolding(data, count, crc);
  else if (count >= 64 && CanFold())
    crc = CrcByFolding(data, count, crc);
  else
#endif
    crc = CrcByTables(data, count, crc);
  crcHigh = static_cast<uint8_t>(crc >> 8);
  crcLow = static_cast<uint8_t>(crc);
}

// ---------------------------------------------------------------------------------------------
// Date and time.

LocalDateTime ReadLocalClock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,       local.tm_hour,
          local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

void GetCurrentDateTimeTexts(std::string* dateText, std::string* timeText, const LocalClock& clock) {
  const LocalDateTime now = clock();
  char buffer[32];
  if (dateText) {
    std::snprintf(buffer, sizeof buffer, "%d.%02d.%02d", now.year, now.month, now.day);
    *dateText = buffer;
  }
  if (timeText) {
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%02d", now.hour, now.minute, now.second);
    *timeText = buffer;
  }
}

void GetCurrentDateTimeValues(int32_t* date, int32_t* time, const LocalClock& clock) {
  const LocalDateTime now = clock();
  if (date) *date = now.year * 10000 + now.month * 100 + now.day;
  if (time) *time = now.hour * 10000 + now.minute * 100 + now.second;
}

// ---------------------------------------------------------------------------------------------
// Text checks.

bool TryStrToInt(std::string_view text, int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool ValidateHostAddress(std::string_view addressText, std::string_view portText) {
  if (addressText.size() < 7 || portText.size() < 4) return false;
  int32_t parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? addressText.find('.', start) : addressText.size();
    if (dot == std::string_view::npos) return false;
    if (!TryStrToInt(addressText.substr(start, dot - start), parts[i])) return false;
    start = dot + 1;
  }
  // A fourth dot leaves a part that does not convert.
  int32_t port;
  if (!TryStrToInt(portText, port)) return false;
  const auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  return in(parts[0], 1, 255) && in(parts[1], 0, 255) && in(parts[2], 0, 255) && in(parts[3], 1, 255);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsAlphaNumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int32_t HexTextToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  uint32_t value = 0;  // wraps like the 32-bit accumulator it stands for
  for (int digit; i < text.size() && (digit = HexDigitValue(text[i])) >= 0; ++i)
    value = value * 16 + static_cast<uint32_t>(digit);
  return static_cast<int32_t>(value);
}

}  // namespace relay

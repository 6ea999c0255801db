// DES and the three-key cipher, checked against known answers and against OpenSSL's DES,
// which serves only as an oracle here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <random>
#include <vector>

#include "host_protocol/Generalfunctions.h"

using namespace relay;

namespace {

using Block = std::array<uint8_t, 8>;

Block FromHex(uint64_t v) {
  Block b;
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

Block OracleBlock(const Block& in, const Block& key, bool encipher) {
  DES_cblock k;
  std::copy(key.begin(), key.end(), k);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_cblock input, output;
  std::copy(in.begin(), in.end(), input);
  DES_ecb_encrypt(&input, &output, &schedule, encipher ? DES_ENCRYPT : DES_DECRYPT);
  Block out;
  std::copy(output, output + 8, out.begin());
  return out;
}

struct Keys {
  Block k1, k2, k3;
};

// Three encipherments in turn through the oracle, whole blocks only.
std::vector<uint8_t> OracleDES3(std::vector<uint8_t> data, const Keys& keys, bool withThird) {
  for (size_t off = 0; off + 8 <= data.size(); off += 8) {
    Block b;
    std::copy_n(data.begin() + off, 8, b.begin());
    b = OracleBlock(b, keys.k1, true);
    b = OracleBlock(b, keys.k2, true);
    if (withThird) b = OracleBlock(b, keys.k3, true);
    std::copy(b.begin(), b.end(), data.begin() + off);
  }
  return data;
}

}  // namespace

TEST(Des, KnownAnswers) {
  const struct {
    uint64_t key, plain, cipher;
  } vectors[] = {
      {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
      {0x0E329232EA6D0D73, 0x8787878787878787, 0x0000000000000000},
      {0x0101010101010101, 0x95F8A5E5DD31D900, 0x8000000000000000},
  };
  for (const auto& v : vectors) {
    const Block key = FromHex(v.key), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    Block out;
    DesEncryptBlock(plain.data(), key.data(), out.data());
    EXPECT_EQ(out, cipher);
    DesDecryptBlock(cipher.data(), key.data(), out.data());
    EXPECT_EQ(out, plain);
  }
}

TEST(Des, ParityBitsAreIgnored) {
  const Block key = FromHex(0x133457799BBCDFF1), plain = FromHex(0x0123456789ABCDEF);
  Block flipped = key;
  for (auto& b : flipped) b ^= 1;
  Block a, b;
  DesEncryptBlock(plain.data(), key.data(), a.data());
  DesEncryptBlock(plain.data(), flipped.data(), b.data());
  EXPECT_EQ(a, b);
}

TEST(Des, AgreesWithOracleOnRandomKeysAndBlocks) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    const Block key = FromHex(random()), plain = FromHex(random());
    Block out, back;
    DesEncryptBlock(plain.data(), key.data(), out.data());
    ASSERT_EQ(out, OracleBlock(plain, key, true)) << i;
    DesDecryptBlock(out.data(), key.data(), back.data());
    ASSERT_EQ(back, plain) << i;
  }
}

TEST(Des3, AgreesWithOracleAndLeavesTailPlain) {
  std::mt19937_64 random(777);
  for (int round = 0; round < 100; ++round) {
    const Keys keys{FromHex(random()), FromHex(random()), round % 4 == 0 ? Block{} : FromHex(random())};
    const bool withThird = round % 4 != 0;
    for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(13), size_t(64 + round % 8)}) {
      std::vector<uint8_t> data(length);
      for (auto& b : data) b = static_cast<uint8_t>(random());
      const std::vector<uint8_t> plain = data;

      EncryptDES3(data.data(), static_cast<uint32_t>(length), keys.k1.data(), keys.k2.data(), keys.k3.data());
      ASSERT_EQ(data, OracleDES3(plain, keys, withThird)) << "length " << length;
      const size_t whole = length / 8 * 8;
      ASSERT_TRUE(std::equal(data.begin() + whole, data.end(), plain.begin() + whole));

      DecryptDES3(data.data(), static_cast<uint32_t>(length), keys.k1.data(), keys.k2.data(), keys.k3.data());
      ASSERT_EQ(data, plain) << "length " << length;
    }
  }
}

TEST(Des3, EveryTailLengthStaysUntouched) {
  const Keys keys{FromHex(1), FromHex(2), FromHex(3)};
  for (size_t tail = 0; tail < 8; ++tail) {
    std::vector<uint8_t> data(24 + tail);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    const auto plain = data;
    EncryptDES3(data.data(), static_cast<uint32_t>(data.size()), keys.k1.data(), keys.k2.data(), keys.k3.data());
    EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 24),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 24));
    EXPECT_TRUE(std::equal(data.begin() + 24, data.end(), plain.begin() + 24)) << tail;
  }
}

TEST(Des3, ElectronicCodebookAndShortBuffers) {
  const Keys keys{FromHex(0x1111), FromHex(0x2222), FromHex(0x3333)};
  std::vector<uint8_t> twin(16, 0x5A);
  EncryptDES3(twin.data(), 16, keys.k1.data(), keys.k2.data(), keys.k3.data());
  EXPECT_TRUE(std::equal(twin.begin(), twin.begin() + 8, twin.begin() + 8));

  std::vector<uint8_t> shortBuffer{1, 2, 3, 4, 5, 6, 7};
  EncryptDES3(shortBuffer.data(), 7, keys.k1.data(), keys.k2.data(), keys.k3.data());
  EXPECT_EQ(shortBuffer, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

/*
 * Tests the file encryption layer from its single-block AES-128 and Blowfish primitives up to the
 * cryptor that picks an object from a method and a key. A TKxCryptor is set up with
 * SetEncryptionMethod and SetKey, then Initialize builds the TZelEncryption that Encryption()
 * returns, or fails and leaves it null. That object's EncryptBlock and DecryptBlock rewrite a byte
 * range in place. ReferenceChaining recomputes the chaining-plus-tail rule block by block over the
 * primitives, so the whole-run methods can be cross-checked on random sizes, offsets and threads.
 * The remaining tests pin fixed outputs, key parsing, password text, FlipPassword and the stored
 * method byte mapping.
 */
#include "engine/foundation/files/KxCrypt.h"

#include "platform/os/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads two hex digits per byte and drops an odd trailing digit, so "abc" gives the single byte
// 0xab. A pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes each byte as two lowercase digits, high nibble first, so 0x5A becomes "5a". The expected
// strings in the tables are lowercase for this reason.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// Copies the characters with no terminator, so "Hello" gives 5 bytes.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Known answers below were produced with the openssl command line, e.g.
//   printf 00112233445566778899aabbccddeeff | xxd -r -p |
//     openssl enc -aes-128-ecb -K 000102030405060708090a0b0c0d0e0f -nopad | xxd -p
// and, for Blowfish, "-bf-ecb -provider legacy -provider default".
TEST(KxCryptPrimitives, SingleBlocksMatchOpenSslCommandLine) {
  struct Case {
    const char* name;
    // Factory that takes a pointer to the raw key bytes; every key in this table is 16 bytes long.
    std::unique_ptr<zel::BlockCipher> (*make)(const uint8_t*);
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"aes fips-197", zel::MakeAes128Cipher, "000102030405060708090a0b0c0d0e0f",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"bf zero block", zel::MakeBlowfishCipher, "000102030405060708090a0b0c0d0e0f",
       "0000000000000000", "b995f24ddfe87bf0"},
      {"bf", zel::MakeBlowfishCipher, "00112233445566778899aabbccddeeff", "0123456789abcdef",
       "dcec940a9cf3faa7"},
      {"bf schneier 16-byte key", zel::MakeBlowfishCipher, "f0e1d2c3b4a5968778695a4b3c2d1e0f",
       "fedcba9876543210", "93142887ee3be15c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = FromHex(c.key);
    const auto plain = FromHex(c.plain);
    auto cipher = c.make(key.data());
    // ASSERT ends the whole test if the block size does not match the plain text, before the out
    // and back buffers, sized from the plain text, are used.
    ASSERT_EQ(size_t(cipher->BlockSize()), plain.size());
    std::vector<uint8_t> out(plain.size()), back(plain.size());
    cipher->EncryptBlock(plain.data(), out.data());
    EXPECT_EQ(ToHex(out), c.cipher);
    // Decrypting the produced cipher block must give back the original block.
    cipher->DecryptBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
  }
}

TEST(KxCryptPrimitives, PassPhraseKeyIsMd5OfUtf16LittleEndian) {
  // printf 'secret' | iconv -f utf-8 -t utf-16le | openssl dgst -md5
  struct Case {
    String text;
    const char* md5;
  } cases[] = {
      {u"", "d41d8cd98f00b204e9800998ecf8427e"},
      {u"secret", "098b021580ff4c0248f029e427f0bc1a"},
      {u"Jelsz\u00f3", "c0e0eec52c57c96f6a7757e4b3bbbf05"},
  };
  for (const auto& c : cases) {
    // 16 bytes, the size of an MD5 digest.
    uint8_t key[16];
    PassPhraseKey(c.text, key);
    EXPECT_EQ(ToHex(key, 16), c.md5);
  }
}

// Whole-method answers for the pass phrase "secret": the full blocks are CBC
// from the initial vector E(0) (openssl enc -aes-128-cbc / -bf-cbc -nopad with
// that IV), the tail is XORed with E(last cipher block).
TEST(KxCryptBlockMethods, ChainingAndTailMatchOpenSslCommandLine) {
  // For AES this is two 16-byte blocks (32 bytes) plus an 11-byte tail; for Blowfish it is five
  // 8-byte blocks (40 bytes) plus a 3-byte tail.
  const auto fox = Bytes("The quick brown fox jumps over the lazy dog");  // 43 bytes
  struct Case {
    const char* name;
    std::unique_ptr<TZelEncryption> enc;
    std::vector<uint8_t> plain;
    const char* cipher;
  };
  Case cases[] = {
      {"aes 2 blocks + 11", std::make_unique<TZelRijndaelEncryption>(u"secret"), fox,
       "aabee8e18b4d6200fdafa8ed50a9d011de7a32b6a0ccd3bf494561a9772485fe885acef2961c156da1fb57"},
      {"bf 5 blocks + 3", std::make_unique<TZelBlowfishEncryption>(u"secret"), fox,
       "06bc622d4afe0f84e1192bdaa20c260ae1af9c75da3b00b2b364dfbbc1efb2be55068d6b9d04c4827a9631"},
      // No full block: the tail is XORed with the encrypted initial vector.
      {"aes tail only", std::make_unique<TZelRijndaelEncryption>(u"secret"), Bytes("Hello"),
       "614994edc4"},
      {"bf tail only", std::make_unique<TZelBlowfishEncryption>(u"secret"), Bytes("Hello"),
       "47107b60bf"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Working on a copy keeps c.plain intact for the round-trip comparison.
    auto data = c.plain;
    c.enc->EncryptBlock(data.data(), int(data.size()));
    EXPECT_EQ(ToHex(data), c.cipher);
    // The same object that just encrypted now decrypts, so any state left over from the encryption
    // would show up as a mismatch.
    c.enc->DecryptBlock(data.data(), int(data.size()));
    EXPECT_EQ(data, c.plain);
  }
}

TEST(KxCryptBlockMethods, BlowfishChainsEveryBlockOfAPage) {
  TZelBlowfishEncryption bf(u"pass phrase");
  // 8192 bytes are 1024 Blowfish blocks; b differs from a only in the lowest bit of byte 0.
  std::vector<uint8_t> a(8192, 0x5A), b = a;
  b[0] ^= 1;
  bf.EncryptBlock(a.data(), 8192);
  bf.EncryptBlock(b.data(), 8192);
  // A change in the first block reaches each of the 1024 chained blocks.
  for (size_t blk = 0; blk < 1024; ++blk)
    EXPECT_NE(std::memcmp(a.data() + blk * 8, b.data() + blk * 8, 8), 0) << blk;
}

// The chaining rule written out block by block over the single-block
// primitives: what the faster whole-run calls must reproduce byte for byte.
class ReferenceChaining {
 public:
  // Derives the 16-byte key from the pass phrase, builds the cipher and sets the initial vector to
  // the encryption of an all-zero block. bs_ must not exceed 16, because chain, stream and iv_ are
  // 16-byte arrays.
  ReferenceChaining(std::unique_ptr<zel::BlockCipher> (*make)(const uint8_t*), std::u16string_view passPhrase) {
    uint8_t key[16];
    PassPhraseKey(passPhrase, key);
    cipher_ = make(key);
    bs_ = size_t(cipher_->BlockSize());
    const uint8_t zero[16] = {};
    cipher_->EncryptBlock(zero, iv_);
  }

  // Chaining works as chain = E(chain XOR plain block), and each result is written back as cipher
  // text. With bs_ 8 and n 19, blocks at 0 and 8 are chained, i stops at 16, and the 3-byte tail
  // is XORed with E(second cipher block).
  void Encrypt(uint8_t* p, size_t n) const {
    uint8_t chain[16];
    std::memcpy(chain, iv_, bs_);
    size_t i = 0;
    for (; i + bs_ <= n; i += bs_) {
      for (size_t k = 0; k < bs_; ++k) chain[k] ^= p[i + k];
      cipher_->EncryptBlock(chain, chain);
      std::memcpy(p + i, chain, bs_);
    }
    Tail(p, i, n, chain);
  }

  // The cipher block is saved before p is overwritten, because it becomes the next chain value.
  // The tail is then XORed with the same E(last cipher block) that Encrypt used, so the tail step
  // undoes itself.
  void Decrypt(uint8_t* p, size_t n) const {
    uint8_t chain[16], cipher[16], plain[16];
    std::memcpy(chain, iv_, bs_);
    size_t i = 0;
    for (; i + bs_ <= n; i += bs_) {
      std::memcpy(cipher, p + i, bs_);
      cipher_->DecryptBlock(cipher, plain);
      for (size_t k = 0; k < bs_; ++k) p[i + k] = plain[k] ^ chain[k];
      std::memcpy(chain, cipher, bs_);
    }
    Tail(p, i, n, chain);
  }

 private:
  // Returns when n is a whole number of blocks. Otherwise the key stream is E(chain), and the loop
  // bound keeps the XOR inside n, touching at most bs_ - 1 bytes.
  void Tail(uint8_t* p, size_t i, size_t n, const uint8_t* chain) const {
    if (i == n) return;
    uint8_t stream[16];
    cipher_->EncryptBlock(chain, stream);
    for (size_t k = 0; i + k < n; ++k) p[i + k] ^= stream[k];
  }

  // Single-block primitive built from the derived key.
  std::unique_ptr<zel::BlockCipher> cipher_;
  // Block size in bytes: 8 for Blowfish, 16 for AES.
  size_t bs_;
  // Encrypted zero block that starts every run.
  uint8_t iv_[16];
};

// Pairs a single-block factory with the whole-run class for the same cipher, so both sides use one
// cipher and one key derivation.
struct BlockMethodCase {
  const char* name;
  std::unique_ptr<zel::BlockCipher> (*make)(const uint8_t*);
  std::unique_ptr<TZelEncryption> (*method)(std::u16string_view);
};

const BlockMethodCase kBlockMethods[] = {
    {"aes", zel::MakeAes128Cipher,
     [](std::u16string_view k) -> std::unique_ptr<TZelEncryption> { return std::make_unique<TZelRijndaelEncryption>(k); }},
    {"blowfish", zel::MakeBlowfishCipher,
     [](std::u16string_view k) -> std::unique_ptr<TZelEncryption> { return std::make_unique<TZelBlowfishEncryption>(k); }},
};

// Random sizes (block multiples, odd tails, pages) at random offsets inside a
// guarded buffer, encrypted and decrypted in place by the method and by the
// reference: the same bytes each way, and nothing outside the range touched.
TEST(KxCryptBlockMethods, WholeRunsGiveTheBytesOfTheBlockByBlockRule) {
  // A fixed seed repeats the same sizes, offsets and data on every run.
  std::mt19937 rng(4096);
  for (const BlockMethodCase& m : kBlockMethods) {
    const ReferenceChaining reference(m.make, u"cross check");
    auto method = m.method(u"cross check");
    // Sizes sit on both sides of the 8- and 16-byte block edges and of a 4096-byte page.
    std::vector<int> sizes = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4095, 4096, 4097, 8192};
    for (int i = 0; i < 200; ++i) sizes.push_back(std::uniform_int_distribution<int>(1, 9000)(rng));
    for (int n : sizes) {
      const size_t offset = std::uniform_int_distribution<size_t>(0, 40)(rng);
      SCOPED_TRACE(std::string(m.name) + " size " + std::to_string(n) + " offset " + std::to_string(offset));
      std::vector<uint8_t> plain(static_cast<size_t>(n));
      for (auto& b : plain) b = uint8_t(rng());
      // The range sits after offset guard bytes and before 48 more, all 0xA5. Comparing whole
      // vectors therefore also checks that no guard byte changed.
      std::vector<uint8_t> mine(offset + size_t(n) + 48, 0xA5);
      std::copy(plain.begin(), plain.end(), mine.begin() + std::ptrdiff_t(offset));
      std::vector<uint8_t> theirs = mine;
      uint8_t* p = mine.data() + offset;

      method->EncryptBlock(p, n);
      reference.Encrypt(theirs.data() + offset, size_t(n));
      ASSERT_EQ(mine, theirs);
      method->DecryptBlock(p, n);
      ASSERT_EQ(std::vector<uint8_t>(p, p + n), plain);
      // Decrypting text that was never encrypted exercises the other direction
      // on bytes of its own.
      method->DecryptBlock(p, n);
      reference.Decrypt(theirs.data() + offset, size_t(n));
      reference.Decrypt(theirs.data() + offset, size_t(n));
      ASSERT_EQ(mine, theirs);
    }
  }
}

// One object shared by threads, as a storage's page cache may use it: each
// thread's pages come out as they would alone.
TEST(KxCryptBlockMethods, OneObjectServesSeveralThreadsAtOnce) {
  for (const BlockMethodCase& m : kBlockMethods) {
    SCOPED_TRACE(m.name);
    const ReferenceChaining reference(m.make, u"shared");
    auto method = m.method(u"shared");
    constexpr int kThreads = 4;
    constexpr int kPages = 200;
    // Byte i of thread t's page is i * 13 + t truncated to 8 bits, so each thread's page differs
    // from the others.
    std::vector<std::vector<uint8_t>> pages(kThreads, std::vector<uint8_t>(4096));
    for (int t = 0; t < kThreads; ++t)
      for (size_t i = 0; i < 4096; ++i) pages[size_t(t)][i] = uint8_t(i * 13 + size_t(t));
    std::vector<std::vector<uint8_t>> expected = pages;
    // Expected cipher pages are computed once, single-threaded, by the reference.
    for (auto& e : expected) reference.Encrypt(e.data(), e.size());
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value and the rest by reference; each thread touches only its own page
      // and its own wrong slot.
      threads.emplace_back([&, t] {
        std::vector<uint8_t>& page = pages[size_t(t)];
        const std::vector<uint8_t> plain(page);
        for (int i = 0; i < kPages; ++i) {
          method->EncryptBlock(page.data(), int(page.size()));
          // Mismatches are counted instead of asserted inside the thread, and then checked once
          // after join.
          if (page != expected[size_t(t)]) ++wrong[size_t(t)];
          method->DecryptBlock(page.data(), int(page.size()));
          if (page != plain) ++wrong[size_t(t)];
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  }
}

// The fast scrambler's outputs are fixed by the file format; these come from a
// separate reading of its rules (a small script) and must never change.
TEST(KxCryptFast, GoldenOutputs) {
  struct Case {
    uint32_t key;
    std::vector<uint8_t> plain;
    const char* cipher;
  } cases[] = {
      {0x4a4daede, Bytes("The quick brown fox jumps over the lazy dog"),
       "bce9f70a348ce92b56bbf812722f295e4359e0065d5097c0610134244f3e71422cbbc5209884a896252784"},
      {0x12345678, std::vector<uint8_t>(16, 0), "1516d675bda1a9594c6be34c621a0aa3"},
      {0, {0x41}, "58"},
  };
  for (const auto& c : cases) {
    // The 32-bit table value is passed as a signed int32_t.
    TZelFastEncryption fast(int32_t(c.key));
    auto data = c.plain;
    fast.EncryptBlock(data.data(), int(data.size()));
    EXPECT_EQ(ToHex(data), c.cipher);
  }
}

TEST(KxCryptFast, PassPhraseHash) {
  EXPECT_EQ(PassPhraseHash(u""), 0x3C0570EAu);
  EXPECT_EQ(PassPhraseHash(u"secret"), 0x4a4daedeu);
  EXPECT_EQ(PassPhraseHash(u"Jelsz\u00f3"), 0xc956afcau);
}

// Also checks Blowfish and AES.
TEST(KxCryptFast, EqualBlocksEncryptEquallyAndStateDoesNotCarryOver) {
  for (auto make : {+[]() -> std::unique_ptr<TZelEncryption> { return std::make_unique<TZelFastEncryption>(77); },
                    +[]() -> std::unique_ptr<TZelEncryption> { return std::make_unique<TZelBlowfishEncryption>(u"k"); },
                    +[]() -> std::unique_ptr<TZelEncryption> { return std::make_unique<TZelRijndaelEncryption>(u"k"); }}) {
    auto enc = make();
    // 8191 is not a multiple of 8 or 16, so the tail path runs too. Equal output for two calls on
    // one object shows that no state carries from one call to the next.
    std::vector<uint8_t> a(8191), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
    b = a;
    enc->EncryptBlock(a.data(), int(a.size()));
    enc->EncryptBlock(b.data(), int(b.size()));
    EXPECT_EQ(a, b);
  }
}

// Every method a file can carry, each with a key it accepts.
struct MethodCase {
  const char* name;
  TKxEncryptionMethod method;
  String key;
  // False for methods that leave the bytes as they are.
  bool changesData;
};

const MethodCase kMethods[] = {
    {"none", emNone, u"", false},
    {"protection", emProtection, u"secret", false},
    {"classic1", emClassic1, u"pw;123456", true},
    {"classic5", emClassic5, u"pw;a phrase", true},
    {"fast", emFast, u"Jelsz\u00f3", true},
    {"blowfish", emBlowfish, u"pass phrase", true},
    {"rijndael", emRijndael, u"pass phrase", true},
};

TEST(KxCryptRoundTrip, EveryMethodEveryLengthInPlaceAndInABiggerBuffer) {
  // Covers empty input, sizes around one AES block, a page, and a page pair plus one byte.
  const int lengths[] = {0, 1, 15, 16, 17, 4096, 8193};
  for (const auto& m : kMethods) {
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(m.method);
    cryptor.SetKey(m.key);
    ASSERT_TRUE(cryptor.Initialize()) << m.name;
    TZelEncryption* enc = cryptor.Encryption();
    for (int n : lengths) {
      SCOPED_TRACE(std::string(m.name) + " length " + std::to_string(n));
      std::vector<uint8_t> plain(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) plain[size_t(i)] = uint8_t(i * 31 + 7);

      // In place, in a buffer of exactly the block's size (ASan sees any overrun).
      std::vector<uint8_t> data = plain;
      enc->EncryptBlock(data.data(), n);
      // Lengths below 15 are not checked for change: 0 bytes cannot change, and very short inputs
      // are left out.
      if (m.changesData && n >= 15) {
        EXPECT_NE(data, plain);
      } else if (!m.changesData) {
        EXPECT_EQ(data, plain);
      }
      const std::vector<uint8_t> cipher = data;
      enc->DecryptBlock(data.data(), n);
      EXPECT_EQ(data, plain);

      // Out of place: a copy at an odd offset inside a larger buffer gives the
      // same cipher text and leaves the bytes around it alone.
      std::vector<uint8_t> big(size_t(n) + 64, 0xEE);
      // Offset 33 is odd, and the 64 extra bytes leave 33 guard bytes before the range and 31
      // after it.
      std::copy(plain.begin(), plain.end(), big.begin() + 33);
      enc->EncryptBlock(big.data() + 33, n);
      EXPECT_EQ(std::vector<uint8_t>(big.begin() + 33, big.begin() + 33 + n), cipher);
      enc->DecryptBlock(big.data() + 33, n);
      EXPECT_EQ(std::vector<uint8_t>(big.begin() + 33, big.begin() + 33 + n), plain);
      for (size_t i = 0; i < 33; ++i) ASSERT_EQ(big[i], 0xEE);
      for (size_t i = 33 + size_t(n); i < big.size(); ++i) ASSERT_EQ(big[i], 0xEE);
    }
  }
}

// What kind of object a method and key make.
TEST(KxCryptor, CreateEncryptionRules) {
  // Nothing means that no object is made and that Initialize fails.
  enum Kind { Nothing, Plain, Fast, Bf, Aes };
  struct Case {
    TKxEncryptionMethod method;
    String key;
    Kind kind;
    int32_t fastKey;
  } cases[] = {
      {emNone, u"", Plain, 0},
      {emProtection, u"", Nothing, 0},
      {emProtection, u"x", Plain, 0},
      {emClassic1, u"pw;123", Fast, 123},
      {emClassic1, u"a;b;-42", Fast, -42},  // the number after the last ";"
      {emClassic1, u"77", Fast, 77},        // no ";": the whole key
      {emClassic1, u"pw;", Nothing, 0},
      {emClassic1, u"pw;12x", Nothing, 0},
      {emClassic1, u"pw;4294967296", Nothing, 0},
      {emClassic5, u"pw;phrase", Fast, int32_t(PassPhraseHash(u"phrase"))},
      {emClassic5, u"a;b;phrase", Fast, int32_t(PassPhraseHash(u"phrase"))},
      {emClassic5, u"phrase", Fast, int32_t(PassPhraseHash(u"phrase"))},
      {emFast, u"pw;x", Fast, int32_t(PassPhraseHash(u"pw;x"))},
      {emFast, u"", Nothing, 0},
      {emBlowfish, u"k", Bf, 0},
      {emRijndael, u"k", Aes, 0},
      {emRijndael, u"", Nothing, 0},
      {TKxEncryptionMethod(7), u"k", Nothing, 0},
      {TKxEncryptionMethod(0x85), u"k", Nothing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " key " << os::StringToUtf8(c.key));
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    // CreateEncryption hands back a separate owned object; Initialize is what sets Encryption().
    auto enc = cryptor.CreateEncryption();
    EXPECT_EQ(cryptor.Initialize(), c.kind != Nothing);
    EXPECT_EQ(cryptor.Encryption() != nullptr, c.kind != Nothing);
    switch (c.kind) {
      case Nothing: EXPECT_EQ(enc, nullptr); break;
      case Plain: EXPECT_NE(dynamic_cast<TZelNoEncryption*>(enc.get()), nullptr); break;
      case Bf: EXPECT_NE(dynamic_cast<TZelBlowfishEncryption*>(enc.get()), nullptr); break;
      case Aes: EXPECT_NE(dynamic_cast<TZelRijndaelEncryption*>(enc.get()), nullptr); break;
      case Fast: {
        auto* fast = dynamic_cast<TZelFastEncryption*>(enc.get());
        ASSERT_NE(fast, nullptr);
        EXPECT_EQ(fast->Key(), c.fastKey);
        break;
      }
    }
  }
}

// A default cryptor counts as emNone with an empty key.
TEST(KxCryptor, ResetDropsTheObject) {
  TKxCryptor cryptor;
  EXPECT_TRUE(cryptor.Initialize());  // emNone with no key is plain data
  EXPECT_NE(cryptor.Encryption(), nullptr);
  cryptor.Reset();
  EXPECT_EQ(cryptor.Encryption(), nullptr);
}

// Classic1 upper-cases the part before the last ";" and cuts it to 10 characters. Protection cuts
// the key to 10 without changing case. Classic5 and fast give an empty password.
TEST(KxCryptor, Password) {
  struct Case {
    TKxEncryptionMethod method;
    String key;
    String password;
  } cases[] = {
      {emClassic1, u"abcdefghijkl;1", u"ABCDEFGHIJ"},
      {emClassic1, u"a;b;1", u"A;B"},
      {emClassic1, u"jelsz\u00f3 \u0151;5", u"JELSZ\u00d3 \u0150"},
      {emProtection, u"abcdefghijkl", u"abcdefghij"},
      {emProtection, u"abc", u"abc"},
      {emClassic5, u"pw;phrase", u""},
      {emFast, u"pw", u""},
  };
  for (const auto& c : cases) {
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    EXPECT_EQ(cryptor.Password(), c.password);
  }
}

// The key has no ";", and the expected message is fixed text that does not contain the key.
TEST(KxCryptor, ClassicPasswordWithoutSemicolonRaisesWithoutShowingTheKey) {
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emClassic1);
  cryptor.SetKey(u"topsecret");
  try {
    (void)cryptor.GetPassword();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid Key");
  }
}

// Only the same method with the same key matches, even for objects built separately. A different
// key, a different method, a null pointer or an uninitialised cryptor gives false.
TEST(KxCryptor, IsCorrectEncryption) {
  auto make = [](TKxEncryptionMethod m, const String& key) {
    auto c = std::make_unique<TKxCryptor>();
    c->SetEncryptionMethod(m);
    c->SetKey(key);
    EXPECT_TRUE(c->Initialize());
    return c;
  };
  auto fast1 = make(emFast, u"one");
  auto fast1b = make(emFast, u"one");
  auto fast2 = make(emFast, u"two");
  auto bf = make(emBlowfish, u"one");
  auto aes = make(emRijndael, u"one");
  auto none = make(emNone, u"");
  EXPECT_TRUE(fast1->IsCorrectEncryption(fast1b->Encryption()));
  EXPECT_FALSE(fast1->IsCorrectEncryption(fast2->Encryption()));
  EXPECT_FALSE(bf->IsCorrectEncryption(aes->Encryption()));
  EXPECT_TRUE(aes->IsCorrectEncryption(make(emRijndael, u"one")->Encryption()));
  EXPECT_FALSE(aes->IsCorrectEncryption(none->Encryption()));
  EXPECT_FALSE(aes->IsCorrectEncryption(nullptr));
  TKxCryptor uninitialised;
  EXPECT_FALSE(uninitialised.IsCorrectEncryption(aes->Encryption()));
}

// Each character is bit-complemented and the order is reversed, so "ab" becomes ~b, ~a and 'A'
// (0x41) becomes 0xFFBE, or 0xBE in the 8-bit form. Applying the flip twice gives back the input.
TEST(KxCryptFlip, FlipPasswordIsItsOwnInverse) {
  EXPECT_EQ(FlipPassword(u"A"), String(1, char16_t(0xFFBE)));
  EXPECT_EQ(FlipPasswordA("A"), std::string(1, char(0xBE)));
  EXPECT_EQ(FlipPassword(u"ab"), (String{char16_t(~u'b'), char16_t(~u'a')}));
  EXPECT_EQ(FlipPassword(u""), u"");
  for (String s : {String(u"Jelsz\u00f3"), String(u"x"), String(u"a;b;c")})
    EXPECT_EQ(FlipPassword(FlipPassword(s)), s);
  EXPECT_EQ(FlipPasswordA(FlipPasswordA("pass\xE1")), "pass\xE1");
}

// Stored bytes 2 and 3 both read as classic, while 7 and 127 read as none. 0x80, 0x85 and 0xFF
// read the same as 0, 5 and 127, consistent with the top bit being ignored.
TEST(KxCryptMethods, StoredByteAndInterfaceConversions) {
  struct Stored {
    uint8_t byte;
    TZelEncryptionMethod method;
  } stored[] = {{0, temNone},       {1, temProtection}, {2, temClassic},   {3, temClassic},
                {4, temFastEncrypt}, {5, temBlowfish},   {6, temRijndael},  {7, temNone},
                {127, temNone},      {0x80, temNone},    {0x85, temBlowfish}, {0xFF, temNone}};
  for (const auto& s : stored) EXPECT_EQ(ToTableEncryptionMethod(s.byte), s.method) << int(s.byte);

  struct Back {
    TZelEncryptionMethod method;
    TKxEncryptionMethod stored;
  } back[] = {{temDefault, emNone},      {temNone, emNone},         {temProtection, emProtection},
              {temClassic, emClassic5},  {temFastEncrypt, emFast},  {temBlowfish, emBlowfish},
              {temRijndael, emRijndael}};
  // Going the other way, classic is always stored as emClassic5 and temDefault as emNone.
  for (const auto& b : back) EXPECT_EQ(ToStorageEncryptionMethod(b.method), b.stored) << int(b.method);
}

}  // namespace

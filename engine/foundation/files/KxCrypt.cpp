// The engine's encryption methods. See KxCrypt.h for the shape of the layer;
// this file holds the bit-level rules, which are part of the file formats.

#include "engine/foundation/files/KxCrypt.h"

// Blowfish and single-block AES are reached through OpenSSL's low-level
// interface: OpenSSL 3 marks it deprecated in favour of EVP, but EVP offers
// Blowfish only through the "legacy" provider, which would mean loading
// process-wide provider state. The low-level calls need none. Runs of AES
// blocks go through EVP all the same: only EVP reaches the processor's AES
// instructions, which make a page some ten times faster.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/os/Exceptions.h"


namespace {

// ---------------------------------------------------------------------------
// Fast scrambler

struct ScramblerPass {
  uint16_t db, da;  // addend halves
  uint16_t mb, ma;  // masks
};

// Fixed for good: files written with them must stay readable.
constexpr ScramblerPass kPass1{0x3A6C, 0x60B5, 0x8160, 0xE393};
constexpr ScramblerPass kPass2{0xDC90, 0x7292, 0x81A5, 0x61C7};
constexpr ScramblerPass kPass3{0x67F9, 0x5D90, 0x489D, 0x15E1};

// The generator state of one pass: B and A, 16 bits each.
class ScramblerState {
 public:
  ScramblerState(uint32_t key, const ScramblerPass& pass)
      : b_(uint16_t(key & 0xFFFF)), a_(uint16_t(key >> 16)), pass_(pass) {}

  // Steps a to d: advance the state before a byte is transformed.
  void Advance() {
    const uint32_t sum = ((uint32_t(b_) << 16) | a_) + ((uint32_t(pass_.db) << 16) | pass_.da);
    b_ = uint16_t(sum >> 16);
    a_ = uint16_t(sum);

    const uint16_t c1 = b_ >> 15;
    b_ = uint16_t(b_ << 1);
    const uint16_t c2 = a_ & 1;
    a_ = uint16_t((a_ >> 1) | (c1 << 15));

    b_ = uint16_t((b_ & 0xFF00) | ((b_ + c2) & 0xFF));

    if (std::popcount(unsigned(b_ & 0xFF)) % 2 == 0) {
      b_ ^= pass_.mb;
      a_ ^= pass_.ma;
      const uint16_t lowA = a_ & 0xFF;
      const uint16_t highB = b_ >> 8;
      a_ = uint16_t((a_ & 0xFF00) | highB);
      b_ = uint16_t((b_ & 0x00FF) | (lowA << 8));
      a_ = uint16_t((a_ >> 1) | (a_ << 15));
    }
  }

  uint8_t HighA() const { return uint8_t(a_ >> 8); }

  // Step f, fed with the encrypted byte (the same in both directions).
  void Feed(uint8_t cipherByte) {
    const uint8_t lowB = uint8_t(b_) ^ cipherByte;
    b_ = uint16_t((b_ & 0xFF00) | lowB);
    a_ = uint16_t(a_ ^ (uint16_t(lowB) << 8));
  }

 private:
  uint16_t b_, a_;
  const ScramblerPass& pass_;
};

void EncryptPass(uint8_t* data, size_t n, uint32_t key, const ScramblerPass& pass, bool backward) {
  ScramblerState s(key, pass);
  for (size_t i = 0; i < n; ++i) {
    uint8_t& byte = data[backward ? n - 1 - i : i];
    s.Advance();
    byte = uint8_t(byte + s.HighA());
    s.Feed(byte);
  }
}

void DecryptPass(uint8_t* data, size_t n, uint32_t key, const ScramblerPass& pass, bool backward) {
  ScramblerState s(key, pass);
  for (size_t i = 0; i < n; ++i) {
    uint8_t& byte = data[backward ? n - 1 - i : i];
    s.Advance();
    const uint8_t c = byte;
    byte = uint8_t(c - s.HighA());
    s.Feed(c);
  }
}

// ---------------------------------------------------------------------------
// Block ciphers

class BlowfishCipher final : public zel::BlockCipher {
 public:
  explicit BlowfishCipher(const uint8_t key[16]) { BF_set_key(&key_, 16, key); }
  ~BlowfishCipher() override { OPENSSL_cleanse(&key_, sizeof key_); }
  int BlockSize() const override { return BF_BLOCK; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override {
    BF_ecb_encrypt(in, out, &key_, BF_ENCRYPT);
  }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override {
    BF_ecb_encrypt(in, out, &key_, BF_DECRYPT);
  }
  // Given whole blocks only: for a length that is not a multiple of the block
  // size the call would write a full last block past the data.
  void EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) const override {
    BF_cbc_encrypt(data, data, long(blocks * BF_BLOCK), &key_, chain, BF_ENCRYPT);
  }
  void DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) const override {
    BF_cbc_encrypt(data, data, long(blocks * BF_BLOCK), &key_, chain, BF_DECRYPT);
  }

 private:
  BF_KEY key_;
};

// AES-128-CBC in one direction through an EVP context keyed once. Re-arming
// the context with a new chaining value is cheap, keying it is not, so the
// object keeps one context for its life. A context holds the chaining state
// of the call that runs on it: a second thread arriving while the kept one is
// busy gets a context of its own for that call.
class EvpAesCbc {
 public:
  EvpAesCbc(const uint8_t key[16], bool encrypt) : encrypt_(encrypt) {
    std::memcpy(key_, key, sizeof key_);
    ctx_ = NewContext();
  }
  ~EvpAesCbc() {
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(key_, sizeof key_);
  }
  EvpAesCbc(const EvpAesCbc&) = delete;
  EvpAesCbc& operator=(const EvpAesCbc&) = delete;

  // False when EVP cannot take the call; the data is untouched then and the
  // caller uses the single-block rule, which gives the same bytes.
  bool Run(uint8_t* data, size_t blocks, const uint8_t* chain) const {
    if (ctx_ == nullptr || blocks > size_t(INT_MAX / AES_BLOCK_SIZE)) return false;
    if (!busy_.test_and_set(std::memory_order_acquire)) {
      struct Release {
        std::atomic_flag& flag;
        ~Release() { flag.clear(std::memory_order_release); }
      } release{busy_};
      return RunOn(ctx_, data, blocks, chain);
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> own(NewContext(), EVP_CIPHER_CTX_free);
    return own != nullptr && RunOn(own.get(), data, blocks, chain);
  }

 private:
  EVP_CIPHER_CTX* NewContext() const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    // No padding: whole blocks in, the same whole blocks out, none held back.
    if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key_, nullptr, encrypt_ ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  bool RunOn(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t blocks, const uint8_t* chain) const {
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, chain, encrypt_ ? 1 : 0) != 1) return false;
    const int size = int(blocks * AES_BLOCK_SIZE);
    int written = 0;
    // Past this point the data may be changed, so a failure cannot fall back:
    // it is reported rather than left as wrong bytes.
    if (EVP_CipherUpdate(ctx, data, &written, data, size) != 1 || written != size)
      throw Exception(u"The encryption library failed to transform a block.");
    return true;
  }

  uint8_t key_[16];
  bool encrypt_;
  EVP_CIPHER_CTX* ctx_;
  mutable std::atomic_flag busy_;
};

class AesCipher final : public zel::BlockCipher {
 public:
  explicit AesCipher(const uint8_t key[16]) : encryptCbc_(key, true), decryptCbc_(key, false) {
    AES_set_encrypt_key(key, 128, &enc_);
    AES_set_decrypt_key(key, 128, &dec_);
  }
  ~AesCipher() override {
    OPENSSL_cleanse(&enc_, sizeof enc_);
    OPENSSL_cleanse(&dec_, sizeof dec_);
  }
  int BlockSize() const override { return AES_BLOCK_SIZE; }
  void EncryptBlock(const uint8_t* in, uint8_t* out) const override { AES_encrypt(in, out, &enc_); }
  void DecryptBlock(const uint8_t* in, uint8_t* out) const override { AES_decrypt(in, out, &dec_); }

  void EncryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) const override {
    if (blocks == 0) return;
    uint8_t* last = data + (blocks - 1) * AES_BLOCK_SIZE;
    if (!encryptCbc_.Run(data, blocks, chain)) {
      BlockCipher::EncryptCbc(data, blocks, chain);
      return;
    }
    std::memcpy(chain, last, AES_BLOCK_SIZE);
  }

  void DecryptCbc(uint8_t* data, size_t blocks, uint8_t* chain) const override {
    if (blocks == 0) return;
    uint8_t* last = data + (blocks - 1) * AES_BLOCK_SIZE;
    uint8_t lastCipher[AES_BLOCK_SIZE];
    std::memcpy(lastCipher, last, AES_BLOCK_SIZE);
    if (!decryptCbc_.Run(data, blocks, chain)) {
      BlockCipher::DecryptCbc(data, blocks, chain);
      return;
    }
    std::memcpy(chain, lastCipher, AES_BLOCK_SIZE);
  }

 private:
  AES_KEY enc_;
  AES_KEY dec_;
  EvpAesCbc encryptCbc_;
  EvpAesCbc decryptCbc_;
};

using CipherFactory = std::unique_ptr<zel::BlockCipher> (*)(const uint8_t key[16]);

std::unique_ptr<zel::BlockCipher> MakeCipher(std::u16string_view passPhrase, CipherFactory make) {
  uint8_t key[16];
  PassPhraseKey(passPhrase, key);
  auto cipher = make(key);
  OPENSSL_cleanse(key, sizeof key);
  return cipher;
}

// The text after the last ";", or the whole text when there is none.
String AfterLastSemicolon(const String& key) {
  const size_t p = key.rfind(u';');
  return p == String::npos ? key : key.substr(p + 1);
}

// Strict decimal 32-bit integer, as the classic key's number is written.
bool ParseInt32(std::u16string_view text, int32_t& value) {
  int64_t v = 0;
  if (!os::TryStrToInt(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

// The key text is not part of the message: keys are never shown.
[[noreturn]] void RaiseInvalidKey() { throw Exception(u"Invalid Key"); }

}  // namespace

void zel::BlockCipher::EncryptCbc(uint8_t* Data, size_t Blocks, uint8_t* Chain) const {
  const size_t bs = size_t(BlockSize());
  for (size_t b = 0; b < Blocks; ++b, Data += bs) {
    for (size_t k = 0; k < bs; ++k) Chain[k] ^= Data[k];
    EncryptBlock(Chain, Chain);
    std::memcpy(Data, Chain, bs);
  }
}

void zel::BlockCipher::DecryptCbc(uint8_t* Data, size_t Blocks, uint8_t* Chain) const {
  const size_t bs = size_t(BlockSize());
  uint8_t cipher[16], plain[16];
  for (size_t b = 0; b < Blocks; ++b, Data += bs) {
    std::memcpy(cipher, Data, bs);
    DecryptBlock(cipher, plain);
    for (size_t k = 0; k < bs; ++k) Data[k] = plain[k] ^ Chain[k];
    std::memcpy(Chain, cipher, bs);
  }
}

std::unique_ptr<zel::BlockCipher> zel::MakeBlowfishCipher(const uint8_t key[16]) {
  return std::make_unique<BlowfishCipher>(key);
}

std::unique_ptr<zel::BlockCipher> zel::MakeAes128Cipher(const uint8_t key[16]) {
  return std::make_unique<AesCipher>(key);
}

// ---------------------------------------------------------------------------

void TZelNoEncryption::EncryptBlock(void*, int) {}
void TZelNoEncryption::DecryptBlock(void*, int) {}

void TZelFastEncryption::EncryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const uint32_t key = uint32_t(FKey);
  EncryptPass(p, size_t(Size), key, kPass1, false);
  EncryptPass(p, size_t(Size), key, kPass2, true);
  EncryptPass(p, size_t(Size), key, kPass3, false);
}

void TZelFastEncryption::DecryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const uint32_t key = uint32_t(FKey);
  DecryptPass(p, size_t(Size), key, kPass3, false);
  DecryptPass(p, size_t(Size), key, kPass2, true);
  DecryptPass(p, size_t(Size), key, kPass1, false);
}

TZelDCPEncryption::TZelDCPEncryption(std::unique_ptr<zel::BlockCipher> Cipher)
    : FCipher(std::move(Cipher)) {
  const uint8_t zero[16] = {};
  FCipher->EncryptBlock(zero, FInitialVector);
}

TZelDCPEncryption::~TZelDCPEncryption() { OPENSSL_cleanse(FInitialVector, sizeof FInitialVector); }

// CBC over the full blocks from the initial vector; a short tail is XORed
// with the encryption of the last chaining value, so the size never changes.
void TZelDCPEncryption::EncryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  uint8_t chain[16];
  const size_t full = FullBlocks(Size, chain);
  FCipher->EncryptCbc(p, full, chain);
  XorTail(p, Size, full, chain);
}

void TZelDCPEncryption::DecryptBlock(void* Data, int Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  uint8_t chain[16];
  const size_t full = FullBlocks(Size, chain);
  FCipher->DecryptCbc(p, full, chain);
  XorTail(p, Size, full, chain);
}

size_t TZelDCPEncryption::FullBlocks(int Size, uint8_t* Chain) const {
  const size_t bs = size_t(FCipher->BlockSize());
  std::memcpy(Chain, FInitialVector, bs);
  return size_t(Size) / bs;
}

// The tail's key stream is the encryption of the chain in both directions.
void TZelDCPEncryption::XorTail(uint8_t* Data, int Size, size_t FullBlocks, const uint8_t* Chain) const {
  const size_t bs = size_t(FCipher->BlockSize());
  const size_t n = size_t(Size);
  size_t i = FullBlocks * bs;
  if (i == n) return;
  uint8_t stream[16];
  FCipher->EncryptBlock(Chain, stream);
  for (size_t k = 0; i + k < n; ++k) Data[i + k] ^= stream[k];
}

TZelBlowfishEncryption::TZelBlowfishEncryption(std::u16string_view PassPhrase)
    : TZelDCPEncryption(MakeCipher(PassPhrase, zel::MakeBlowfishCipher)) {}

TZelRijndaelEncryption::TZelRijndaelEncryption(std::u16string_view PassPhrase)
    : TZelDCPEncryption(MakeCipher(PassPhrase, zel::MakeAes128Cipher)) {}

// ---------------------------------------------------------------------------

TKxCryptor::TKxCryptor() : FEncryptionMethod(emNone) {}
TKxCryptor::~TKxCryptor() = default;

void TKxCryptor::SetEncryptionMethod(TKxEncryptionMethod Value) {
  if (Value != FEncryptionMethod) FEncryptionMethod = Value;
}

void TKxCryptor::SetKey(const String& Value) {
  if (Value != FKey) FKey = Value;
}

bool TKxCryptor::CanBeClassic() const { return FKey.find(u';') != String::npos; }

std::unique_ptr<TZelEncryption> TKxCryptor::CreateEncryption() const {
  if (FEncryptionMethod != emNone && FKey.empty()) return nullptr;
  switch (FEncryptionMethod) {
    case emNone:
    case emProtection:
      return std::make_unique<TZelNoEncryption>();
    case emClassic1: {
      int32_t number = 0;
      if (!ParseInt32(AfterLastSemicolon(FKey), number)) return nullptr;
      return std::make_unique<TZelFastEncryption>(number);
    }
    case emClassic5:
      return std::make_unique<TZelFastEncryption>(int32_t(PassPhraseHash(AfterLastSemicolon(FKey))));
    case emFast:
      return std::make_unique<TZelFastEncryption>(int32_t(PassPhraseHash(FKey)));
    case emBlowfish:
      return std::make_unique<TZelBlowfishEncryption>(FKey);
    case emRijndael:
      return std::make_unique<TZelRijndaelEncryption>(FKey);
  }
  return nullptr;
}

bool TKxCryptor::Initialize() {
  if (FEncryptionMethod != emNone && FKey.empty()) return false;
  FEncryption = CreateEncryption();
  return FEncryption != nullptr;
}

void TKxCryptor::Reset() { FEncryption.reset(); }

String TKxCryptor::GetPassword() const {
  switch (FEncryptionMethod) {
    case emClassic1: {
      const size_t p = FKey.rfind(u';');
      if (p == String::npos) RaiseInvalidKey();
      String password = FKey.substr(0, std::min<size_t>(p, 10));
      // Table headers of this method keep the password upper-cased; the
      // platform's upper-casing maps each character on its own.
      for (char16_t& c : password) c = char16_t(u_toupper(c));
      return password;
    }
    case emProtection:
      return FKey.substr(0, 10);
    default:
      return String();
  }
}

bool TKxCryptor::IsCorrectEncryption(TZelEncryption* Encryption) const {
  if (!FEncryption || !Encryption) return false;
  constexpr int kCount = 1000;
  std::vector<uint8_t> block(kCount * 4);
  for (int i = 0; i < kCount; ++i) {
    const uint32_t v = uint32_t(i);
    for (int k = 0; k < 4; ++k) block[size_t(i * 4 + k)] = uint8_t(v >> (8 * k));
  }
  FEncryption->EncryptBlock(block.data(), int(block.size()));
  Encryption->DecryptBlock(block.data(), int(block.size()));
  for (int i = 0; i < kCount; ++i) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(block[size_t(i * 4 + k)]) << (8 * k);
    if (v != uint32_t(i)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

TZelEncryptionMethod ToTableEncryptionMethod(uint8_t StoredByte) {
  switch (StoredByte & 0x7F) {
    case 0: return temNone;
    case 1: return temProtection;
    case 2:
    case 3: return temClassic;
    case 4: return temFastEncrypt;
    case 5: return temBlowfish;
    case 6: return temRijndael;
    default: return temNone;
  }
}

TKxEncryptionMethod ToStorageEncryptionMethod(TZelEncryptionMethod Method) {
  switch (Method) {
    case temProtection: return emProtection;
    case temClassic: return emClassic5;  // new classic tables are always written so
    case temFastEncrypt: return emFast;
    case temBlowfish: return emBlowfish;
    case temRijndael: return emRijndael;
    case temDefault:
    case temNone: break;
  }
  return emNone;
}

uint32_t PassPhraseHash(std::u16string_view Text) {
  uint32_t h = 0x3C0570EA;
  for (size_t i = 0; i < Text.size(); ++i) {
    const uint32_t code = Text[i];
    h += (i % 2 == 0) ? (code << 16) : code;  // position i + 1 is odd when i is even
    h = std::rotr(h, 8);
  }
  return h;
}

void PassPhraseKey(std::u16string_view Text, uint8_t Key[16]) {
  std::vector<uint8_t> bytes;
  bytes.reserve(Text.size() * 2);
  for (char16_t c : Text) {
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  unsigned int len = 16;
  EVP_Digest(bytes.data(), bytes.size(), Key, &len, EVP_md5(), nullptr);
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

String FlipPassword(std::u16string_view S) {
  String out(S.rbegin(), S.rend());
  for (char16_t& c : out) c = char16_t(~c);
  return out;
}

AnsiString FlipPasswordA(std::string_view S) {
  AnsiString out(S.rbegin(), S.rend());
  for (char& c : out) c = char(~uint8_t(c));
  return out;
}

// Page encryption: the engine's AES-128 and Blowfish methods against OpenSSL
// run directly on the same 4 KB pages, in one binary.
//
// A page is a whole number of cipher blocks, so the engine's chaining is
// plain CBC from its initial vector (the encrypted zero block) and the peer
// computes exactly the same bytes: AES through EVP with a context kept for
// the whole run and re-armed with the initial vector per page, Blowfish
// through BF_cbc_encrypt. Before timing, each side transforms a copy of the
// pages and checks its bytes against the other side's. The timed loops then
// transform the pages in place over and over (the work per page is the same
// whatever the bytes hold).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"

namespace {

constexpr int kPageSize = 4096;
constexpr int kPageCount = 256;  // 1 MB: stays in the cache, so the cipher is what is timed
constexpr char16_t kPassPhrase[] = u"pass phrase of the benchmark";

std::vector<uint8_t> RandomPages() {
  std::vector<uint8_t> pages(size_t(kPageSize) * kPageCount);
  std::mt19937 rng(19);
  for (auto& b : pages) b = uint8_t(rng());
  return pages;
}

struct CipherKey {
  uint8_t key[16];
  CipherKey() { PassPhraseKey(kPassPhrase, key); }
};

// AES-128-CBC through EVP, the context made once.
class EvpAes {
 public:
  explicit EvpAes(bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    CipherKey k;
    // The initial vector is the encrypted zero block.
    EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
    const uint8_t zero[16] = {};
    int n = 0;
    EVP_EncryptInit_ex(ecb, EVP_aes_128_ecb(), nullptr, k.key, nullptr);
    EVP_CIPHER_CTX_set_padding(ecb, 0);
    EVP_EncryptUpdate(ecb, iv_, &n, zero, 16);
    EVP_CIPHER_CTX_free(ecb);
    EVP_CipherInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, k.key, iv_, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
  }
  ~EvpAes() { EVP_CIPHER_CTX_free(ctx_); }
  void Page(uint8_t* p) {
    int n = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv_, encrypt_ ? 1 : 0);
    EVP_CipherUpdate(ctx_, p, &n, p, kPageSize);
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  bool encrypt_;
  uint8_t iv_[16];
};

class OpenSslBlowfish {
 public:
  explicit OpenSslBlowfish(bool encrypt) : encrypt_(encrypt) {
    CipherKey k;
    BF_set_key(&key_, 16, k.key);
    const uint8_t zero[8] = {};
    BF_ecb_encrypt(zero, iv_, &key_, BF_ENCRYPT);
  }
  void Page(uint8_t* p) {
    uint8_t iv[8];
    std::memcpy(iv, iv_, 8);
    BF_cbc_encrypt(p, p, kPageSize, &key_, iv, encrypt_ ? BF_ENCRYPT : BF_DECRYPT);
  }

 private:
  BF_KEY key_;
  uint8_t iv_[8];
  bool encrypt_;
};

enum Cipher { kAes, kBlowfish };

std::unique_ptr<TZelEncryption> EngineMethod(Cipher cipher) {
  if (cipher == kAes) return std::make_unique<TZelRijndaelEncryption>(kPassPhrase);
  return std::make_unique<TZelBlowfishEncryption>(kPassPhrase);
}

using PageFn = std::function<void(uint8_t*)>;

PageFn EnginePage(TZelEncryption& method, bool encrypt) {
  if (encrypt) return [&method](uint8_t* p) { method.EncryptBlock(p, kPageSize); };
  return [&method](uint8_t* p) { method.DecryptBlock(p, kPageSize); };
}

template <class Peer>
PageFn PeerPage(Peer& peer) {
  return [&peer](uint8_t* p) { peer.Page(p); };
}

// The pages both sides start from: plain text to encrypt, or the cipher text
// of it to decrypt.
std::vector<uint8_t> Input(Cipher cipher, bool encrypt) {
  std::vector<uint8_t> pages = RandomPages();
  if (!encrypt) {
    auto method = EngineMethod(cipher);
    for (int i = 0; i < kPageCount; ++i) method->EncryptBlock(pages.data() + size_t(i) * kPageSize, kPageSize);
  }
  return pages;
}

std::vector<uint8_t> TransformAll(const std::vector<uint8_t>& in, const PageFn& page) {
  std::vector<uint8_t> out = in;
  for (int i = 0; i < kPageCount; ++i) page(out.data() + size_t(i) * kPageSize);
  return out;
}

void Run(benchmark::State& state, Cipher cipher, bool encrypt, bool engine) {
  auto method = EngineMethod(cipher);
  EvpAes aes(encrypt);
  OpenSslBlowfish bf(encrypt);
  const PageFn enginePage = EnginePage(*method, encrypt);
  const PageFn peerPage = cipher == kAes ? PeerPage(aes) : PeerPage(bf);
  const PageFn& mine = engine ? enginePage : peerPage;
  const PageFn& theirs = engine ? peerPage : enginePage;

  std::vector<uint8_t> pages = Input(cipher, encrypt);
  if (TransformAll(pages, mine) != TransformAll(pages, theirs)) {
    state.SkipWithError("the engine and OpenSSL disagree on the bytes");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kPageCount; ++i) mine(pages.data() + size_t(i) * kPageSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPageCount * kPageSize);
}

void BM_Aes(benchmark::State& state) { Run(state, kAes, state.range(0) != 0, state.range(1) != 0); }
void BM_Blowfish(benchmark::State& state) { Run(state, kBlowfish, state.range(0) != 0, state.range(1) != 0); }

}  // namespace

// Args: {encrypt, engine}.
BENCHMARK(BM_Aes)->Name("AesEncrypt/Engine")->Args({1, 1});
BENCHMARK(BM_Aes)->Name("AesEncrypt/OpenSslEvp")->Args({1, 0});
BENCHMARK(BM_Aes)->Name("AesDecrypt/Engine")->Args({0, 1});
BENCHMARK(BM_Aes)->Name("AesDecrypt/OpenSslEvp")->Args({0, 0});
BENCHMARK(BM_Blowfish)->Name("BlowfishEncrypt/Engine")->Args({1, 1});
BENCHMARK(BM_Blowfish)->Name("BlowfishEncrypt/OpenSsl")->Args({1, 0});
BENCHMARK(BM_Blowfish)->Name("BlowfishDecrypt/Engine")->Args({0, 1});
BENCHMARK(BM_Blowfish)->Name("BlowfishDecrypt/OpenSsl")->Args({0, 0});

BENCHMARK_MAIN();

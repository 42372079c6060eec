// The engine's encryption layer: how a table or database file is protected.
//
// A file carries one encryption method (one stored byte) and its owner holds
// a user key. `TKxCryptor` turns the two into an encryption object that
// transforms blocks of bytes in place: pages of the page manager, record
// blocks and headers of data files, pages of engine streams. Every block is
// transformed on its own, so any block can be read or rewritten without its
// neighbours.
//
// Three kinds of object exist:
//  - `TZelNoEncryption`: plain data (also used for mere password protection);
//  - `TZelFastEncryption`: the engine's own byte scrambler with a 32-bit key;
//  - `TZelBlowfishEncryption` and `TZelRijndaelEncryption`: Blowfish and
//    AES-128 keyed with the MD5 digest of the pass phrase. The chaining (CBC
//    from an initial vector that is the encrypted zero block, with a
//    key-stream tail for a short last block) is part of the file format. Its
//    full blocks are plain CBC, so OpenSSL runs them in one call (AES through
//    EVP, which uses the processor's AES instructions); the tail is ours.
//
// Every constant and every rule below is part of the file formats: changing
// any of them makes existing tables unreadable.
//
// Keys and passwords never leave this unit in any message, and nothing here
// logs them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/OsString.h"

// The stored form of a file's method: one byte whose low 7 bits count. Values
// 7..127 may be found in files written by other versions; they yield no
// encryption object.
enum TKxEncryptionMethod : uint8_t {
  emNone = 0,
  emProtection = 1,
  emClassic1 = 2,
  emClassic5 = 3,
  emFast = 4,
  emBlowfish = 5,
  emRijndael = 6,
};

// The method as the programming interface names it.
enum TZelEncryptionMethod {
  temDefault,
  temNone,
  temProtection,
  temClassic,
  temFastEncrypt,
  temBlowfish,
  temRijndael,
};

// Transforms blocks of bytes in place. Decrypting what was encrypted with an
// object of the same kind and key restores the block. Objects keep no state
// from one block to the next, and one object may transform blocks on several
// threads at once.
class TZelEncryption {
 public:
  virtual ~TZelEncryption() = default;
  TZelEncryption(const TZelEncryption&) = delete;
  TZelEncryption& operator=(const TZelEncryption&) = delete;

  // Size bytes at Data; a size of 0 or less does nothing.
  virtual void EncryptBlock(void* Data, int Size) = 0;
  virtual void DecryptBlock(void* Data, int Size) = 0;

 protected:
  TZelEncryption() = default;
};

class TZelNoEncryption : public TZelEncryption {
 public:
  void EncryptBlock(void* Data, int Size) override;
  void DecryptBlock(void* Data, int Size) override;
};

// The fast scrambler: three keyed passes over the block (forward, backward,
// forward), each feeding the bytes it produced back into its state, so a
// change anywhere spreads over the whole block.
class TZelFastEncryption : public TZelEncryption {
 public:
  explicit TZelFastEncryption(int32_t Key) : FKey(Key) {}
  void EncryptBlock(void* Data, int Size) override;
  void DecryptBlock(void* Data, int Size) override;
  int32_t Key() const { return FKey; }

 private:
  int32_t FKey;
};

namespace zel {
// One block cipher primitive, keyed once. Safe to use from several threads
// at once: no call changes what a later call computes.
class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual int BlockSize() const = 0;
  // A single block, no chaining.
  virtual void EncryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  virtual void DecryptBlock(const uint8_t* in, uint8_t* out) const = 0;
  // CBC over Blocks whole blocks at Data, in place, chained from the
  // BlockSize() bytes at Chain; Chain is left holding the last cipher block.
  // The base runs the single-block calls one by one; a cipher overrides them
  // with a faster call that gives the same bytes.
  virtual void EncryptCbc(uint8_t* Data, size_t Blocks, uint8_t* Chain) const;
  virtual void DecryptCbc(uint8_t* Data, size_t Blocks, uint8_t* Chain) const;
};

// The two primitives, keyed with 128 bits (`PassPhraseKey` in the methods).
std::unique_ptr<BlockCipher> MakeBlowfishCipher(const uint8_t key[16]);
std::unique_ptr<BlockCipher> MakeAes128Cipher(const uint8_t key[16]);
}  // namespace zel

// A block cipher run over each block from the same initial vector.
class TZelDCPEncryption : public TZelEncryption {
 public:
  ~TZelDCPEncryption() override;
  void EncryptBlock(void* Data, int Size) override;
  void DecryptBlock(void* Data, int Size) override;

 protected:
  explicit TZelDCPEncryption(std::unique_ptr<zel::BlockCipher> Cipher);

 private:
  // Loads the initial vector into Chain; answers the number of full blocks.
  size_t FullBlocks(int Size, uint8_t* Chain) const;
  void XorTail(uint8_t* Data, int Size, size_t FullBlocks, const uint8_t* Chain) const;

  std::unique_ptr<zel::BlockCipher> FCipher;
  uint8_t FInitialVector[16];  // the first BlockSize() bytes are used
};

class TZelBlowfishEncryption : public TZelDCPEncryption {
 public:
  explicit TZelBlowfishEncryption(std::u16string_view PassPhrase);
};

class TZelRijndaelEncryption : public TZelDCPEncryption {
 public:
  explicit TZelRijndaelEncryption(std::u16string_view PassPhrase);
};

// The encryption holder of one file: method, user key and the encryption
// object made from them.
//
// Key texts of the classic methods: a password, ";" and a number
// (`emClassic1`, the number after the last ";" is the scrambler key) or a
// password, ";" and a phrase (`emClassic5`, the phrase after the last ";" is
// hashed into the key). The password part is what protected tables check.
class TKxCryptor {
 public:
  TKxCryptor();
  ~TKxCryptor();
  TKxCryptor(const TKxCryptor&) = delete;
  TKxCryptor& operator=(const TKxCryptor&) = delete;

  TKxEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TKxEncryptionMethod Value);
  const String& Key() const { return FKey; }
  void SetKey(const String& Value);
  // The object made by the last successful `Initialize`; nullptr before.
  TZelEncryption* Encryption() const { return FEncryption.get(); }

  // True when the key has the "password;..." shape of the classic methods.
  bool CanBeClassic() const;
  // A new encryption object for the current method and key, or nullptr when
  // they do not make one (see the .cpp for the rules).
  std::unique_ptr<TZelEncryption> CreateEncryption() const;
  // Replaces the encryption object with a new one; false when none could be
  // made (the caller reports "The password is invalid ...").
  bool Initialize();
  void Reset();

  // The password part that protected tables compare with their header.
  // `emClassic1`: before the last ";", upper-cased, at most 10 characters
  // (a key without ";" raises "Invalid Key"); `emProtection`: the first 10
  // characters of the key; any other method: empty.
  String GetPassword() const;
  String Password() const { return GetPassword(); }

  // Whether data encrypted with this cryptor's object decrypts correctly
  // with `Encryption`: 1000 known 32-bit values go through both.
  bool IsCorrectEncryption(TZelEncryption* Encryption) const;

 private:
  TKxEncryptionMethod FEncryptionMethod;
  String FKey;
  std::unique_ptr<TZelEncryption> FEncryption;
};

TZelEncryptionMethod ToTableEncryptionMethod(uint8_t StoredByte);
TKxEncryptionMethod ToStorageEncryptionMethod(TZelEncryptionMethod Method);

// The fast scrambler's key of a text.
uint32_t PassPhraseHash(std::u16string_view Text);
// The 128-bit block-cipher key of a pass phrase: MD5 of its UTF-16LE bytes.
void PassPhraseKey(std::u16string_view Text, uint8_t Key[16]);

// The reversible transform in which table headers keep a password: the
// characters reversed, each with all bits inverted. Its own inverse.
String FlipPassword(std::u16string_view S);
AnsiString FlipPasswordA(std::string_view S);

// `TBxCompress`: the splay-tree bit coder that compresses page metafiles in
// a page store.
//
// The code is D. W. Jones's semi-splaying prefix code over 257 symbols
// (byte values 0..255 and one never emitted). The tree starts complete,
// with root 0, internal nodes 0..255 and leaves 256..512 (leaf 256 + c is
// byte c); a symbol's code is the path from the root to its leaf, 0 for a
// left turn and 1 for a right one, and after every symbol both sides splay
// on it, so encoder and decoder trees stay equal. Bits fill each byte from
// the least significant bit; the last byte is padded with zero bits. The
// coded bits carry no end mark: the reader is told how many bytes to expand.
//
// Both directions buffer their bytes, so the stream sees a few large reads
// and writes. An expanding coder is given the number of coded bytes its
// record holds and never reads past them; `Finish` puts the stream at the
// byte after the last one it used.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/os/Streams.h"

class TBxCompress {
 public:
  static constexpr int kInternalNodes = 256;
  static constexpr int kNodes = 513;
  static constexpr int kUnlimited = -1;

  // A compressing coder writes to `stream`; an expanding one reads at most
  // `codedLimit` bytes from it (`kUnlimited`: until the stream ends).
  TBxCompress(TStream& stream, bool compressData, int64_t codedLimit = kUnlimited);
  // Finishes the coding when `Finish` was not called; an error there is
  // lost, so callers that care call `Finish`.
  ~TBxCompress();
  TBxCompress(const TBxCompress&) = delete;
  TBxCompress& operator=(const TBxCompress&) = delete;

  // Codes one symbol (0..256) onto the stream.
  void Compress(uint16_t plain);
  // Decodes one symbol; its low byte goes to `expanded`. Coded bytes that
  // run out raise `EReadError`.
  void Expand(uint8_t& expanded);
  // Compressing: writes what is pending, the last partial byte included.
  // Expanding: moves the stream back over bytes read ahead and not used.
  void Finish();

  // The trees, for checking that two coders agree.
  const std::array<uint8_t, kNodes>& Up() const { return up_; }
  const std::array<uint16_t, kInternalNodes>& Left() const { return left_; }
  const std::array<uint16_t, kInternalNodes>& Right() const { return right_; }

 private:
  void Splay(uint16_t plain);
  void PutBit(bool bit);
  uint8_t NextByte();

  TStream& stream_;
  bool compress_flag_;
  bool finished_ = false;
  uint8_t bit_pos_;
  uint16_t in_byte_ = 0;
  uint16_t out_byte_ = 0;
  std::array<uint8_t, kNodes> up_;
  std::array<uint16_t, kInternalNodes> left_;
  std::array<uint16_t, kInternalNodes> right_;

  // Compressing: bytes not yet written. Expanding: bytes read ahead, the
  // next one at `buffer_pos_`, and how many more the record may give.
  std::vector<uint8_t> buffer_;
  size_t buffer_pos_ = 0;
  int64_t coded_left_;
};

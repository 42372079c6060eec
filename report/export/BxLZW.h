// The LZW coder of pictures: the code stream a PDF reader's LZWDecode filter
// reads with its default early change, used for the PDF filter's pictures
// and the XML report document's compressed images.
//
// Codes 0-255 are the bytes, 256 clears the table, 257 ends the data, new
// strings take 258 up to 4095. Codes start 9 bits wide and widen to 10, 11
// and 12 bits right after the code that makes entry 511, 1023 and 2047
// (encoder and decoder switch at the same code). Codes are packed most
// significant bit first; the last byte is filled with zero bits. When the
// table is full the encoder writes a clear code (12 bits wide) and starts
// again at 9 bits. Neither procedure keeps any state between calls.
#pragma once

#include "platform/os/Streams.h"

// Reads the whole of `source` from position 0 and appends the code stream
// to `dest` at its position. Raises only what the streams raise.
void LZWEncode(TStream& source, TStream& dest);

// Reads a code stream from position 0 of `source` up to its end-of-data
// code (nothing after it is consumed) and appends the bytes to `dest` at its
// position. A stream that ends early raises "LZWDecode: End of stream"; a
// code that is not yet in the table, or a new entry past code 4095 without a
// clear code, raises "LZWDecode: code>=idxCodeTable". Bytes decoded before
// the failure stay in `dest`. The decoder's memory is fixed (a table of
// 4096 entries and two small buffers), whatever the input.
void LZWDecode(TStream& source, TStream& dest);

namespace bx {

// The decoder's failure.
class ELZWError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace bx

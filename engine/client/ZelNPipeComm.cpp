/*
 * Reads and writes one message in a memory stream as little-endian integers, length-prefixed or
 * zero-terminated strings and raw bytes, and carries messages over a local named pipe. Writes go
 * through Put; reads go through Take, Skip and TakeCount, which move the stream's position and
 * throw EZelFormatterError when the message is too short or a count is malformed. The client pipe
 * accepts only the local server "." and turns the pipe's errors into the general Exception. A
 * connection must exist before sending or receiving, and TakeMessage receives into a
 * kMaxPipeMessage-byte buffer it makes on first use.
 */
#include "engine/client/ZelNPipeComm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/OsCodePage.h"
#include "platform/os/OsLocalPipe.h"

EZelFormatterError::EZelFormatterError() : Exception(u"Formatter found end of stream") {}

// ---- TZelFormatter --------------------------------------------------------------------------------

int64_t TZelFormatter::Remaining() const {
  const int64_t pos = FStream->Position();
  const int64_t size = FStream->GetSize();
  // Zero when the position is negative or at or past the end, so callers never see a negative
  // count; position 10 in a 14-byte stream leaves 4.
  return pos < 0 || pos >= size ? 0 : size - pos;
}

const uint8_t* TZelFormatter::At() const {
  // The pointer goes straight into the stream's memory, so readers can decode in place before they
  // skip past the bytes.
  return static_cast<const uint8_t*>(FStream->Memory()) + FStream->Position();
}

void TZelFormatter::Put(const void* Data, int64_t Size) {
  // A short write raises the general Exception; EZelFormatterError is kept for reads.
  if (Size > 0 && FStream->Write(Data, Size) != Size) throw Exception(u"Formatter cannot write the message");
}

void TZelFormatter::Take(void* Data, int64_t Size) {
  if (Size <= 0) return;
  // The check comes before the copy, so a truncated message throws without moving the position.
  if (Remaining() < Size) throw EZelFormatterError();
  std::memcpy(Data, At(), size_t(Size));
  FStream->Seek(Size, soCurrent);
}

int32_t TZelFormatter::TakeCount(int32_t UnitSize) {
  const int32_t count = ReadInt32();
  // The count from the wire is checked against the bytes left, in units of UnitSize and in 64
  // bits, before any buffer is sized; a count of 5 wide units needs 10 bytes left.
  if (count < 0 || int64_t(count) * UnitSize > Remaining()) throw EZelFormatterError();
  return count;
}

int64_t TZelFormatter::TerminatedLength(int UnitSize) const {
  const int64_t remaining = Remaining();
  const uint8_t* p = remaining > 0 ? At() : nullptr;
  // Only whole units are examined, and the result is the length in units without the terminator;
  // if no zero unit is found, the call throws.
  for (int64_t i = 0; (i + 1) * UnitSize <= remaining; ++i) {
    bool zero = true;
    for (int b = 0; b < UnitSize; ++b) zero = zero && p[i * UnitSize + b] == 0;
    if (zero) return i;
  }
  throw EZelFormatterError();
}

void TZelFormatter::WriteWord(uint16_t Value) {
  // Low byte first, whatever the host's byte order.
  const uint8_t b[2] = {uint8_t(Value), uint8_t(Value >> 8)};
  Put(b, 2);
}

void TZelFormatter::WriteInt32(int32_t Value) {
  const uint32_t v = uint32_t(Value);
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Put(b, 4);
}

void TZelFormatter::WriteInt64(int64_t Value) {
  const uint64_t v = uint64_t(Value);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  Put(b, 8);
}

void TZelFormatter::WriteData(const void* Data, int32_t Size) { Put(Data, Size); }

void TZelFormatter::WriteLPData(const void* Data, int32_t Size) {
  // A negative Size is written as count 0, and Put then writes no bytes.
  WriteInt32(std::max<int32_t>(Size, 0));
  Put(Data, Size);
}

void TZelFormatter::WriteLPAnsiString(std::string_view Text) {
  // The count is in bytes.
  WriteInt32(int32_t(Text.size()));
  Put(Text.data(), int64_t(Text.size()));
}

namespace {
// UTF-16 units as little-endian bytes, whatever the host order.
std::vector<uint8_t> WideBytes(std::u16string_view Text) {
  std::vector<uint8_t> bytes(Text.size() * 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    bytes[2 * i] = uint8_t(Text[i]);
    bytes[2 * i + 1] = uint8_t(Text[i] >> 8);
  }
  return bytes;
}
char16_t WideAt(const uint8_t* P, int64_t I) { return char16_t(P[2 * I] | (P[2 * I + 1] << 8)); }
}  // namespace

void TZelFormatter::WriteLPWideString(std::u16string_view Text) {
  // The count is in UTF-16 units, not bytes: "ab" is written as count 2 followed by 4 bytes.
  WriteInt32(int32_t(Text.size()));
  const std::vector<uint8_t> bytes = WideBytes(Text);
  Put(bytes.data(), int64_t(bytes.size()));
}

void TZelFormatter::WriteLPWideString(std::string_view Text) { WriteLPWideString(os::AnsiToString(Text)); }

void TZelFormatter::WriteZTWideString(std::u16string_view Text) {
  const std::vector<uint8_t> bytes = WideBytes(Text);
  Put(bytes.data(), int64_t(bytes.size()));
  // This is the two-byte zero that TerminatedLength(2) looks for.
  WriteWord(0);
}

void TZelFormatter::WriteZTWideString(std::string_view Text) { WriteZTWideString(os::AnsiToString(Text)); }

void TZelFormatter::WritePAnsiChar(std::string_view Text) {
  Put(Text.data(), int64_t(Text.size()));
  WriteByte(0);
}

uint8_t TZelFormatter::ReadByte() {
  uint8_t b;
  Take(&b, 1);
  return b;
}

uint16_t TZelFormatter::ReadWord() {
  uint8_t b[2];
  Take(b, 2);
  return uint16_t(b[0] | (b[1] << 8));
}

int32_t TZelFormatter::ReadInt32() {
  uint8_t b[4];
  Take(b, 4);
  return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
}

int64_t TZelFormatter::ReadInt64() {
  uint8_t b[8];
  Take(b, 8);
  uint64_t v = 0;
  // Bytes are taken from b[7] down, so b[0] ends in the lowest position.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return int64_t(v);
}

int32_t TZelFormatter::ReadData(void* Data, int32_t Size) {
  if (Size <= 0) return 0;
  Take(Data, Size);
  return Size;
}

int32_t TZelFormatter::ReadLPData(void* Data, int32_t MaxLen) {
  const int32_t count = TakeCount(1);
  // At most MaxLen bytes are copied and the rest are skipped, so the position still lands after
  // the whole field; count 10 with MaxLen 4 copies 4, skips 6 and returns 4.
  const int32_t n = std::clamp(count, 0, std::max(MaxLen, 0));
  Take(Data, n);
  Skip(count - n);
  return n;
}

AnsiString TZelFormatter::ReadAnsiString() {
  AnsiString text(size_t(TakeCount(1)), '\0');
  Take(text.data(), int64_t(text.size()));
  return text;
}

String TZelFormatter::ReadLPWideText(int32_t MaxLen) {
  const int32_t count = TakeCount(2);
  const int32_t n = std::clamp(count, 0, std::max(MaxLen, 0));
  String text(size_t(n), u'\0');
  const uint8_t* p = At();
  for (int32_t i = 0; i < n; ++i) text[size_t(i)] = WideAt(p, i);
  // The full count is skipped even when fewer units were kept, so the next read starts after the
  // field.
  Skip(int64_t(count) * 2);
  return text;
}

// INT32_MAX keeps every unit.
String TZelFormatter::ReadWideString() { return ReadLPWideText(INT32_MAX); }

int32_t TZelFormatter::ReadLPAnsiString(char* Target, int32_t MaxLen) {
  const int32_t n = ReadLPData(Target, MaxLen);
  // Target needs room for n+1 bytes.
  if (Target) Target[n] = 0;
  return n;
}

namespace {
int32_t StoreWide(const String& Text, char16_t* Target) {
  if (Target) {
    std::copy(Text.begin(), Text.end(), Target);
    // Target needs room for Text.size()+1 units.
    Target[Text.size()] = 0;
  }
  return int32_t(Text.size());
}
// The ANSI form of Text in at most MaxLen bytes and a terminator.
int32_t StoreAnsi(const String& Text, char* Target, int32_t MaxLen) {
  const AnsiString ansi = os::StringToAnsi(Text);
  // MaxLen bounds the converted ANSI bytes, not the wide units that were read.
  const int32_t n = std::clamp(int32_t(ansi.size()), 0, std::max(MaxLen, 0));
  if (Target) {
    std::memcpy(Target, ansi.data(), size_t(n));
    Target[n] = 0;
  }
  return n;
}
}  // namespace

int32_t TZelFormatter::ReadLPWideString(char16_t* Target, int32_t MaxLen) {
  return StoreWide(ReadLPWideText(MaxLen), Target);
}

int32_t TZelFormatter::ReadLPWideString(char* Target, int32_t MaxLen) {
  return StoreAnsi(ReadLPWideText(MaxLen), Target, MaxLen);
}

int32_t TZelFormatter::ReadZTWideString(char16_t* Target, int32_t MaxLen) {
  // The whole terminated string is consumed from the stream even when only MaxLen units are
  // stored.
  return StoreWide(GetPWideChar().substr(0, size_t(std::max(MaxLen, 0))), Target);
}

int32_t TZelFormatter::ReadZTWideString(char* Target, int32_t MaxLen) {
  return StoreAnsi(GetPWideChar().substr(0, size_t(std::max(MaxLen, 0))), Target, MaxLen);
}

String TZelFormatter::GetPWideChar() {
  const int64_t length = TerminatedLength(2);
  String text(size_t(length), u'\0');
  const uint8_t* p = At();
  for (int64_t i = 0; i < length; ++i) text[size_t(i)] = WideAt(p, i);
  // Moves past the text and its two-byte terminator; a length of 3 skips 8 bytes.
  Skip((length + 1) * 2);
  return text;
}

AnsiString TZelFormatter::GetPAnsiChar() {
  const int64_t length = TerminatedLength(1);
  AnsiString text(reinterpret_cast<const char*>(At()), size_t(length));
  Skip(length + 1);
  return text;
}

void TZelFormatter::Skip(int64_t Count) {
  if (Count == 0) return;
  // Negative counts move back, but never before the start; moves past the end throw.
  if (Count > Remaining() || FStream->Position() + Count < 0) throw EZelFormatterError();
  FStream->Seek(Count, soCurrent);
}

// ---- TZelClientNamedPipe ----------------------------------------------------------------------------

void RaisePipeError(const char* Text) { throw Exception(os::Utf8ToString(Text)); }

namespace {
// A failed operation of the local pipe carries the system's message for its
// error (or the pipe's own text); it becomes the general exception.
template <class F>
auto PipeCall(F&& Call) {
  try {
    // RaisePipeError always throws, so only the success path returns a value.
    return Call();
  } catch (const os::PipeError& e) {
    RaisePipeError(e.what());
  }
}
}  // namespace

TZelClientNamedPipe::TZelClientNamedPipe(const String& ServerName, const String& PipeName)
    : FServerName(ServerName), FName(PipeName), FPipeName(u"\\\\" + ServerName + u"\\pipe\\" + PipeName) {}

TZelClientNamedPipe::~TZelClientNamedPipe() { Disconnect(); }

bool TZelClientNamedPipe::Connected() const { return FPipe && FPipe->IsOpen(); }

void TZelClientNamedPipe::Connect() {
  // Servers elsewhere are reached by forwarding their pipe to this machine.
  if (FServerName != u".") throw Exception(u"Cannot open pipe \"" + FPipeName + u"\": only the local server \".\"");
  Disconnect();
  FPipe = PipeCall([&] { return os::LocalPipe::Connect(os::StringToUtf8(FName), FReadTimeOut); });
}

void TZelClientNamedPipe::Disconnect() {
  if (FPipe) FPipe->Close();
  FPipe.reset();
}

void TZelClientNamedPipe::SendBuffer(const void* Data, int32_t Size) {
  if (!FPipe) RaisePipeError("The pipe is not connected");
  PipeCall([&] {
    // A negative Size sends nothing, and FReadTimeOut serves as the send timeout too.
    FPipe->Send(Data, size_t(std::max(Size, 0)), FReadTimeOut);
    return 0;
  });
}

int32_t TZelClientNamedPipe::ReceiveBuffer(void* Data, int32_t Size) {
  if (!FPipe) RaisePipeError("The pipe is not connected");
  const int32_t got =
      PipeCall([&] { return FPipe->ReceiveMessage(Data, size_t(std::max(Size, 0)), FReadTimeOut); });
  // The received count is bounded to 0..Size.
  return got < 0 ? 0 : std::min(got, std::max(Size, 0));
}

int32_t TZelClientNamedPipe::TakeMessage() {
  if (!FPipe) RaisePipeError("The pipe is not connected");
  if (!FMessage) FMessage.reset(new uint8_t[size_t(os::kMaxPipeMessage)]);
  // The pipe's count is returned as is, unlike ReceiveBuffer, which bounds it.
  return PipeCall([&] { return FPipe->ReceiveMessage(FMessage.get(), size_t(os::kMaxPipeMessage), FReadTimeOut); });
}


// The two carriers of a remote session's messages.
//
// `TZelFormatter` writes and reads the values of one message in a memory
// stream: little-endian integers, raw and length-prefixed data, ANSI and
// UTF-16 texts, zero-terminated or length-prefixed, with no padding between
// values. Every reader checks that the stream holds what it is about to
// take, so a short or damaged message ends in "Formatter found end of
// stream" and never in a read past the message; a length that claims more
// than the message holds is refused before anything is allocated.
//
// `TZelClientNamedPipe` is the client end of the server's pipe
// "\\SERVER\pipe\NAME": one message sent, one received, the wait bounded by
// `ReadTimeout`. Only the local server "." exists here; the pipe is the
// local pipe NAME (platform/os/OsLocalPipe.h), whose server must run as this
// user.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/foundation/KxUtils.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

namespace os {
class LocalPipe;
}

// A message that holds fewer bytes than its values need.
class EZelFormatterError : public Exception {
 public:
  EZelFormatterError();
};

class TZelFormatter {
 public:
  // The stream stays the caller's.
  explicit TZelFormatter(TKxMemoryStream* Stream) : FStream(Stream) {}

  TKxMemoryStream* Stream() const { return FStream; }
  // The bytes from the position to the end of the message.
  int64_t Remaining() const;

  // ---- writers: each appends one value ----
  void WriteByte(uint8_t Value) { Put(&Value, 1); }
  void WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }
  void WriteWord(uint16_t Value);
  void WriteInt16(int16_t Value) { WriteWord(uint16_t(Value)); }
  void WriteInt32(int32_t Value);
  void WriteInt64(int64_t Value);
  void WriteData(const void* Data, int32_t Size);
  void WriteLPData(const void* Data, int32_t Size);
  void WriteLPAnsiString(std::string_view Text);
  void WriteLPWideString(std::u16string_view Text);
  // Converted from the ANSI code page first.
  void WriteLPWideString(std::string_view Text);
  void WriteLPString(std::string_view Text) { WriteLPAnsiString(Text); }
  void WriteLPString(std::u16string_view Text) { WriteLPWideString(Text); }
  void WriteZTWideString(std::u16string_view Text);
  void WriteZTWideString(std::string_view Text);
  void WritePAnsiChar(std::string_view Text);
  void WritePChar(std::string_view Text) { WritePAnsiChar(Text); }
  void WritePChar(std::u16string_view Text) { WriteZTWideString(Text); }

  // ---- readers: each takes one value from the position ----
  uint8_t ReadByte();
  bool ReadBool() { return ReadByte() != 0; }
  uint16_t ReadWord();
  int16_t ReadInt16() { return int16_t(ReadWord()); }
  int32_t ReadInt32();
  int64_t ReadInt64();
  // Size bytes; a size of 0 or less reads nothing and answers 0.
  int32_t ReadData(void* Data, int32_t Size);
  // The count, then min(count, MaxLen) bytes into Data; the excess is
  // skipped. The number of bytes stored.
  int32_t ReadLPData(void* Data, int32_t MaxLen);
  AnsiString ReadAnsiString();
  String ReadWideString();
  // The count, then at most MaxLen characters and a terminator after them
  // (the target holds MaxLen + 1); the excess is skipped. Characters stored.
  int32_t ReadLPAnsiString(char* Target, int32_t MaxLen);
  int32_t ReadLPWideString(char16_t* Target, int32_t MaxLen);
  // An LP wide string stored converted to ANSI.
  int32_t ReadLPWideString(char* Target, int32_t MaxLen);
  // The ZT wide string at the position: at most MaxLen characters and a
  // terminator into Target, the position past the whole string.
  int32_t ReadZTWideString(char16_t* Target, int32_t MaxLen);
  int32_t ReadZTWideString(char* Target, int32_t MaxLen);
  // The ZT string at the position, moving past its terminator. Copies: a
  // string on the wire may start at any offset.
  String GetPWideChar();
  AnsiString GetPAnsiChar();
  // Moves the position by Count bytes; not past the end of the message.
  void Skip(int64_t Count);

 private:
  void Put(const void* Data, int64_t Size);
  // Copies Size bytes from the position, or raises at the end of the stream.
  void Take(void* Data, int64_t Size);
  // A length prefix: raises for a negative one or one the message cannot hold.
  int32_t TakeCount(int32_t UnitSize);
  // An LP wide string's first MaxLen characters; the rest is skipped.
  String ReadLPWideText(int32_t MaxLen);
  // Characters up to the terminator (of UnitSize bytes) at the position.
  int64_t TerminatedLength(int UnitSize) const;
  const uint8_t* At() const;

  TKxMemoryStream* FStream;
};

// The client end of a server's pipe.
class TZelClientNamedPipe {
 public:
  static constexpr int32_t kDefaultReadTimeout = 30000;

  TZelClientNamedPipe(const String& ServerName, const String& PipeName);
  ~TZelClientNamedPipe();
  TZelClientNamedPipe(const TZelClientNamedPipe&) = delete;
  TZelClientNamedPipe& operator=(const TZelClientNamedPipe&) = delete;

  const String& PipeName() const { return FPipeName; }
  int32_t ReadTimeout() const { return FReadTimeOut; }
  void SetReadTimeout(int32_t Value) { FReadTimeOut = Value; }
  bool Connected() const;

  // Raises for a server other than "." and for a pipe that cannot be opened
  // (none listening, a refused directory, a server of another user). The
  // wait for a busy server is bounded by ReadTimeout.
  void Connect();
  // Closes once; a second call does nothing.
  void Disconnect();
  // One message; connects and sends within ReadTimeout. A message longer
  // than the pipe carries raises the "too long" text.
  void SendBuffer(const void* Data, int32_t Size);
  // One message of at most Size bytes into Data; the rest of a longer one is
  // dropped. The bytes received.
  int32_t ReceiveBuffer(void* Data, int32_t Size);
  // Waits at most ReadTimeout for the next message and takes it into the
  // pipe's own buffer (Message()) in one system call: its whole size (one
  // above os::kMaxPipeMessage was cut to that), -1 when the server closed
  // the pipe. Raises "Timeout while waiting for response".
  int32_t TakeMessage();
  const uint8_t* Message() const { return FMessage.get(); }

 private:
  String FServerName;
  String FName;
  String FPipeName;
  std::unique_ptr<os::LocalPipe> FPipe;
  int32_t FReadTimeOut = kDefaultReadTimeout;
  // Room for the largest message, made on first use; left uninitialised, so
  // only the pages messages reach are ever touched.
  std::unique_ptr<uint8_t[]> FMessage;
};

// Raises a failed pipe operation as the general exception with its text:
// the system's message for the operation's error, or the pipe's own text
// (a time-out, a message too long).
[[noreturn]] void RaisePipeError(const char* Text);

/*
 * Carries a session's calls to a database server over a named pipe, one request and one reply at a
 * time, through a single memory stream that holds first the request and then its reply. A caller
 * runs BeginRequest, writes values through FFormatter, then calls Exchange or
 * ExchangeWithProgress. These send the stream and load the reply into it, positioned after its
 * 4-byte frame, where the caller decodes it before EndReply. FLastRequestNo and FOwedReply tie
 * each reply to its request across exchanges, so a reply that never arrived is drained before the
 * next request goes out. Call and AdminRequest wrap this sequence for the server and
 * administration requests.
 */
#include "engine/client/ZelRemSess.h"

#include <algorithm>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsLocalPipe.h"

using namespace zelclient;

// FStream is declared before FFormatter, so the stream already exists when the formatter receives
// its pointer.
TZelRemoteSession::TZelRemoteSession(const String& Location)
    : FLocation(Location),
      FStream(std::make_unique<TKxMemoryStream>()),
      FFormatter(std::make_unique<TZelFormatter>(FStream.get())) {
  FStream->SetCapacity(kInitialCapacity);
}

TZelRemoteSession::~TZelRemoteSession() = default;

void TZelRemoteSession::SetServerTimeout(int32_t Value) {
  // The value is kept so that Initialize applies it to any pipe created later.
  FServerTimeout = Value;
  if (FConn) FConn->SetReadTimeout(Value);
}

int32_t TZelRemoteSession::PipeReadTimeout() const { return FConn ? FConn->ReadTimeout() : 0; }

// ---- handle forms ---------------------------------------------------------------------------------

int16_t TZelRemoteSession::ClientTableHdl(int16_t Value) const {
  // Error codes (0 or less) pass through unchanged. With FLocalSessHdl 3, server table 5 becomes
  // 3*256+5 = 773.
  return Value <= 0 ? Value : int16_t(FLocalSessHdl * 256 + Value % 256);
}

// With FRemoteSessHdl 2, client handle 773 becomes (2-1)*256 + 773%256 = 261.
int16_t TZelRemoteSession::ServerRltnHdl(int16_t Hdl) const { return int16_t((FRemoteSessHdl - 1) * 256 + Hdl % 256); }

int16_t TZelRemoteSession::ClientRltnHdl(int16_t Value) const {
  // With FLocalSessHdl 3, server relation 261 becomes (3-1)*256 + 5 = 517.
  return Value <= 0 ? Value : int16_t((FLocalSessHdl - 1) * 256 + Value % 256);
}

// ---- connection -----------------------------------------------------------------------------------

int16_t TZelRemoteSession::Initialize(int16_t SessionHdl) {
  FConnectionId = -1;
  FLocalSessHdl = SessionHdl;
  FOwedReply = 0;
  try {
    FConn = std::make_unique<TZelClientNamedPipe>(ExtractServerPart(FLocation), kPipeName);
    FConn->SetReadTimeout(FServerTimeout);
    FConn->Connect();
  } catch (...) {
    if (FConn) FConn->Disconnect();
    return kServerTimeout;
  }
  const String database = ExtractDatabasePart(FLocation);
  // Request 1 carries the database part of the location and the version range the client offers. A
  // result above 0 is the server's session number.
  const int16_t result = int16_t(Call(
      1,
      [&](TZelFormatter& F) {
        F.WriteZTWideString(database);
        F.WriteInt16(kClientVersion);
        F.WriteInt16(kOldestVersion);
      },
      [](TZelFormatter& F) -> int32_t { return F.ReadInt16(); }));
  if (result > 0) {
    FRemoteSessHdl = result;
  } else {
    // A refusal (0 or less) goes back to the caller as the code, and the pipe is dropped.
    FConn->Disconnect();
  }
  return result;
}

void TZelRemoteSession::Uninitialize() {
  if (FConn) FConn->Disconnect();
  // Destroys the pipe, unlike CloseConnection, so the next Initialize starts from a new pipe.
  FConn.reset();
  FRemoteSessHdl = 0;
  FOwedReply = 0;
}

void TZelRemoteSession::CloseConnection() {
  if (FConn) FConn->Disconnect();
  FRemoteSessHdl = 0;
  // Clearing FOwedReply stops a later request from waiting for a reply that the closed pipe can no
  // longer deliver.
  FOwedReply = 0;
}

// ---- the steps of a request -------------------------------------------------------------------------

void TZelRemoteSession::BeginRequest(int16_t Code) {
  // Truncating the stream discards the previous reply. The frame (kind 1, then the code) takes 4
  // bytes, and FLastRequestNo is what replies are matched against.
  FStream->SetPosition(0);
  FStream->SetSize(0);
  FFormatter->WriteInt16(kRequest);
  FFormatter->WriteInt16(Code);
  FLastRequestNo = Code;
  ++FCountRequests;
}

// Moving to the end leaves unread reply values unused. The next BeginRequest empties the stream
// anyway.
void TZelRemoteSession::EndReply() { FStream->Seek(0, soEnd); }

bool TZelRemoteSession::ReceiveRaw(std::string& Bytes, int32_t MaxBytes) {
  Bytes.clear();
  try {
    const int32_t size = FConn && FConn->Connected() ? FConn->TakeMessage() : -1;
    // A message of 0 bytes cannot be told from a closed pipe.
    if (size > 0 && size <= os::kMaxPipeMessage) {
      // Keeps at most MaxBytes, with a negative maximum counting as 0: from a 10-byte message with
      // MaxBytes 4, only 4 bytes are kept.
      Bytes.assign(reinterpret_cast<const char*>(FConn->Message()), size_t(std::min(size, std::max(MaxBytes, 0))));
      return true;
    }
  } catch (...) {
  }
  // A missing, empty, oversized or failed message closes the connection, because later replies
  // could not be matched to their requests.
  CloseConnection();
  return false;
}

bool TZelRemoteSession::SettleOwedReply() {
  try {
    // Frames are read straight from the pipe's message, not through the stream, so the request
    // already written in FStream survives. Kind and code are little-endian Int16 values. Shorter
    // messages, progress messages and other replies are dropped.
    while (FOwedReply != 0) {
      const int32_t size = FConn->TakeMessage();
      if (size < 0) break;
      if (size < 4) continue;
      const uint8_t* head = FConn->Message();
      const int16_t kind = int16_t(head[0] | (head[1] << 8));
      const int16_t code = int16_t(head[2] | (head[3] << 8));
      if (kind == kReply && code == FOwedReply) FOwedReply = 0;
    }
  } catch (...) {
    // Silence within the time-out: the server is no longer in step with us.
  }
  if (FOwedReply == 0) return true;
  CloseConnection();
  return false;
}

int16_t TZelRemoteSession::ReceiveReply(int32_t Expected) {
  // The limit covers the reply plus its 4-byte frame: Expected 6 allows 10 bytes.
  const int32_t limit = Expected < 0 ? os::kMaxPipeMessage : Expected + 4;
  // Until the final reply is in, it is owed.
  FOwedReply = FLastRequestNo;
  int32_t size;
  try {
    // One system call takes the whole reply.
    size = FConn->TakeMessage();
  } catch (...) {
    return kServerTimeout;
  }
  if (size < 0) {
    CloseConnection();
    return kServerTimeout;
  }
  // An empty message keeps the connection open and leaves the reply owed.
  if (size == 0) return kServerTimeout;
  const uint8_t* message = FConn->Message();
  if (size > limit) {
    // Too long to take: only its frame counts, to know whether it was this
    // request's final reply.
    if (int16_t(message[0] | (message[1] << 8)) == kReply && int16_t(message[2] | (message[3] << 8)) == FLastRequestNo)
      FOwedReply = 0;
    return kCommunicationError;
  }
  // The reply replaces the request in the stream. After the frame is read, the position sits at 4,
  // where the caller's reader starts.
  FStream->SetPosition(0);
  FStream->SetSize(0);
  FStream->Write(message, size);
  FStream->SetPosition(0);
  if (size < 4) return kCommunicationError;
  const int16_t kind = FFormatter->ReadInt16();
  const int16_t code = FFormatter->ReadInt16();
  // A reply to another request leaves this one owed, so the next send drains until it arrives.
  if (code != FLastRequestNo) return kCommunicationError;
  if (kind == kReply) {
    FOwedReply = 0;
    return 0;
  }
  // A progress message returns 1 and leaves the final reply owed.
  return kind == kProgress ? int16_t(1) : kCommunicationError;
}

int16_t TZelRemoteSession::SendRequest(int32_t Expected) {
  if (!FConn || !FConn->Connected()) return kServerTimeout;
  // The request waits in the stream while an owed reply is settled.
  if (FOwedReply != 0 && !SettleOwedReply()) return kServerTimeout;
  try {
    FConn->SendBuffer(FStream->Memory(), int32_t(FStream->GetSize()));
  } catch (...) {
    // Only a pipe that has dropped is closed; otherwise the session stays usable.
    if (!FConn->Connected()) CloseConnection();
    return kServerTimeout;
  }
  return ReceiveReply(Expected);
}

int16_t TZelRemoteSession::Exchange(int32_t Expected) {
  const int16_t r = SendRequest(Expected);
  // A progress message to a request that reports none: its final reply is
  // still owed.
  return r == 1 ? kCommunicationError : r;
}

int16_t TZelRemoteSession::ExchangeWithProgress(const std::function<int16_t(int32_t, int32_t, int32_t)>& Callback,
                                                int32_t Param, int32_t Expected) {
  int16_t r = SendRequest(Expected);
  // Each progress message carries done and total as two Int32 values after its frame. Without a
  // Callback they stay unread, and the next ReceiveReply overwrites the stream.
  while (r == 1) {
    if (Callback) {
      int32_t done, total;
      try {
        done = FFormatter->ReadInt32();
        total = FFormatter->ReadInt32();
      } catch (const EZelFormatterError&) {
        return kCommunicationError;
      }
      EndReply();
      Callback(done, total, Param);
    }
    // Messages after the first are accepted at any size up to the pipe's limit, whatever Expected
    // the caller gave.
    r = ReceiveReply(-1);
  }
  return r;
}

int32_t TZelRemoteSession::Call(int16_t Code, const std::function<void(TZelFormatter&)>& Write,
                                const std::function<int32_t(TZelFormatter&)>& Read) {
  BeginRequest(Code);
  if (Write) Write(*FFormatter);
  // A failed exchange returns its code without calling Read.
  const int16_t r = Exchange();
  if (r != 0) return r;
  int32_t result;
  try {
    result = Read(*FFormatter);
  } catch (const EZelFormatterError&) {
    // A short reply raises inside Read and becomes -108, so a partly decoded reply is never
    // answered as a result.
    result = kCommunicationError;
  }
  EndReply();
  return result;
}

// ---- server requests --------------------------------------------------------------------------------

namespace {
int32_t ReadResult16(TZelFormatter& F) { return F.ReadInt16(); }
}  // namespace

int16_t TZelRemoteSession::ZelGetVersion() { return int16_t(Call(2, nullptr, ReadResult16)); }

int16_t TZelRemoteSession::ZelGetErrorMsg(int16_t Code, char16_t* Buffer, int16_t MaxLen) {
  // MaxLen + 1 zeroed units keep the text terminated even when the server fills all MaxLen of
  // them. A negative MaxLen gives a one-unit buffer.
  std::vector<char16_t> text(size_t(MaxLen > 0 ? MaxLen : 0) + 1, u'\0');
  bool decoded = false;
  const int16_t result = int16_t(Call(
      3,
      [&](TZelFormatter& F) {
        F.WriteInt16(Code);
        F.WriteInt16(MaxLen);
      },
      [&](TZelFormatter& F) -> int32_t {
        const int16_t r = F.ReadInt16();
        F.ReadLPWideString(text.data(), MaxLen);
        decoded = true;
        return r;
      }));
  // The caller's Buffer changes only when the whole reply decoded.
  if (decoded) CopyText(String(text.data()), Buffer, MaxLen);
  return result;
}

int16_t TZelRemoteSession::AdminRequest(int16_t Code, const std::function<void()>& Write, const char16_t* FailedText,
                                        const char16_t* InvalidText) {
  BeginRequest(Code);
  if (Write) Write();
  // Raises where Call would answer a code: FailedText for a failed exchange or a reply missing its
  // Int16 result, InvalidText for a negative result. A null InvalidText lets the negative result
  // through to the caller.
  if (Exchange() != 0) throw Exception(FailedText);
  int16_t result;
  try {
    result = FFormatter->ReadInt16();
  } catch (const EZelFormatterError&) {
    throw Exception(FailedText);
  }
  EndReply();
  if (result < 0 && InvalidText) throw Exception(InvalidText);
  return result;
}

namespace {
constexpr const char16_t* kCommunicationErrorText = u"Communication error";
}

String TZelRemoteSession::GetHomeDirectory() {
  String dir;
  const int32_t r = Call(4, nullptr, [&](TZelFormatter& F) -> int32_t {
    dir = F.ReadWideString();
    return 0;
  });
  // Only a Read that returns 0 counts as success. Any exchange code, or -108 for a short reply,
  // raises.
  if (r != 0) throw Exception(kCommunicationErrorText);
  return dir;
}

void TZelRemoteSession::SetHomeDirectory(const String& Dir) {
  AdminRequest(5, [&] { FFormatter->WriteLPWideString(Dir); }, kCommunicationErrorText,
               u"Cannot define home directory - value is invalid.");
}

int16_t TZelRemoteSession::GetLogLevel() {
  return AdminRequest(6, nullptr, kCommunicationErrorText, u"VelmoDB error");
}

void TZelRemoteSession::SetLogLevel(int16_t Level) {
  AdminRequest(7, [&] { FFormatter->WriteInt16(Level); }, u"Cannot define log level.",
               u"Cannot define log level - value is invalid.");
}

int16_t TZelRemoteSession::GetThreadCount() {
  return AdminRequest(8, nullptr, kCommunicationErrorText, u"VelmoDB error");
}

void TZelRemoteSession::SetThreadCount(int16_t Count) {
  AdminRequest(9, [&] { FFormatter->WriteInt16(Count); }, u"Cannot define thread count - communication problem.",
               u"Cannot define thread count - value is invalid.");
}

String TZelRemoteSession::GetDatabaseNames() {
  String names;
  String read;
  // The text goes into read first, so names stays empty unless the whole exchange succeeded.
  if (Call(10, nullptr, [&](TZelFormatter& F) -> int32_t {
        read = F.ReadWideString();
        return 0;
      }) == 0)
    names = read;
  return names;
}

void TZelRemoteSession::SetDatabaseNames(const String& Names) {
  AdminRequest(11, [&] { FFormatter->WriteLPWideString(Names); }, kCommunicationErrorText,
               u"Cannot define database names - value is invalid.");
}

// The database server: remote sessions' requests served on local sessions.
//
// The server listens on the pipe "VelmoDBServer6" and serves each
// connection on a thread of its own, at most ThreadCount at a time (further
// connections wait to be accepted). A connection of another user is closed
// unread. Each request becomes the call-interface function of the same name
// on the connection's own local session, and its reply is written in the
// request's reply layout; a connection that ends, however it ends, deletes
// its session with its cursors and statements.
//
// Every request comes from outside: it is decoded whole before anything is
// done, every count and length is bounded by the message and every size a
// client asks for by a named limit before anything is allocated. A
// malformed request is answered with -108 in its layout and changes
// nothing; a code the server does not carry is answered with -107.
//
// The home directory and the database names are fixed when the server
// starts; the log level (0-4) and the thread count (1-64) can be changed.
// Log lines name requests and sessions, never a password or key.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/OsLocalPipe.h"
#include "platform/os/OsString.h"

class TKxMemoryStream;
class TZelFormatter;
namespace zelwire {
struct TWireValue;
struct TRequestDecl;
}  // namespace zelwire
namespace os {
class LocalPipe;
class LocalPipeListener;
}  // namespace os

struct TZelServerSettings {
  String HomeDirectory;
  // Empty: the default pipe directory.
  std::string PipeDirectory;
  int16_t LogLevel = 1;
  int16_t ThreadCount = 8;
  String DatabaseNames;
  // Where log lines go; standard error when none.
  std::function<void(const std::string&)> LogSink;
};

class TZelServer;

// One client's connection: its session and the decoding of its requests.
class TZelServerConnection {
 public:
  explicit TZelServerConnection(TZelServer& Server) : FServer(Server) {}
  // Deletes the connection's session.
  ~TZelServerConnection();
  TZelServerConnection(const TZelServerConnection&) = delete;
  TZelServerConnection& operator=(const TZelServerConnection&) = delete;

  // Answers one request message: the whole reply goes into Reply.
  void HandleRequest(const uint8_t* Data, int32_t Size, TKxMemoryStream& Reply);
  int16_t SessionHdl() const { return FSession; }
  // Where the progress messages of a long request go while it runs.
  void SetProgressSink(std::function<void(TKxMemoryStream&)> Sink) { FProgressSink = std::move(Sink); }
  // Sends a progress message of the request that runs.
  void SendProgress(int32_t Done, int32_t Total);

 private:
  // The result of a request, -108 when it is malformed; Extra writes the
  // reply's further values for a result that has them.
  int32_t Serve(int16_t Code, TZelFormatter& In, TZelFormatter& Out, bool& Written);
  void DeleteSession();
  // A declared request (ZelRemRequests.h): read whole, run, and answered in
  // its layout; the result.
  int32_t ServeDeclared(const zelwire::TRequestDecl& Decl, TZelFormatter& In, TZelFormatter& Out);
  int32_t Run(int16_t Code, const std::vector<zelwire::TWireValue>& In, std::vector<zelwire::TWireValue>& Reply);
  // The table requests (ZelServerTableRequests.cpp).
  int32_t RunTable(int16_t Code, const std::vector<zelwire::TWireValue>& In, std::vector<zelwire::TWireValue>& Reply);
  // A piece of the blob a cursor reads (3501): its result, then the
  // piece's bytes raw; a refused piece is its result alone.
  int32_t ServeBlobPiece(TZelFormatter& In, TZelFormatter& Out);
  // Handles from the wire, checked to name something of the connection's
  // session (else they raise the code the call answers): the session, a
  // relation in the server's form, one by its number (low byte), a cursor
  // and a statement by their slot (low byte).
  int16_t WireSession(int64_t Value) const;
  int16_t WireRelation(int64_t Value) const;
  int16_t WireRelationNumber(int64_t Value) const;
  int16_t WireCursor(int64_t Value) const;
  int16_t WireStatement(int64_t Value) const;
  // A database path below the home directory, and a table name inside the
  // database: a way out raises -58.
  String HomePath(const String& Path) const;
  const String& TableName(const String& Name) const;

  TZelServer& FServer;
  int16_t FSession = 0;
  std::unique_ptr<TKxMemoryStream> FRequest;
  std::function<void(TKxMemoryStream&)> FProgressSink;
  int16_t FProgressCode = 0;
};

class TZelServer {
 public:
  static constexpr int16_t kMinThreads = 1;
  static constexpr int16_t kMaxThreads = 64;
  static constexpr int16_t kMaxLogLevel = 4;
  // The longest text a client may ask for, in characters.
  static constexpr int32_t kMaxTextRequest = 32767;

  explicit TZelServer(TZelServerSettings Settings);
  ~TZelServer();
  TZelServer(const TZelServer&) = delete;
  TZelServer& operator=(const TZelServer&) = delete;

  // Listens and starts accepting. Raises os::PipeError when the pipe
  // directory is refused or another server listens.
  void Start();
  // Stops accepting, ends every connection (deleting its session) and
  // waits for the threads.
  void Stop();

  const String& HomeDirectory() const { return FSettings.HomeDirectory; }
  const String& DatabaseNames() const { return FSettings.DatabaseNames; }
  int16_t LogLevel() const { return FLogLevel; }
  bool SetLogLevel(int16_t Level);
  int16_t ThreadCount() const { return FThreadCount; }
  bool SetThreadCount(int16_t Count);
  int32_t ConnectionCount() const { return FActive; }

  // Writes Line when Level is at most the log level.
  void Log(int Level, const std::string& Line);
  // Whether lines of Level are written: a line asked for on every request
  // is not even made otherwise.
  bool Logs(int Level) const { return Level <= FLogLevel; }

 private:
  struct Worker {
    std::thread Thread;
    std::atomic<bool> Done {false};
  };
  void AcceptLoop();
  void Serve(std::unique_ptr<os::LocalPipe> Pipe, Worker* Self);
  // Sends one reply, waiting for a client that does not read at most the
  // reply time-out; false when the server stops meanwhile.
  bool SendReply(os::LocalPipe& Pipe, TKxMemoryStream& Reply);
  void ReapWorkers(bool All);

  TZelServerSettings FSettings;
  std::atomic<int16_t> FLogLevel;
  std::atomic<int16_t> FThreadCount;
  std::atomic<int32_t> FActive {0};
  std::atomic<bool> FStopping {false};
  std::unique_ptr<os::LocalPipeListener> FListener;
  std::thread FAcceptor;
  std::mutex FWorkersLock;
  std::list<std::unique_ptr<Worker>> FWorkers;
  std::mutex FLogLock;
};

namespace zelserver {
// The largest token buffer, table-name list or record a client may ask
// for: what fits one reply.
inline constexpr int32_t kMaxReplyBytes = os::kMaxPipeMessage - 64;
// The largest blob a client may write, and the largest piece of one it may
// read in one request.
inline constexpr int32_t kMaxBlobSize = 64 << 20;
inline constexpr int32_t kMaxBlobPiece = 65536;

// A value from the wire the call cannot take (a handle that names nothing
// of the connection's session, a name that leads out): the call's code.
struct Refused {
  int16_t Code;
};

// A count or length from the wire within 0..Max.
inline int32_t Limit(int64_t Value, int32_t Max) { return int32_t(Value < 0 ? 0 : Value > Max ? Max : Value); }

// A text the call writes into a buffer of MaxLen characters.
template <class Fn>
String TextOf(int32_t MaxLen, Fn&& Call, int32_t& Result) {
  std::vector<char16_t> buffer(size_t(MaxLen) + 1, u'\0');
  Result = Call(buffer.data(), MaxLen);
  return String(buffer.data());
}

// The reply layout of a request code, one letter per value after the frame:
// the result first ('h' Int16, 'i' Int32, '-' none), then 'w' Int16 or
// Word, 'i' Int32, 'q' Int64, 'b' Byte, 'z' ZT wide string, 'l' LP wide
// string, 'a' LP ANSI string, 'd' LP data. A code not listed answers 'h'.
const char* ReplyLayout(int16_t Code);
// A reply of Code in its layout with Result and empty further values.
void WriteEmptyReply(TZelFormatter& Out, int16_t Code, int32_t Result);
}  // namespace zelserver

/*
 * Runs the pipe server. An acceptor thread takes connections from a local pipe listener, at most
 * the thread count at a time, and gives each one a worker thread. The worker receives request
 * messages, has a TZelServerConnection decode and answer each one, and sends that reply before it
 * reads the next message. A connection holds at most one local session, created by request 1 and
 * deleted by request 1003 or when the connection object is destroyed. Server requests are answered
 * in this file; 3501 and declared requests go to the connection's other handlers, and a failed
 * request is answered in its layout with empty values. Stop sets a flag that every wait checks
 * once per kPollMs, then joins the acceptor and the workers.
 */
#include "engine/client/ZelServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelRemSess.h"
#include "engine/foundation/KxUtils.h"
#include "platform/os/OsLocalPipe.h"

using namespace zelclient;

namespace {

// How often a waiting thread looks whether the server stops.
constexpr int kPollMs = 100;
// How long a reply may wait for a client that does not read.
constexpr int kSendTimeoutMs = 30000;

// The requests this server carries.
enum : int16_t {
  kCreateSession = 1,
  kGetVersion = 2,
  kGetErrorMsg = 3,
  kGetHomeDirectory = 4,
  kSetHomeDirectory = 5,
  kGetLogLevel = 6,
  kSetLogLevel = 7,
  kGetThreadCount = 8,
  kSetThreadCount = 9,
  kGetDatabaseNames = 10,
  kSetDatabaseNames = 11,
  // Only 1003 and 3501 from the session range are served in this switch; every other code goes to
  // the declared requests or is refused.
  kSessDelete = 1003,
  kBlobPiece = 3501,
};

// A request whose values do not fill its message exactly.
struct Malformed {};

// Each case calls this after reading its last value and before it acts, so a request with bytes
// left over changes nothing and is answered with kCommunicationError.
void ExpectEnd(TZelFormatter& In) {
  if (In.Remaining() != 0) throw Malformed{};
}

}  // namespace

// ---- TZelServerConnection -------------------------------------------------------------------------

TZelServerConnection::~TZelServerConnection() { DeleteSession(); }

void TZelServerConnection::DeleteSession() {
  // A handle of zero or below means the connection has no session; zeroing it afterwards makes a
  // second call, as from the destructor, do nothing.
  if (FSession <= 0) return;
  ZelSessDelete(FSession);
  FServer.Log(2, "session " + std::to_string(FSession) + " deleted");
  FSession = 0;
}

void TZelServerConnection::HandleRequest(const uint8_t* Data, int32_t Size, TKxMemoryStream& Reply) {
  // One request stream for the connection's life: no allocation per request.
  if (!FRequest) FRequest = std::make_unique<TKxMemoryStream>();
  TKxMemoryStream& request = *FRequest;
  // The stream is emptied and refilled with this message, then rewound so the formatter reads from
  // its first byte.
  request.SetPosition(0);
  request.SetSize(0);
  if (Size > 0) request.Write(Data, Size);
  request.SetPosition(0);
  TZelFormatter in(&request);
  Reply.SetPosition(0);
  Reply.SetSize(0);
  TZelFormatter out(&Reply);

  int16_t kind = 0;
  int16_t code = 0;
  // A message shorter than four bytes cannot hold the kind and code; both then stay 0, and the
  // request is refused below.
  if (Size >= 4) {
    kind = in.ReadInt16();
    code = in.ReadInt16();
  }
  // The frame echoes the request's code in every case, so even a refused reply names the request
  // it answers.
  out.WriteInt16(TZelRemoteSession::kReply);
  out.WriteInt16(code);
  if (FServer.Logs(4)) FServer.Log(4, "request " + std::to_string(code) + " on session " + std::to_string(FSession));
  if (Size < 4 || kind != TZelRemoteSession::kRequest) {
    zelserver::WriteEmptyReply(out, code, kCommunicationError);
    return;
  }
  // The reply's size right after the frame; a failed request is cut back to this point.
  const int64_t frameEnd = Reply.GetSize();
  bool written = false;
  int32_t result;
  try {
    result = Serve(code, in, out, written);
  } catch (const Malformed&) {
    result = kCommunicationError;
    written = false;
  } catch (const EZelFormatterError&) {
    result = kCommunicationError;
    written = false;
  } catch (...) {
    result = kEngineError;
    written = false;
  }
  if (!written) {
    // Whatever a failed request began to write goes: the reply is its
    // layout with empty values.
    Reply.SetSize(frameEnd);
    Reply.SetPosition(frameEnd);
    zelserver::WriteEmptyReply(out, code, result);
  }
}

int32_t TZelServerConnection::Serve(int16_t Code, TZelFormatter& In, TZelFormatter& Out, bool& Written) {
  switch (Code) {
    case kCreateSession: {
      const String database = In.GetPWideChar();
      const int16_t version = In.ReadInt16();
      const int16_t oldest = In.ReadInt16();
      ExpectEnd(In);
      (void)database;  // the session opens its database with a request of its own
      // A second create is refused until 1003 deletes the connection's session.
      if (FSession > 0) return kCannotCreateSession;
      if (version != TZelRemoteSession::kClientVersion || oldest != TZelRemoteSession::kOldestVersion)
        return kVersionMismatch;
      // A positive handle is the new session; a negative one is returned as the request's result
      // and is not stored.
      const int16_t handle = ZelCreateSession(u"");
      if (handle > 0) {
        FSession = handle;
        FServer.Log(2, "session " + std::to_string(handle) + " created");
      }
      return handle;
    }
    case kGetVersion:
      ExpectEnd(In);
      return ZelGetVersion();
    case kGetErrorMsg: {
      const int16_t code = In.ReadInt16();
      const int16_t maxLen = In.ReadInt16();
      ExpectEnd(In);
      // A negative maxLen becomes 0: for example, -5 gives a one-character buffer and an empty
      // text.
      const int32_t limit = std::clamp<int32_t>(maxLen, 0, TZelServer::kMaxTextRequest);
      // One element more than the limit, all zero, so the text is terminated even when the call
      // fills limit characters.
      std::vector<char16_t> text(size_t(limit) + 1, u'\0');
      const int16_t result = ZelGetErrorMsg(code, text.data(), int16_t(limit));
      Out.WriteInt16(result);
      Out.WriteLPWideString(std::u16string_view(text.data()));
      Written = true;
      return result;
    }
    case kGetHomeDirectory:
      ExpectEnd(In);
      Out.WriteLPWideString(FServer.HomeDirectory());
      Written = true;
      return 0;
    case kSetHomeDirectory:
    case kSetDatabaseNames:
      // The string is read only so that ExpectEnd can check that the message ends after it.
      In.ReadWideString();
      ExpectEnd(In);
      // Fixed when the server starts.
      return kNotSupportedByServer;
    case kGetLogLevel:
      ExpectEnd(In);
      return FServer.LogLevel();
    case kSetLogLevel: {
      const int16_t level = In.ReadInt16();
      ExpectEnd(In);
      return FServer.SetLogLevel(level) ? 0 : kUnspecifiedError;
    }
    case kGetThreadCount:
      ExpectEnd(In);
      return FServer.ThreadCount();
    case kSetThreadCount: {
      const int16_t count = In.ReadInt16();
      ExpectEnd(In);
      return FServer.SetThreadCount(count) ? 0 : kUnspecifiedError;
    }
    case kGetDatabaseNames:
      ExpectEnd(In);
      Out.WriteLPWideString(FServer.DatabaseNames());
      Written = true;
      return 0;
    case kSessDelete: {
      const int16_t session = In.ReadInt16();
      ExpectEnd(In);
      // Only the connection's own session is reachable from it.
      if (FSession <= 0 || session != FSession) return kInvalidSessionHandle;
      const int16_t result = ZelSessDelete(FSession);
      FServer.Log(2, "session " + std::to_string(FSession) + " deleted");
      FSession = 0;
      return result;
    }
    case kBlobPiece:
      // Written is set before the call; if the call throws, HandleRequest resets it and replaces
      // the partial reply.
      Written = true;
      return ServeBlobPiece(In, Out);
    default:
      if (const zelwire::TRequestDecl* decl = zelwire::FindRequest(Code)) {
        Written = true;
        return ServeDeclared(*decl, In, Out);
      }
      return kNotSupportedByServer;
  }
}

// ---- TZelServer ---------------------------------------------------------------------------------------

TZelServer::TZelServer(TZelServerSettings Settings)
    : FSettings(std::move(Settings)), FLogLevel(FSettings.LogLevel), FThreadCount(FSettings.ThreadCount) {
  // Out-of-range settings fall back to defaults: a log level of 5 becomes 1, and a thread count of
  // 0 or 65 becomes 8.
  if (FLogLevel < 0 || FLogLevel > kMaxLogLevel) FLogLevel = 1;
  if (FThreadCount < kMinThreads || FThreadCount > kMaxThreads) FThreadCount = 8;
}

TZelServer::~TZelServer() { Stop(); }

bool TZelServer::SetLogLevel(int16_t Level) {
  if (Level < 0 || Level > kMaxLogLevel) return false;
  FLogLevel = Level;
  return true;
}

bool TZelServer::SetThreadCount(int16_t Count) {
  if (Count < kMinThreads || Count > kMaxThreads) return false;
  FThreadCount = Count;
  return true;
}

void TZelServer::Log(int Level, const std::string& Line) {
  if (!Logs(Level)) return;
  // Workers log concurrently; the lock keeps their lines and sink calls from interleaving.
  std::lock_guard<std::mutex> guard(FLogLock);
  if (FSettings.LogSink) {
    FSettings.LogSink(Line);
  } else {
    std::fprintf(stderr, "zelserver: %s\n", Line.c_str());
    std::fflush(stderr);
  }
}

void TZelServer::Start() {
  if (!FSettings.PipeDirectory.empty()) os::SetLocalPipeDirectory(FSettings.PipeDirectory);
  FListener = std::make_unique<os::LocalPipeListener>(os::StringToUtf8(TZelRemoteSession::kPipeName));
  // Cleared before the acceptor starts, so a server stopped earlier can start again without its
  // loop ending at once.
  FStopping = false;
  FAcceptor = std::thread([this] { AcceptLoop(); });
  Log(1, "listening on " + FListener->Path());
}

void TZelServer::Stop() {
  // The flag ends the accept loop and each worker's loop within one poll. The acceptor is joined
  // first so no worker is added while the workers are joined, and the listener goes only after
  // that.
  FStopping = true;
  if (FAcceptor.joinable()) FAcceptor.join();
  ReapWorkers(true);
  FListener.reset();
}

void TZelServer::ReapWorkers(bool All) {
  std::lock_guard<std::mutex> guard(FWorkersLock);
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if (All || (*it)->Done) {
      // A std::thread that is still joinable when destroyed ends the program, so each thread is
      // joined before it is erased.
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = FWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

void TZelServer::AcceptLoop() {
  while (!FStopping) {
    ReapWorkers(false);
    // At the limit no accept is tried; the loop sleeps kPollMs / 10, that is 10 ms, and reaps
    // finished workers again.
    if (FActive >= FThreadCount) {
      // Further clients wait in the listening queue until a thread is free.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs / 10));
      continue;
    }
    // Accept waits up to kPollMs; a null pipe means nothing arrived, and the loop checks the stop
    // flag again.
    std::unique_ptr<os::LocalPipe> pipe = FListener->Accept(kPollMs);
    if (!pipe) continue;
    // Counted before the thread starts; the worker decrements it when its connection ends.
    ++FActive;
    Log(2, "connection accepted");
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    // The lock covers both the push and the thread's assignment, so ReapWorkers never meets the
    // worker without its thread.
    std::lock_guard<std::mutex> guard(FWorkersLock);
    FWorkers.push_back(std::move(worker));
    self->Thread = std::thread([this, self, p = std::move(pipe)]() mutable { Serve(std::move(p), self); });
  }
}

bool TZelServer::SendReply(os::LocalPipe& Pipe, TKxMemoryStream& Reply) {
  // A client that reads no replies fills the pipe; the wait for it looks
  // now and then whether the server stops, so a stop never waits it out.
  // A timed-out send sends nothing, so trying again repeats nothing.
  for (int waited = 0;; waited += kPollMs) {
    try {
      Pipe.Send(Reply.Memory(), size_t(Reply.GetSize()), kPollMs);
      return true;
    } catch (const os::PipeTimeout&) {
      if (FStopping) return false;
      // With kPollMs at 100 and kSendTimeoutMs at 30000, the timeout is rethrown on the try where
      // waited reaches 29900, after 300 tries.
      if (waited + kPollMs >= kSendTimeoutMs) throw;
    }
  }
}

void TZelServer::Serve(std::unique_ptr<os::LocalPipe> Pipe, Worker* Self) {
  {
    // The inner scope destroys the connection, and with it the session, before the close is logged
    // and the thread is counted free.
    TZelServerConnection connection(*this);
    // Progress messages go out on the same pipe while the request runs; the result of each send is
    // ignored.
    connection.SetProgressSink([&](TKxMemoryStream& Message) { SendReply(*Pipe, Message); });
    TKxMemoryStream reply;
    // Room for the largest request, so one system call takes each whole;
    // left uninitialised, only the pages requests reach are touched.
    const std::unique_ptr<uint8_t[]> message(new uint8_t[size_t(os::kMaxPipeMessage)]);
    try {
      while (!FStopping) {
        int32_t size;
        try {
          size = Pipe->ReceiveMessage(message.get(), size_t(os::kMaxPipeMessage), kPollMs);
        } catch (const os::PipeTimeout&) {
          continue;
        }
        if (size < 0) break;
        // A size above the buffer means the message did not fit and only its first bytes were
        // kept; the code is read from bytes 2 and 3 as a little-endian Int16.
        if (size > os::kMaxPipeMessage) {
          // Cut to its frame, which is all it is answered by.
          const int16_t code = int16_t(message[2] | (message[3] << 8));
          reply.SetPosition(0);
          reply.SetSize(0);
          TZelFormatter out(&reply);
          out.WriteInt16(TZelRemoteSession::kReply);
          out.WriteInt16(code);
          zelserver::WriteEmptyReply(out, code, kCommunicationError);
        } else {
          connection.HandleRequest(message.get(), size, reply);
        }
        if (!SendReply(*Pipe, reply)) break;
      }
    } catch (const std::exception& e) {
      // Pipe errors and a send that timed out end up here; the session is still deleted as the
      // scope closes.
      Log(1, std::string("connection ended: ") + e.what());
    }
  }
  Log(2, "connection closed");
  --FActive;
  Self->Done = true;
}

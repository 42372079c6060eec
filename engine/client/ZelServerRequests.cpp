// The server's side of the session, relation and statement requests: each
// declared request (ZelRemRequests.h) is read whole in its form, its
// handles are checked to belong to the connection's session, and it
// becomes the call-interface call on that session. The reply carries every
// value of its layout, also with a negative result.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelServer.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsLocalPipe.h"

using namespace zelclient;
using namespace zelwire;
using namespace zelserver;

namespace {


// The connection whose request runs on this thread: the progress callback
// of the engine carries no context of its own.
thread_local TZelServerConnection* tlProgressConnection = nullptr;


// A list of texts each ended by a zero, as the relation-column calls write
// them: the whole buffer up to its last zero that follows a text.
template <class Fn>
String ZeroListOf(int32_t MaxLen, Fn&& Call, int32_t& Result) {
  // One character more than MaxLen, all zero, so the last text stays terminated even when the call
  // fills MaxLen characters.
  std::vector<char16_t> buffer(size_t(MaxLen) + 1, u'\0');
  Result = Call(buffer.data(), MaxLen);
  // Only the first MaxLen characters are scanned. Trailing zeros are stripped, then one is kept to
  // end the last text: with MaxLen 10 and "ab", zero, "cd", zero written, n falls to 5 and the
  // string keeps six characters, both zeros included. With MaxLen 0 the string is empty.
  size_t n = size_t(MaxLen);
  while (n > 0 && buffer[n - 1] == 0) --n;
  return String(buffer.data(), n < size_t(MaxLen) ? n + 1 : n);
}

// A token buffer's string: its length as written, when it fits the buffer.
std::string TokensOf(const std::vector<char>& Buffer) {
  // The buffer begins with the token string's length as a native Int32, and the bytes follow;
  // Tokenized makes the buffer at least four bytes long, so the length can always be read.
  int32_t length = 0;
  std::memcpy(&length, Buffer.data(), 4);
  // A negative length, or one that runs past the buffer's end, gives an empty string instead of a
  // read beyond the buffer.
  if (length < 0 || size_t(length) > Buffer.size() - 4) return std::string();
  return std::string(Buffer.data() + 4, size_t(length));
}

// Reads five consecutive values from At: file name, level, language, encryption method and
// capacity. The integers are narrowed to the record's field types by cast.
TZelTableInfo TableInfoOf(const TWireValues& In, size_t At) {
  TZelTableInfo info;
  SetFieldText(info.FileName, In[At].Text);
  info.Level = int16_t(In[At + 1].Int);
  SetFieldText(info.Language, In[At + 2].Text);
  info.EncryptionMethod = uint8_t(In[At + 3].Int);
  info.Capacity = int32_t(In[At + 4].Int);
  return info;
}

// A table's definitions as creating and restructuring carry them, from
// the request's value At (the table information) on.
struct WireDefinitions {
  TZelTableInfo Info;
  String Key;
  std::vector<TZelFieldSpec> Fields;
  std::vector<TZelKeySpec> Keys;
  std::vector<TZelCheckSpec> Checks;
  std::vector<TZelIntegrityRuleSpec> Rules;

  // The ten values from At on are taken in order: five for the table information, then the key at
  // At+5 and the lists of fields, keys, checks and integrity rules at At+6 to At+9.
  WireDefinitions(const TWireValues& In, size_t At)
      : Info(TableInfoOf(In, At)),
        Key(In[At + 5].Text),
        Fields(FieldsOf(In[At + 6])),
        Keys(KeysOf(In[At + 7])),
        Checks(ChecksOf(In[At + 8])),
        Rules(RulesOf(In[At + 9])) {}
  // Call(info, key, field count, fields, ..., rule count, rules).
  template <class Fn>
  int16_t Pass(Fn&& Call) const {
    // Each vector's size is passed as an Int32 count beside its data, so an empty list goes as a
    // count of 0.
    return Call(&Info, Key.c_str(), int32_t(Fields.size()), Fields.data(), int32_t(Keys.size()), Keys.data(),
                int32_t(Checks.size()), Checks.data(), int32_t(Rules.size()), Rules.data());
  }
};

// A token string the call writes into a buffer of the size asked for
// (bounded), as the reply's value.
template <class Fn>
int32_t Tokenized(const TWireValue& Size, Fn&& Call, TWireValues& Reply) {
  // The size asked for is bounded to 0..kMaxReplyBytes, so a request for 100 million bytes
  // allocates only kMaxReplyBytes.
  const int32_t size = Limit(Size.Int, kMaxReplyBytes);
  // The buffer is never less than four bytes, so TokensOf can read the length prefix even when the
  // client asks for less; the call is still told the bounded size.
  std::vector<char> buffer(size_t(std::max(size, 4)), 0);
  const int32_t r = Call(buffer.data(), size);
  // Only a non-negative result's buffer is decoded; a failed call replies with empty data.
  Reply = {TWireValue::Data(r >= 0 ? TokensOf(buffer) : std::string())};
  return r;
}

// The parent's and the child's columns of a link, each within the
// maximum asked for (bounded).
template <class Fn>
int32_t LinkTexts(const TWireValue& ParentMax, const TWireValue& ChildMax, Fn&& Call, TWireValues& Reply) {
  // Both maxima are bounded to kMaxTextRequest, which fits the Int16 the call takes. Each buffer
  // is one longer and zero-filled, so both texts end in a zero.
  const int32_t pm = Limit(ParentMax.Int, TZelServer::kMaxTextRequest);
  const int32_t cm = Limit(ChildMax.Int, TZelServer::kMaxTextRequest);
  std::vector<char16_t> parent(size_t(pm) + 1, u'\0'), child(size_t(cm) + 1, u'\0');
  const int32_t r = Call(parent.data(), child.data(), int16_t(pm), int16_t(cm));
  Reply = {String(parent.data()), String(child.data())};
  return r;
}

int16_t ReportProgress(int32_t Done, int32_t Total) {
  // The engine calls this on the thread that runs the request. Run sets the thread's connection
  // only for 2023 and 2024; at any other time this sends nothing.
  if (tlProgressConnection) tlProgressConnection->SendProgress(Done, Total);
  // The protocol carries no stop back.
  return 0;
}

}  // namespace

// ---- handles and names from the wire ------------------------------------------------------------

int16_t TZelServerConnection::WireSession(int64_t Value) const {
  // The value must equal the session handle exactly as an Int64, so a larger value whose low bits
  // match is still refused.
  if (FSession <= 0 || Value != FSession) throw Refused{kInvalidSessionHandle};
  return FSession;
}

int16_t TZelServerConnection::WireRelation(int64_t Value) const {
  // A relation handle in the server's form has the session minus one in its high byte and a
  // non-zero number in its low byte. For session 3 the valid values are 513 to 767, and 512 is
  // refused.
  if (FSession <= 0 || Value <= 0 || Value > 32767 || Value / 256 != FSession - 1 || Value % 256 == 0)
    throw Refused{kInvalidRelationHandle};
  return int16_t(Value);
}

int16_t TZelServerConnection::WireRelationNumber(int64_t Value) const {
  // The relation's number in the session is its low byte, whatever form
  // the client sent it in.
  if (FSession <= 0 || Value <= 0 || Value > 32767 || Value % 256 == 0) throw Refused{kInvalidRelationHandle};
  // The handle is rebuilt on the connection's own session: for session 3, both 5 and 1029 become
  // 517. Only the form is checked here, not that the relation is open.
  return int16_t((FSession - 1) * 256 + Value % 256);
}

int16_t TZelServerConnection::WireCursor(int64_t Value) const {
  // Values outside 1..32767 give slot 0, which is refused; otherwise the slot is the low byte, so
  // 260 gives 4.
  const int16_t slot = Value > 0 && Value <= 32767 ? int16_t(Value % 256) : int16_t(0);
  CursorTable* cursors = Cursors();
  // The slot must belong to this connection's session in the cursor table, so another connection's
  // cursor is refused with kInvalidTableHandle.
  if (FSession <= 0 || slot == 0 || !cursors || cursors->SessionHdlOf(slot) != FSession)
    throw Refused{kInvalidTableHandle};
  return slot;
}

int16_t TZelServerConnection::WireStatement(int64_t Value) const {
  // Same rule as WireCursor, checked against the statement list and refused with
  // kInvalidStatementHandle.
  const int16_t slot = Value > 0 && Value <= 32767 ? int16_t(Value % 256) : int16_t(0);
  StatementList* statements = Statements();
  if (FSession <= 0 || slot == 0 || !statements || statements->SessionHdlOf(slot) != FSession)
    throw Refused{kInvalidStatementHandle};
  return slot;
}

String TZelServerConnection::HomePath(const String& Path) const {
  // A path below the home directory: relative, with no parent step.
  if (Path.empty() || path::IsSeparator(Path.front())) throw Refused{kDatabaseNotFound};
  // Each segment between separators is compared with "..". Because start runs up to one past the
  // end, the last segment is checked too: "a/../b" is refused, while "a/b.." passes, since its
  // segment is "b..".
  size_t start = 0;
  while (start <= Path.size()) {
    size_t end = start;
    while (end < Path.size() && !path::IsSeparator(Path[end])) ++end;
    if (Path.compare(start, end - start, u"..") == 0) throw Refused{kDatabaseNotFound};
    start = end + 1;
  }
  const String& home = FServer.HomeDirectory();
  // An empty home directory leaves the path relative as given; otherwise the path is joined under
  // the home directory with "/".
  return home.empty() ? Path : home + u"/" + Path;
}

const String& TZelServerConnection::TableName(const String& Name) const {
  // A table of the open database: a name, never a path. The name is used
  // up to a zero a length-prefixed text may hold, so it is checked so.
  const std::u16string_view used(Name.c_str());
  // Separators are looked for in the whole text, even past an embedded zero. ".." is compared with
  // the part up to the first zero, which is what callers pass on through c_str: "..", zero, "x" is
  // refused.
  if (std::any_of(Name.begin(), Name.end(), path::IsSeparator) || used == u"..") throw Refused{kDatabaseNotFound};
  return Name;
}

void TZelServerConnection::SendProgress(int32_t Done, int32_t Total) {
  if (!FProgressSink) return;
  TKxMemoryStream message;
  TZelFormatter out(&message);
  // A progress message has its own frame kind, the running request's code stored by Run, then the
  // done and total counts as Int32.
  out.WriteInt16(TZelRemoteSession::kProgress);
  out.WriteInt16(FProgressCode);
  out.WriteInt32(Done);
  out.WriteInt32(Total);
  FProgressSink(message);
}

// ---- the requests ---------------------------------------------------------------------------------------

int32_t TZelServerConnection::ServeDeclared(const TRequestDecl& Decl, TZelFormatter& In, TZelFormatter& Out) {
  // The values are read in the request's declared form. Bytes left after them throw
  // EZelFormatterError, which HandleRequest answers with kCommunicationError before anything has
  // run.
  const TWireValues in = ReadValues(In, Decl.Request);
  if (In.Remaining() != 0) throw EZelFormatterError();
  TWireValues reply;
  int32_t result;
  try {
    // A request declared without a caller is answered with kNotSupportedByServer, still in its
    // layout.
    result = Decl.NoCaller ? kNotSupportedByServer : Run(Decl.Code, in, reply);
  } catch (const Refused& R) {
    // A refused handle or name gives its own code as the result, and any reply values set so far
    // are dropped.
    result = R.Code;
    reply.clear();
  }
  // The layout whole: values the call did not give go empty.
  const char* form = ReplyLayout(Decl.Code);
  TWireValues values;
  // The result comes first, then the call's values. Resizing to the layout's length drops extra
  // values and fills missing ones with empty values: for layout "hl" and a refused call, the reply
  // is the result and an empty string.
  values.reserve(std::strlen(form));
  values.emplace_back(result);
  values.insert(values.end(), std::make_move_iterator(reply.begin()), std::make_move_iterator(reply.end()));
  values.resize(std::strlen(form));
  WriteValues(Out, form, values);
  return result;
}

int32_t TZelServerConnection::Run(int16_t Code, const TWireValues& In, TWireValues& Reply) {
  // These read In by position and narrow the integers; the number of values comes from the
  // declared form that ReadValues read.
  auto text = [&](size_t I) -> const char16_t* { return In[I].Text.c_str(); };
  auto i16 = [&](size_t I) { return int16_t(In[I].Int); };
  auto i32 = [&](size_t I) { return int32_t(In[I].Int); };
  int32_t r = 0;
  switch (Code) {
    // ---- session ----
    case 1000:
      // The database path goes through HomePath, so it is refused with kDatabaseNotFound unless it
      // lies below the home directory.
      return ZelSessCreateDatabase(WireSession(In[0].Int), i16(1), HomePath(In[2].Text).c_str(), In[3].Int != 0, i16(4),
                                   text(5));
    case 1001:
      // The request carries no cache size: the session gets the engine's
      // default share of the page cache. With none, every page a request
      // touched would be read from the file again.
      return ZelSessOpenDb(WireSession(In[0].Int), HomePath(In[1].Text).c_str(), text(2), text(3),
                           TZelCatalog::kDefaultCacheSize, i16(4));
    case 1002:
      return ZelSessCloseDb(WireSession(In[0].Int));
    case 1004:
      return ZelSessIsSingleFile(WireSession(In[0].Int));
    case 1006: {
      const int16_t s = WireSession(In[0].Int);
      // Bounded to half of kMaxReplyBytes because each UTF-16 character takes two bytes, so the
      // list fits in one reply.
      const int32_t max = Limit(In[1].Int, kMaxReplyBytes / 2);
      std::vector<char16_t> buffer(size_t(max) + 1, u'\0');
      r = ZelSessGetTableNames(s, buffer.data(), max);
      Reply = {String(buffer.data())};
      return r;
    }
    case 1009: {
      const int16_t s = WireSession(In[0].Int);
      int16_t code = 0;
      // The call also writes an error code, which is the reply's first value before the message
      // text.
      const String message = TextOf(
          Limit(In[1].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelSessGetLastError(s, code, B, int16_t(M)); }, r);
      Reply = {code, message};
      return r;
    }
    case 1010: {
      const int16_t s = WireSession(In[0].Int);
      Reply = {TextOf(
          Limit(In[1].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelSessGetLastErrorPos(s, B, int16_t(M)); }, r)};
      return r;
    }
    case 1011:
      return ZelSessOpenTable(WireSession(In[0].Int), TableName(In[1].Text).c_str(), text(2), i16(3),
                              uint8_t(In[4].Int), uint8_t(In[5].Int));
    case 1012:
      return ZelSessRenameTable(WireSession(In[0].Int), TableName(In[1].Text).c_str(), TableName(In[2].Text).c_str(),
                                text(3));
    case 1013:
      return ZelSessSetSystemSettings(WireSession(In[0].Int), i32(1), i32(2));
    case 1015:
      return ZelSessBeginTransaction(WireSession(In[0].Int));
    case 1016:
      return ZelSessCancelTransaction(WireSession(In[0].Int));
    case 1017:
      return ZelSessEndTransaction(WireSession(In[0].Int));
    case 1018:
      return ZelSessAddTable(WireSession(In[0].Int), TableName(In[1].Text).c_str());
    case 1020:
      return ZelSessCloseUnneededTables(WireSession(In[0].Int));
    case 1021:
      return ZelSessDeleteTable(WireSession(In[0].Int), TableName(In[1].Text).c_str(), text(2));
    case 1022:
      return ZelSessExistsTable(WireSession(In[0].Int), TableName(In[1].Text).c_str());
    case 1023: {
      const int16_t s = WireSession(In[0].Int);
      // The relation comes as a number, and WireRelationNumber rebuilds it on this session.
      return ZelSessCheckTable(s, WireRelationNumber(In[1].Int), nullptr);
    }
    case 1024:
      return ZelSessCompressDatabase(WireSession(In[0].Int));
    case 1025:
      return ZelSessDeleteDatabase(WireSession(In[0].Int), HomePath(In[1].Text).c_str(), text(2));
    case 1026: {
      TZelDatabaseInfo info{};
      r = ZelSessGetDbInfo(WireSession(In[0].Int), &info, sizeof info);
      // The whole record goes back as data, in its image form.
      Reply = {TWireValue::Data(RecordImage(info))};
      return r;
    }
    case 1028:
      return ZelSessRemoveTable(WireSession(In[0].Int), TableName(In[1].Text).c_str());
    case 1030: {
      const int16_t s = WireSession(In[0].Int);
      std::vector<int16_t> tables;
      // Every cursor handle in the list is checked before the call; one foreign cursor refuses the
      // whole request.
      for (const TWireValues& item : In[1].Items) tables.push_back(WireCursor(item[0].Int));
      return Tokenized(
          In[4],
          [&](void* B, int32_t Size) {
            return ZelSessTokenizeSelection(s, tables.data(), int32_t(tables.size()), i16(2), B, text(3), Size);
          },
          Reply);
    }
    case 1031: {
      const int16_t s = WireSession(In[0].Int);
      // Called only to refuse a name that looks like a path; the same value is the file name in
      // the table information built next.
      TableName(In[1].Text);
      return WireDefinitions(In, 1).Pass([&](auto... Args) { return ZelSessCreateTable(s, Args...); });
    }
    case 1039: {
      const int16_t s = WireSession(In[0].Int);
      TZelNetParams params{};
      SetFieldText(params.NetDirs, In[1].Text);
      SetFieldText(params.PrivateDir, In[2].Text);
      params.StationNo = uint32_t(In[3].Int);
      SetFieldText(params.StationName, In[4].Text);
      SetFieldText(params.ReadOnlyDirs, In[5].Text);
      params.ServerTimeout = i32(6);
      // The server's directories are its own: a client names none of them.
      params.NetDirs[0] = 0;
      params.PrivateDir[0] = 0;
      params.ReadOnlyDirs[0] = 0;
      return ZelSessSetNetParams(s, &params, sizeof params);
    }
    case 1040:
      return ZelSessFindRltnHdl(WireSession(In[0].Int), TableName(In[1].Text).c_str());
    case 1041:
      return ZelSessSetSettings(WireSession(In[0].Int), In[1].Int != 0, In[2].Int != 0, In[3].Int != 0, i32(4));
    case 1042:
      return ZelSessCreateStatement(WireSession(In[0].Int));
    case 1050: {
      const int16_t s = WireSession(In[0].Int);
      const std::string& bytes = In[3].Bytes;
      // The count must match the data exactly, at two bytes per handle: a count of 3 needs six
      // bytes, or the message is malformed.
      if (In[2].Int < 0 || uint64_t(In[2].Int) * 2 != bytes.size()) throw EZelFormatterError();
      std::vector<int16_t> tables;
      for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        tables.push_back(WireCursor(int16_t(uint8_t(bytes[k]) | (uint8_t(bytes[k + 1]) << 8))));
      return Tokenized(
          In[5],
          [&](void* B, int32_t Size) {
            return ZelSessTokenize(s, i16(1), tables.data(), int32_t(tables.size()), B, text(4), Size);
          },
          Reply);
    }
    case 1055: {
      TZelNetParams params{};
      r = ZelSessGetDefaultNetParams(WireSession(In[0].Int), &params, sizeof params);
      // The values go back in the order that 1039 reads them, with the station number narrowed to
      // Int32.
      Reply = {FieldText(params.NetDirs),     FieldText(params.PrivateDir),   int32_t(params.StationNo),
               FieldText(params.StationName), FieldText(params.ReadOnlyDirs), params.ServerTimeout};
      return r;
    }
    case 1057:
      return ZelSessBackupDatabase(WireSession(In[0].Int), i16(1), HomePath(In[2].Text).c_str());

    // ---- relation ----
    case 2000: {
      const int16_t h = WireRelationNumber(In[0].Int);
      Reply = {TextOf(
          Limit(In[1].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelRltnGetName(h, B, int16_t(M), In[2].Int != 0); }, r)};
      return r;
    }
    case 2001: {
      const int16_t h = WireRelationNumber(In[0].Int);
      return LinkTexts(
          In[1], In[2], [&](char16_t* P, char16_t* C, int16_t Pm, int16_t Cm) {
            return ZelRltnGetParentRltn(h, P, C, Pm, Cm);
          },
          Reply);
    }
    case 2004: {
      const int16_t h = WireRelation(In[0].Int);
      // Called only for its check; In[1] is also the file name in the definitions built from value
      // 1.
      TableName(In[1].Text);
      return WireDefinitions(In, 1).Pass([&](auto... Args) { return ZelRltnRestructure(h, Args..., nullptr); });
    }
    case 2005:
      return ZelRltnGetCheckCount(WireRelation(In[0].Int));
    case 2006: {
      TZelCheckSpec spec;
      r = ZelRltnGetCheckSpec(WireRelation(In[0].Int), i16(1), &spec, sizeof spec);
      Reply = {TWireValue::Data(RecordImage(spec))};
      return r;
    }
    case 2007:
      return ZelRltnGetFullTextIndexCount(WireRelation(In[0].Int));
    case 2008: {
      TZelFullTextIndexDesc desc;
      r = ZelRltnGetFulltextIndexSpec(WireRelation(In[0].Int), i16(1), &desc, sizeof desc);
      Reply = {FieldText(desc.Name), FieldText(desc.FieldNames), FieldText(desc.Separators),
               FieldText(desc.DictionaryTable)};
      return r;
    }
    case 2009:
    case 2010: {
      const int16_t h = WireRelation(In[0].Int);
      const int32_t max = Limit(In[1].Int, TZelServer::kMaxTextRequest);
      // 2009 takes the names up to the first zero; 2010 keeps the zero-separated list through
      // ZeroListOf.
      Reply = {Code == 2009
                   ? TextOf(
                         max, [&](char16_t* B, int32_t M) { return ZelRltnGetIndexNames(h, B, int16_t(M)); }, r)
                   : ZeroListOf(
                         max,
                         [&](char16_t* B, int32_t M) { return ZelRltnFullTextIndexGetIndexNames(h, B, int16_t(M)); },
                         r)};
      return r;
    }
    case 2011: {
      const int16_t h = WireRelation(In[0].Int);
      Reply = {TextOf(
          Limit(In[2].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) {
            return ZelRltnGetIndexDesc(h, text(1), B, int16_t(M), In[3].Int != 0, i16(4));
          },
          r)};
      return r;
    }
    case 2012:
      return ZelRltnCreateIndex(WireRelation(In[0].Int), text(1), text(2), In[3].Int != 0, 0, nullptr);
    case 2013:
      return ZelRltnDeleteIndex(WireRelation(In[0].Int), text(1));
    case 2015: {
      TZelTableInfo info;
      r = ZelRltnGetTableInfo(WireRelationNumber(In[0].Int), &info, sizeof info);
      // The same order in which TableInfoOf reads the values.
      Reply = {FieldText(info.FileName), info.Level, FieldText(info.Language), info.EncryptionMethod, info.Capacity};
      return r;
    }
    case 2016:
      return ZelRltnDeleteFulltextIndex(WireRelation(In[0].Int), text(1));
    case 2017:
      return ZelRltnGetIntegrityRuleCount(WireRelation(In[0].Int));
    case 2018: {
      TZelIntegrityRuleSpec spec;
      r = ZelRltnGetIntegrityRuleSpec(WireRelation(In[0].Int), i16(1), &spec, sizeof spec);
      Reply = RuleValues(spec);
      return r;
    }
    case 2019: {
      const int16_t h = WireRelation(In[0].Int);
      // Both handles must be relations of this session in the server's form.
      const int16_t primary = WireRelation(In[1].Int);
      return LinkTexts(
          In[2], In[3], [&](char16_t* P, char16_t* C, int16_t Pm, int16_t Cm) {
            return ZelRltnGetMasterLink(h, primary, P, C, Pm, Cm);
          },
          Reply);
    }
    case 2020:
      // An empty name is passed as a null pointer.
      return ZelRltnRefreshIndex(WireRelationNumber(In[0].Int), In[1].Text.empty() ? nullptr : text(1), nullptr);
    case 2022: {
      TZelFullTextDefinition d;
      SetFieldText(d.IndexTable, In[1].Text);
      SetFieldText(d.Relation, In[2].Text);
      SetFieldText(d.FieldList, In[3].Text);
      SetFieldText(d.ExtendedCharSet, In[4].Text);
      SetFieldText(d.ContraIndex, In[5].Text);
      d.ContraIndexIsAnsi = In[6].Int != 0;
      SetFieldText(d.MaskField, In[7].Text);
      d.MaxReference = i32(8);
      d.WorkStep = i32(9);
      d.UseExistingIndexTable = In[10].Int != 0;
      d.IncludeNewWords = In[11].Int != 0;
      d.ScanHtml = In[12].Int != 0;
      d.ScanRTF = In[13].Int != 0;
      d.MinimalMode = In[14].Int != 0;
      d.RecordsRead = i32(15);
      d.SizeOfIndexTable = i32(16);
      d.SizeOfRelTable = i32(17);
      r = ZelRltnCreateFullTextIndex(WireRelation(In[0].Int), &d, sizeof d, nullptr);
      // The definition record goes back whole after the call, as its image.
      Reply = {TWireValue::Data(RecordImage(d))};
      return r;
    }
    case 2023:
    case 2024: {
      const int16_t h = WireRelation(In[0].Int);
      // The code and the connection are set before the call so ReportProgress can frame each
      // message; the thread's connection is cleared after the call returns.
      FProgressCode = Code;
      tlProgressConnection = this;
      r = Code == 2023 ? ZelRltnCreateFullTextIndex2(h, text(1), text(2), text(3), text(4), ReportProgress, 0)
                       : ZelRltnRefreshFullTextIndex(h, text(1), ReportProgress, 0);
      tlProgressConnection = nullptr;
      return r;
    }
    case 2025:
      return ZelRltnRecordCount(WireRelation(In[0].Int));
    case 2026: {
      const int16_t h = WireRelation(In[0].Int);
      const int16_t second = WireRelationNumber(In[1].Int);
      // The reply's text is zero-terminated: it carries the first name only.
      Reply = {TextOf(
          Limit(In[2].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelRltnFullTextIndexGetRelationNames(h, second, B, int16_t(M)); }, r)};
      return r;
    }
    case 2028:
      return ZelRltnClose(WireRelation(In[0].Int));
    case 2030: {
      const int16_t h = WireRelationNumber(In[0].Int);
      Reply = {TextOf(
          Limit(In[2].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelRltnGetRelationTableName(h, text(1), B, int16_t(M)); }, r)};
      return r;
    }
    case 2033:
      return ZelRltnActivateEditLocks(WireRelation(In[0].Int), In[1].Int != 0);

    // ---- statement ----
    case 4000: {
      int32_t row = 0, col = 0;
      r = ZelStmtGetErrorPos(WireStatement(In[0].Int), row, col);
      // Row and column, as the call writes them, are the reply's values after the result.
      Reply = {row, col};
      return r;
    }
    case 4003:
      return ZelStmtUnprepare(WireStatement(In[0].Int));
    case 4004:
      return ZelStmtSetSqlText(WireStatement(In[0].Int), text(1));
    case 4005:
      return ZelStmtAddParam(WireStatement(In[0].Int), text(1), i16(2), i16(3));
    case 4006: {
      const int16_t h = WireStatement(In[0].Int);
      // The text as it came; a size past it only tells where a caller's
      // buffer ended.
      const String& value = In[2].Text;
      // A negative size sends a null value with length -1.
      if (i32(3) < 0) return ZelStmtSetParam(h, text(1), nullptr, -1);
      // The length is the smaller of the text's size and the size asked for: for "abc", size 10
      // gives 3 and size 2 gives 2.
      return ZelStmtSetParam(h, text(1), value.c_str(), int32_t(std::min<size_t>(value.size(), size_t(i32(3)))));
    }
    case 4007:
      return ZelStmtPrepare(WireStatement(In[0].Int), i16(1));
    case 4008:
      return ZelStmtExecute(WireStatement(In[0].Int));
    case 4009:
      return ZelStmtCreateResultTableHdl(WireStatement(In[0].Int));
    case 4010:
      return ZelStmtDelete(WireStatement(In[0].Int));
    case 4011:
      return ZelStmtClearParams(WireStatement(In[0].Int));
    default:
      // Every other declared code goes to the table requests.
      return RunTable(Code, In, Reply);
  }
}

// The server's side of the table requests: each becomes the call-interface
// call on a cursor of the connection's session. Record images, key
// buffers, blob pieces, mark lists and texts from the wire are bounded by
// their message and then meet the call's own checks; blob transfers run
// through the cursor's own steps, which keep their state between messages.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceImportExport.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelNPipeComm.h"
#include "engine/client/ZelRemRequests.h"
#include "engine/client/ZelServer.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/files/ZelLockFile.h"

using namespace zelclient;
using namespace zelwire;
using namespace zelserver;

namespace {

// A record-sized buffer from the wire: as many bytes as both the size it
// names and the bytes it brought allow.
int32_t BoundedSize(int64_t Named, size_t Brought) {
  return int32_t(std::clamp<int64_t>(Named, 0, int64_t(Brought)));
}

// A nil text for an empty one, where the call tells the two apart.
const char16_t* OrNil(const String& Text) { return Text.empty() ? nullptr : Text.c_str(); }

// A call's refusal of an argument, told as the call's engine error.
int16_t RefuseValue(TZelCursor& C, const char16_t* Name) {
  C.Session()->Services()->SetLastError(zel::err::kInvalidParameterValue, {String(Name)});
  return kEngineError;
}

// The end of a blob transfer, the last request of a call the client makes
// in several: it runs inside that call, so the reason a piece failed with
// stays the session's last error for the client to read next.
template <class Fn>
int16_t EndOfTransfer(int16_t SessHdl, Fn&& Step) {
  const SessionRef ref = ClassifySession(SessHdl);
  TZelServices* services = ref.Kind == kLocal ? ServicesOf(ref.Local) : nullptr;
  if (services) services->BeginCall(/*KeepLastError=*/true);
  const int16_t r = Step();
  if (services) services->EndCall();
  return r;
}

}  // namespace

int32_t TZelServerConnection::RunTable(int16_t Code, const TWireValues& In, TWireValues& Reply) {
  auto text = [&](size_t I) -> const char16_t* { return In[I].Text.c_str(); };
  auto i16 = [&](size_t I) { return int16_t(In[I].Int); };
  auto i32 = [&](size_t I) { return int32_t(In[I].Int); };
  auto flag = [&](size_t I) { return In[I].Int != 0; };
  if (Code == 3000) return ZelTableCreate(WireRelation(In[0].Int), text(1));
  const int16_t t = WireCursor(In[0].Int);
  int32_t r = 0;
  switch (Code) {
    case 3001: return ZelTableDelete(t);
    case 3002: return ZelTableAppend(t);
    case 3003: return ZelTableAppendConfirm(t);
    case 3004: return ZelTableAppendCancel(t);
    case 3005: return ZelTableDeleteRecord(t);
    case 3006: return ZelTableEdit(t);
    case 3007: return ZelTableEditConfirm(t);
    case 3008: return ZelTableEditCancel(t);
    case 3009: {
      int16_t kind = 0;
      r = ZelTableFindLinkedRecordId(t, i16(1), text(2), kind);
      Reply = {kind};
      return r;
    }
    case 3010:
      // The caller's maximum stays with the client.
      Reply = {TextOf(
          TZelServer::kMaxTextRequest, [&](char16_t* B, int32_t M) { return ZelTableGetAccess(t, B, int16_t(M)); }, r)};
      return r;
    case 3014: return ZelTableGetNumFields(t);
    case 3015: return ZelTableGetRowCount(t);
    case 3019: return ZelTableFirst(t);
    case 3020: return ZelTableLast(t);
    case 3021: return ZelTableMoveBy(t, i32(1));
    case 3022: return ZelTableGetRecNo(t);
    case 3024: return ZelTableSetRecNo(t, i32(1));
    case 3025: {
      TZelFieldSpec spec;
      r = ZelTableGetFieldSpec(t, i16(1), &spec, int32_t(sizeof spec));
      Reply = {spec.No,          WireText(spec.Name), spec.Options, WireText(spec.RangeOrFormula),
               WireText(spec.SelectOrLink), spec.FldType, spec.Param, spec.InternalPosition,
               spec.InternalSize};
      return r;
    }
    case 3028: return ZelTableAppendLinked(t, WireCursor(In[1].Int));
    case 3031: return ZelTableClearRange(t);
    case 3033: return ZelTableCompareBookmarks(t, text(1), i32(2), i32(3));
    case 3035: {
      // One size for both keys, as far as both brought bytes.
      const std::string& lower = In[2].Bytes;
      const std::string& upper = In[3].Bytes;
      const int32_t size = BoundedSize(In[1].Int, std::min(lower.size(), upper.size()));
      return ZelTableSetRange(t, lower.data(), upper.data(), size, i16(5), i16(4));
    }
    case 3037: return ZelTableSetWordFilter(t, text(1), text(2), i16(3));
    case 3040: return ZelTableLock(t, i16(1), flag(2));
    case 3042: return ZelTableGotoMark(t, i32(1), flag(2));
    case 3043: {
      // The target is a table of the database, like any other name.
      const String& target = TableName(In[1].Text);
      const std::string& bytes = In[3].Bytes;
      if (In[2].Int < 0 || uint64_t(In[2].Int) * 2 != bytes.size()) throw EZelFormatterError();
      std::vector<int16_t> map(bytes.size() / 2);
      if (!map.empty()) std::memcpy(map.data(), bytes.data(), bytes.size());
      return ZelTableExportToZel(t, target.c_str(), map.empty() ? nullptr : map.data(), int32_t(map.size()),
                                 OrNil(In[4].Text), nullptr);
    }
    case 3049: return ZelTableDeleteMarkedRecs(t, nullptr, flag(1));
    case 3052: return ZelTableGetRltnHdl(t);
    case 3054: return ZelTableGetAutoNo(t);
    case 3055: return ZelTableCheckReplacement(t, text(1));
    case 3056: return ZelTableReplace(t, OrNil(In[1].Text), text(2), nullptr, flag(3));
    case 3059: {
      const std::string& key = In[3].Bytes;
      bool exact = flag(5);
      r = ZelTableLocateRec2(t, text(1), key.data(), BoundedSize(In[2].Int, key.size()), i16(4), exact);
      Reply = {exact};
      return r;
    }
    case 3060: {
      TZelTableUsage usage;
      r = ZelTableGetUsage(t, &usage);
      std::string image = r >= 0 ? UsageImage(usage) : std::string();
      Reply = {int32_t(image.size()), TWireValue::Data(std::move(image))};
      return r;
    }
    case 3062: return ZelTableUnlock(t, i16(1));
    case 3063: return ZelTableUnmark(t);
    case 3064:
      Reply = {TextOf(
          Limit(In[1].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelTableGetRltnName(t, B, int16_t(M), flag(2)); }, r)};
      return r;
    case 3065: return ZelTableIsMarked(t, i32(1));
    case 3066: return ZelTableGetFieldNo(t, text(1));
    case 3067: {
      // No bytes: the cursor's own record.
      const std::string& record = In[2].Bytes;
      return ZelTableCreateRelTable(t, record.empty() ? nullptr : record.data(),
                                    BoundedSize(In[1].Int, record.size()), text(3));
    }
    case 3070: return ZelTableChangeRelEntry(t, i32(1), i32(2), i32(3));
    case 3072: {
      TZelFullTextSearch search{};
      CopyImage(In[1].Bytes, search);
      return ZelTableMarkFullText(t, &search, flag(2), nullptr);
    }
    case 3073: {
      const int16_t parent = In[1].Int == 0 ? int16_t(0) : WireCursor(In[1].Int);
      return ZelTableLink(t, parent, i32(2), text(3), text(4));
    }
    case 3074: return ZelTableSetNextRecordId(t, i16(1), i32(2));
    case 3075: return ZelTableAppendDuplicate(t);
    case 3085: return ZelTableGetRecordSize(t);
    case 3086: {
      const int32_t size = Limit(In[1].Int, kMaxReplyBytes);
      std::vector<char> record(size_t(std::max(size, 1)), 0);
      r = ZelTableGetRecord(t, record.data(), size);
      const int32_t used = r >= 0 ? std::clamp<int32_t>(ZelTableGetRecordSize(t), 0, size) : 0;
      Reply = {TWireValue::Data(std::string(record.data(), size_t(used)))};
      return r;
    }
    case 3088: {
      const std::string& record = In[2].Bytes;
      return ZelTableSetRecord(t, record.data(), BoundedSize(In[1].Int, record.size()));
    }
    case 3089: return ZelTableEmpty(t);
    case 3090: return ZelTableGetEnumValue(t, i16(1), text(2));
    case 3093: return ZelTableCanModify(t);
    case 3094: return ZelTableGetDataType(t, i16(1));
    case 3096: return ZelTableSetAutoNo(t, i32(1));
    case 3098: return ZelTableIsSequenced(t);
    case 3100: return ZelTableActivateFilter(t, flag(1));
    case 3108: return ZelTableSetIndex(t, text(1), flag(2));
    case 3109: return ZelTableSetSQLFilter(t, text(1), i16(2), flag(3));
    case 3110: return ZelTableGetSequenceNo(t);
    case 3111: return ZelTableSetSequenceNo(t, i32(1));
    case 3115: return ZelTableGetRltnVersion(t);
    case 3116:
      Reply = {TextOf(
          Limit(In[3].Int, TZelServer::kMaxTextRequest),
          [&](char16_t* B, int32_t M) { return ZelTableGetLinkInfo1(t, i16(1), i32(2), B, int16_t(M)); }, r)};
      return r;
    case 3117: return ZelTableRefresh(t, flag(1));
    case 3118: return ZelTableLocateRec3(t, text(1), i16(2));
    case 3119: return ZelTableSetSortOrder(t, OrNil(In[1].Text));
    // ---- blobs: the cursor keeps the transfer between the messages ----
    case 3500: {
      int16_t type = 0;
      r = ZelTableInitGetBlob(t, i16(1), i32(2), type);
      Reply = {uint16_t(type)};
      return r;
    }
    case 3502:
      return EndOfTransfer(SessionHdl(), [&] {
        return OnCursor(t, [](TZelCursor& C) -> int16_t {
          C.DoneGetBlob();
          return 0;
        });
      });
    case 3503: {
      const int32_t size = i32(2);
      return OnCursor(t, [&](TZelCursor& C) -> int16_t {
        if (size > kMaxBlobSize) return RefuseValue(C, u"Size");
        return C.InitSetBlob(i16(1), size);
      });
    }
    case 3504: {
      const std::string& piece = In[2].Bytes;
      return OnCursor(t, [&](TZelCursor& C) { return C.SetBlobChunk(i32(1), int32_t(piece.size()), piece.data()); });
    }
    case 3505:
      return EndOfTransfer(SessionHdl(), [&] {
        return OnCursor(t, [](TZelCursor& C) -> int16_t {
          C.DoneSetBlob();
          return 0;
        });
      });
    default:
      return kNotSupportedByServer;
  }
}

int32_t TZelServerConnection::ServeBlobPiece(TZelFormatter& In, TZelFormatter& Out) {
  const int16_t table = In.ReadInt16();
  const int32_t start = In.ReadInt32();
  const int32_t size = In.ReadInt32();
  if (In.Remaining() != 0) throw EZelFormatterError();
  std::vector<char> piece;
  int16_t r;
  try {
    const int16_t t = WireCursor(table);
    r = OnCursor(t, [&](TZelCursor& C) -> int16_t {
      if (size < 0 || size > kMaxBlobPiece) return RefuseValue(C, u"Size");
      piece.resize(size_t(size));
      return C.GetBlobPiece(start, size, piece.data());
    });
  } catch (const Refused& R) {
    r = R.Code;
  }
  Out.WriteInt16(r);
  // A refused piece carries no bytes.
  if (r >= 0) Out.WriteData(piece.data(), int32_t(piece.size()));
  return r;
}

// The table calls of a cursor's record set: filters, ranges, marks and
// order. Each lets the cursor in the handle's slot do the work
// (ZelCursorFilters.cpp); a condition or search that fails answers -44 with
// the engine's reason as the session's last error.
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelTableDispatch.h"

using namespace zelclient;

// The name is copied into Buffer within MaxLen by CopyText, and the local path answers 0 whatever
// the name's length; the remote path hands the same buffer and length to the session's server
// call.
int16_t ZelTableGetAccess(int16_t TableHdl, char16_t* Buffer, int16_t MaxLen) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    CopyText(C.GetAccessName(), Buffer, MaxLen);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableGetAccess(TableHdl, Buffer, MaxLen); });
}

// The cursor's own answer comes back unchanged; ZelStmtCreateResultTableHdl calls this with
// Reverse false and deletes its new cursor when the answer is negative.
int16_t ZelTableSetIndex(int16_t TableHdl, const char16_t* IndexName, bool Reverse) {
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.SetIndex(TextArg(IndexName), Reverse); },
      [&](TZelRemoteSession& R) { return R.ZelTableSetIndex(TableHdl, TextArg(IndexName), Reverse); });
}

int16_t ZelTableSetSortOrder(int16_t TableHdl, const char16_t* SortOrder) {
  return OnTable(TableHdl, [&](TZelCursor& C) {
    const String order = TextArg(SortOrder);
    // A null argument hands the cursor no order at all, while an empty text hands it a pointer to
    // an empty order, so the two stay distinct; order lives only for this call.
    return C.SetSortOrder(SortOrder ? &order : nullptr);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableSetSortOrder(TableHdl, TextArg(SortOrder)); });
}

int16_t ZelTableSetSQLFilter(int16_t TableHdl, const char16_t* FilterText, int16_t Mode, bool User) {
  return OnTable(
      TableHdl,
      [&](TZelCursor& C) -> int16_t {
        const String text = TextArg(FilterText);
        // An empty text hands the cursor no filter text; the text is always read as tesVelmoSQL,
        // and the local path answers 0 once the cursor has taken it.
        C.SetUserSqlFilter(text.empty() ? nullptr : &text, tesVelmoSQL, User, Mode);
        return 0;
      },
      [&](TZelRemoteSession& R) { return R.ZelTableSetSQLFilter(TableHdl, TextArg(FilterText), Mode, User); },
      kInvalidSearchCondition);
}

int16_t ZelTableActivateFilter(int16_t TableHdl, bool Active) {
  return OnTable(
      TableHdl,
      [&](TZelCursor& C) -> int16_t {
        // Activating answers what the cursor answers, which may be negative; deactivating always
        // answers 0.
        if (Active) return C.ActivateFilter();
        C.DeactivateFilter();
        return 0;
      },
      [&](TZelRemoteSession& R) { return R.ZelTableActivateFilter(TableHdl, Active); },
      kInvalidSearchCondition);
}

namespace {

// A word filter goes into the prepared filter while none is in force.
template <class RemoteFn>
int16_t WordFilter(int16_t TableHdl, const String& Text, int16_t Mode, RemoteFn&& Remote) {
  return OnTable(
      TableHdl,
      [&](TZelCursor& C) -> int16_t {
        // Text and Mode come from both the word filter call and the full-text mark call, so the
        // two share this one local path and the same choice of the prepared filter.
        C.SetWordFilter(Text, Mode, C.ActiveFilterKind() == tfkNone);
        return 0;
      },
      Remote, kInvalidSearchCondition);
}

}  // namespace

int16_t ZelTableSetWordFilter(int16_t TableHdl, const char16_t* FullTextIndexName, const char16_t* Text, int16_t Mode) {
  // FullTextIndexName reaches only the remote session; the local word filter does not use it.
  return WordFilter(TableHdl, TextArg(Text), Mode, [&](TZelRemoteSession& R) {
    return R.ZelTableSetWordFilter(TableHdl, TextArg(FullTextIndexName), TextArg(Text), Mode);
  });
}

int32_t ZelTableMarkFullText(int16_t TableHdl, const TZelFullTextSearch* Search, bool AndMarks,
                             zel::ProgressCallback) {
  // A null search answers kBufferTooSmall on either path, yet still goes through OnTable rather
  // than returning at once.
  if (!Search) return OnTable(TableHdl, [](TZelCursor&) -> int16_t { return kBufferTooSmall; },
                              [](TZelRemoteSession&) -> int16_t { return kBufferTooSmall; });
  // Locally the expression becomes a word filter of mode 1, and neither AndMarks nor the progress
  // callback is used; the remote answer is narrowed to int16_t as WordFilter returns, then widened
  // back to this call's int32_t.
  return WordFilter(TableHdl, FieldText(Search->Expression), 1, [&](TZelRemoteSession& R) {
    return int16_t(R.ZelTableMarkFullText(TableHdl, Search, AndMarks));
  });
}

int16_t ZelTableSetRange(int16_t TableHdl, const void* LowerRecord, const void* UpperRecord, int32_t BufferSize,
                         int16_t LowerFields, int16_t UpperFields) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // Keys are built from whole record images: a shorter one would be read
    // past its end.
    if (!LowerRecord || !UpperRecord || BufferSize < C.GetRecordSize()) return kBufferTooSmall;
    // The field counts pass to the cursor as they stand; the remote path sends BufferSize on
    // without the size check above.
    return C.SetUserRange(LowerRecord, UpperRecord, LowerFields, UpperFields);
  },
      [&](TZelRemoteSession& R) { return R.ZelTableSetRange(TableHdl, LowerRecord, UpperRecord, BufferSize, LowerFields, UpperFields); });
}

int16_t ZelTableClearRange(int16_t TableHdl) {
  return OnTable(TableHdl, [](TZelCursor& C) -> int16_t {
    C.ClearUserRange();
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableClearRange(TableHdl); });
}

int16_t ZelTableCompareBookmarks(int16_t TableHdl, const char16_t* IndexName, int32_t First, int32_t Second) {
  // The two bookmarks are compared under the named index, and the cursor's answer is returned
  // unchanged.
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.CompareBookmarks(TextArg(IndexName), First, Second); },
      [&](TZelRemoteSession& R) { return R.ZelTableCompareBookmarks(TableHdl, TextArg(IndexName), First, Second); });
}

int16_t ZelTableAddMark(int16_t TableHdl, int32_t RecordNo) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    // RecordNo is not checked here; adding or removing a mark answers 0 locally whatever the
    // cursor does with it.
    C.AddMark(RecordNo);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableAddMark(TableHdl, RecordNo); });
}

int16_t ZelTableRemoveMark(int16_t TableHdl, int32_t RecordNo) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t {
    C.RemoveMark(RecordNo);
    return 0;
  },
      [&](TZelRemoteSession& R) { return R.ZelTableRemoveMark(TableHdl, RecordNo); });
}

int16_t ZelTableIsMarked(int16_t TableHdl, int32_t RecordNo) {
  return OnTable(TableHdl, [&](TZelCursor& C) -> int16_t { return C.IsMarked(RecordNo) ? 1 : 0; },
      [&](TZelRemoteSession& R) { return R.ZelTableIsMarked(TableHdl, RecordNo); });
}

int16_t ZelTableUnmark(int16_t TableHdl) {
  return OnTable(TableHdl, [](TZelCursor& C) { return C.Unmark(); },
      [&](TZelRemoteSession& R) { return R.ZelTableUnmark(TableHdl); });
}

int32_t ZelTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart) {
  // Delta and Restart pass to the cursor unchanged, and OnTable<int32_t> keeps its answer as
  // int32_t.
  return OnTable<int32_t>(TableHdl, [&](TZelCursor& C) { return C.GotoMark(Delta, Restart); },
      [&](TZelRemoteSession& R) { return R.ZelTableGotoMark(TableHdl, Delta, Restart); });
}

int16_t ZelTableDeleteMarkedRecs(int16_t TableHdl, zel::ProgressCallback Progress, bool Transaction) {
  // Only the local path gets the progress callback; the remote call carries Transaction alone.
  return OnTable(TableHdl, [&](TZelCursor& C) { return C.DeleteMarkedRecords(Progress, Transaction); },
      [&](TZelRemoteSession& R) { return R.ZelTableDeleteMarkedRecs(TableHdl, Transaction); });
}

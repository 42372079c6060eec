/*
 * Implements the procedural language's cursor and database classes and the objects behind them.
 * The database class's constructor numbers one member per catalog relation from 101, and
 * BuildDatabaseObject walks the catalog in the same index order. The n-th cursor it adds (counting
 * from 0) therefore answers member 101 + n, but only while both walks see the same relations.
 * Cursor objects route member calls to their accessor: column ids read or write fields, and the
 * Begin and Next ids move it.
 */
#include "engine/language/procedural/VrcDatabaseClasses.h"

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zel;

namespace {
// An accessor's failure: its code as an engine error.
void Check(int16_t Result) {
  // Accessors report failures as negative codes, so negating one gives the engine error: -19
  // becomes error 19. Zero and positive results pass.
  if (Result < 0) throw EZelEngine(int16_t(-Result), {});
}
}  // namespace

// ---- classes -----------------------------------------------------------------------------------

TVrcCursorClass::TVrcCursorClass(const String& AEnglishName, bool AIsDefault, const TVrcClass* ABaseClass,
                                 const String& AGermanName)
    : TVrcClass(AEnglishName, AIsDefault, ABaseClass, AGermanName) {}

TVrcCursorClass::TVrcCursorClass() : TVrcCursorClass(u"Cursor", false, nullptr, u"Kursor") {
  // Offered for completion in both languages, as the class names are.
  auto begin = std::make_unique<TVrcBuiltInProcedure>(kBegin, u"Begin", nullptr, TVrcProcedureAttributes{}, u"");
  // Next is typed boolean so a loop can test it; Begin declares no result, yet ExecuteProcedure
  // still leaves an integer 0 for it.
  auto next = std::make_unique<TVrcBuiltInProcedure>(kNext, u"Next", TZelDataType::GetVelmoPLDataType(ctBoolean),
                                                     TVrcProcedureAttributes{}, u"");
  begin->SetLanguages({tlnEnglish, tlnGerman});
  next->SetLanguages({tlnEnglish, tlnGerman});
  AddProcedure(std::move(begin));
  AddProcedure(std::move(next));
}

std::unique_ptr<TVrcObject> TVrcCursorClass::CreateObject() const {
  return std::make_unique<TVrcCursorObject>(this, nullptr);
}

TVrcDatabaseClass::TVrcDatabaseClass(TZelCatalog* ACatalog, const TVrcClass* CursorClass)
    : TVrcClass(u"Database", false, nullptr, u"Datenbank"), FCatalog(ACatalog) {
  // Ids rise only for relations that exist, so gaps in the relation indexes leave no gaps in ids.
  // Relations at indexes 1 and 3 get 101 and 102. A null catalog gives no members.
  uint16_t id = 101;
  for (TZelRltnIdx r = 1; ACatalog && r <= ACatalog->MaxRltnIdx(); ++r)
    if (const TZelRelation* relation = ACatalog->GetRelation(r))
      AddProcedure(std::make_unique<TVrcProcedure>(id++, relation->StdName(), CursorClass,
                                                   TVrcProcedureAttributes{}, u""));
}

std::unique_ptr<TVrcObject> TVrcDatabaseClass::CreateObject() const {
  return std::make_unique<TVrcDatabaseObject>(this);
}

// ---- cursor objects ----------------------------------------------------------------------------

TVrcCursorObject::TVrcCursorObject(const TVrcClass* AClass, TZelAccessor* AAccessor)
    : TVrcObject(AClass), FAccessor(AAccessor) {}

TZelAccessor* TVrcCursorObject::Accessor(uint16_t) const {
  if (!FAccessor) throw EZelEngine(err::kInvalidObjectReference, {});
  return FAccessor;
}

void TVrcCursorObject::ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) {
  const uint16_t id = Procedure->Id();
  TZelAccessor* accessor = Accessor(id);
  if (id >= 1 && id <= accessor->Relation()->ColumnCount()) {
    // Always the record's value, never the current index key's.
    const TZelDataType* type = accessor->Relation()->GetColumnDef(id)->DataType;
    Check(accessor->GetFieldValue(3, int16_t(id), Stack.ReplaceEmptyStackItem(-2, type)));
    return;
  }
  if (id == TVrcCursorClass::kBegin) {
    accessor->ToBoT();
    const TZelDataType* integer = TZelDataType::GetVelmoPLDataType(ctBigInt);
    integer->SetInteger(Stack.ReplaceEmptyStackItem(-2, integer), 0);
    return;
  }
  if (id == TVrcCursorClass::kNext) {
    const int16_t r = accessor->Next();
    // Only success and record-not-found are normal outcomes. Any other accessor code becomes this
    // one error, whatever its value.
    if (r != 0 && r != -err::kRecordNotFound) throw EZelEngine(err::kAlreadyRecorded, {});
    const TZelDataType* type =
        Procedure->ResultType() ? Procedure->ResultType() : TZelDataType::GetVelmoPLDataType(ctBoolean);
    // Success gives 1 and running past the last record gives 0, so a loop over Next ends without
    // error at the end of the table.
    type->SetInteger(Stack.ReplaceEmptyStackItem(-2, type), r == 0 ? 1 : 0);
  }
}

void TVrcCursorObject::SetObjectProperty(const TVrcProcedure* Procedure, TVrcValueStack& Stack) {
  const uint16_t id = Procedure->Id();
  TZelAccessor* accessor = Accessor(id);
  // Ids outside the column range, including Begin and Next on narrower tables, are ignored without
  // error.
  if (id < 1 || id > accessor->Relation()->ColumnCount()) return;
  // Editing starts with the first write; the work copy stays for the host
  // to post or cancel.
  if (accessor->EditState() == esBrowse) accessor->Edit();
  // The value and its type both come from the top of the stack.
  Check(accessor->PutFieldValue(int16_t(id), Stack.GetStackDataValue(-1), Stack.GetStackDataType(-1)));
}

void TVrcCursorObject::ReadRecord(int64_t RecordNo) {
  TZelAccessor* accessor = Accessor(0);
  // Numbers below 1 or beyond the 32-bit range are rejected before the accessor is asked, so the
  // cast cannot wrap. Any non-zero answer from the accessor becomes the same error.
  if (RecordNo < 1 || RecordNo > INT32_MAX || accessor->GotoRecord(int32_t(RecordNo)) != 0)
    throw EZelEngine(err::kRecordNotFound, {});
}

// ---- database objects --------------------------------------------------------------------------

TVrcDatabaseObject::TVrcDatabaseObject(const TVrcClass* AClass) : TVrcObject(AClass) {}

void TVrcDatabaseObject::ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) {
  // Member 101 maps to cursor 0. Ids beyond the cursors, as on an object from CreateObject, leave
  // the stack untouched.
  const int index = int(Procedure->Id()) - 101;
  if (index < 0 || index >= FCursors.Count()) return;
  TVrcCursorObject* cursor = FCursors[index];
  const TVrcClass* cls = cursor->MyClass();
  cls->SetObject(Stack.ReplaceEmptyStackItem(-2, cls), cursor);
}

// ---- building a database object ----------------------------------------------------------------

TVrcDatabaseObject* vrc::BuildDatabaseObject(TVrcContext& Context, const TVrcDatabaseClass& Class,
                                             const TVrcClass& CursorClass) {
  auto database = std::make_unique<TVrcDatabaseObject>(&Class);
  TVrcDatabaseObject* result = database.get();
  TZelCatalog* catalog = Class.Catalog();
  for (TZelRltnIdx r = 1; catalog && r <= catalog->MaxRltnIdx(); ++r) {
    TZelRelation* relation = catalog->GetRelation(r);
    if (!relation) continue;
    // Each relation gets its own accessor, so cursors over different tables move independently.
    // The context takes the shared pointer, and the cursor keeps only the raw one.
    auto accessor = std::make_shared<TZelAccessor>(relation, u"Cursor");
    auto cursor = std::make_unique<TVrcCursorObject>(&CursorClass, accessor.get());
    // The pointer is added while the unique pointer still holds the cursor. The database object
    // never frees it.
    result->AddCursorObject(cursor.get());
    Context.AdoptResource(std::move(accessor));
    Context.AddObject(std::move(cursor));
  }
  // The returned raw pointer stays valid because the context now owns the object.
  Context.AddObject(std::move(database));
  return result;
}

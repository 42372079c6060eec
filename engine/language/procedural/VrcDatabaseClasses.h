// The database and cursor classes of the procedural language: a cursor
// object walks one table through an accessor (before the first record, to
// the next one, fields read and written as properties numbered by column);
// a database object hands out its cursors as the results of its members.
//
// Member ids of a cursor: 1 to the relation's column count name the fields
// (tested first, so on a table of 101 columns ids 100 and 101 are fields),
// 100 is "Begin" and 101 "Next". A database object's member id 101 + n
// answers its cursor n. A cursor without accessor answers every member with
// engine error 133.
//
// The objects belong to the context that made them; accessors, classes and
// the catalog outlive them. A database object refers to its cursors and
// does not free them.
#pragma once

#include <memory>

#include "engine/foundation/KxUtils.h"
#include "engine/language/procedural/VrcLibrary.h"

class TZelAccessor;
class TZelCatalog;
class TVrcContext;
class TVrcCursorObject;

class TVrcCursorClass : public TVrcClass {
 public:
  enum : uint16_t { kBegin = 100, kNext = 101 };

  TVrcCursorClass(const String& AEnglishName, bool AIsDefault, const TVrcClass* ABaseClass,
                  const String& AGermanName);
  // The standard cursor class: "Cursor" / "Kursor" with "Begin" and "Next".
  TVrcCursorClass();
  // A cursor without accessor.
  std::unique_ptr<TVrcObject> CreateObject() const override;
};

class TVrcDatabaseClass : public TVrcClass {
 public:
  using TVrcClass::TVrcClass;
  // "Database" / "Datenbank" with one member per relation of the catalog in
  // relation-index order, numbered 101, 102 ... and typed with CursorClass.
  TVrcDatabaseClass(TZelCatalog* ACatalog, const TVrcClass* CursorClass);

  TZelCatalog* Catalog() const { return FCatalog; }
  // A database object with no cursors.
  std::unique_ptr<TVrcObject> CreateObject() const override;

 private:
  TZelCatalog* FCatalog = nullptr;
};

class TVrcCursorObject : public TVrcObject {
 public:
  TVrcCursorObject(const TVrcClass* AClass, TZelAccessor* AAccessor);

  TZelAccessor* Accessor() const { return FAccessor; }
  void SetObjectProperty(const TVrcProcedure* Procedure, TVrcValueStack& Stack) override;
  void ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) override;
  // Moves the accessor to that record; engine error 19 when it is missing.
  void ReadRecord(int64_t RecordNo);

 private:
  TZelAccessor* Accessor(uint16_t) const;

  TZelAccessor* FAccessor;
};

class TVrcDatabaseObject : public TVrcObject {
 public:
  explicit TVrcDatabaseObject(const TVrcClass* AClass);

  void AddCursorObject(TVrcCursorObject* Cursor) { FCursors.Add(Cursor); }
  int CursorCount() const { return FCursors.Count(); }
  TVrcCursorObject* GetCursor(int Index) const { return FCursors[Index]; }
  void ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) override;

 private:
  TKxObjectList<TVrcCursorObject> FCursors{false};
};

namespace vrc {
// The database object matching Class (made by the catalog constructor): one
// cursor per relation member, each on an accessor of its own; the context
// owns the objects and the accessors. CursorClass types the cursors.
TVrcDatabaseObject* BuildDatabaseObject(TVrcContext& Context, const TVrcDatabaseClass& Class,
                                        const TVrcClass& CursorClass);
}  // namespace vrc

// Collections and definitions, parameters and the SQL parameter parser, the
// connection base, streams, GUIDs and the database error.
#include <gtest/gtest.h>

#include "platform/data/Connection.h"
#include "platform/os/Guid.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Params.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using memds::TMemDataSet;

// ---------------------------------------------------------------------------
// Collections

TEST(Collections, IdsStayWhileItemsMove) {
  TMemDataSet ds({});
  TFieldDefs& defs = ds.FieldDefs();
  TFieldDef& a = defs.Add(u"A", ftInteger);
  TFieldDef& b = defs.Add(u"B", ftString, 10);
  TFieldDef& c = defs.Add(u"C", ftDate);
  // FieldNo counts from one in order of adding, so the third definition reports 3, while ID is a
  // separate number that does not follow position.
  EXPECT_EQ(c.FieldNo(), 3);
  int idB = b.ID();
  EXPECT_NE(a.ID(), idB);
  // Moving B to index 0 pushes A to index 1, yet the ID read before the move still finds the same
  // object through FindItemID.
  b.SetIndex(0);
  EXPECT_EQ(defs.Items(0).Name(), u"B");
  EXPECT_EQ(defs.Items(1).Name(), u"A");
  EXPECT_EQ(defs.FindItemID(idB), &b);
  // Deleting index 0 removes B, so its ID no longer resolves to anything.
  defs.Delete(0);
  EXPECT_EQ(defs.FindItemID(idB), nullptr);
  TFieldDef& d = defs.Add(u"D", ftFloat);
  EXPECT_NE(d.ID(), idB);  // IDs are never reused
  // The collection now holds A, C and D, so index 5 is out of range and throws EListError rather
  // than returning null.
  EXPECT_THROW(defs.Items(5), EListError);
  // IndexOf ignores case: lowercase c finds C, which sits at index 1 behind A.
  EXPECT_EQ(defs.IndexOf(u"c"), 1);
  EXPECT_EQ(defs.Find(u"nope"), nullptr);
}

TEST(Collections, NamesAreUniqueIgnoringCase) {
  TMemDataSet ds({}, u"DS");
  TFieldDefs& defs = ds.FieldDefs();
  defs.Add(u"Név", ftString, 10);
  try {
    // A name differing only in case, here with the capital É, collides; the message quotes the
    // refused spelling and names the collection class.
    defs.Add(u"NÉV", ftString, 10);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Duplicate name 'NÉV' in TFieldDefs");
  }
  EXPECT_EQ(defs.Count(), 1);  // the refused item is gone again
  // The kept item is still found by a lowercase spelling.
  EXPECT_NE(defs.Find(u"név"), nullptr);
}

TEST(Collections, AssignCopiesEveryItemAndChangesAreAnnounced) {
  TMemDataSet from({}), to({});
  from.FieldDefs().Add(u"A", ftInteger, 0, true);
  from.FieldDefs().Add(u"B", ftWideString, 40);
  int updates = 0;
  to.FieldDefs().OnUpdate = [&](TDefCollection&) { ++updates; };
  to.FieldDefs().Add(u"OLD", ftDate);
  EXPECT_EQ(updates, 1);  // one announcement for the whole Add
  updates = 0;
  // Assign replaces OLD with copies of A and B, carrying required flag, type and size, and
  // announces the whole batch with one update.
  to.FieldDefs().Assign(from.FieldDefs());
  EXPECT_EQ(updates, 1);
  ASSERT_EQ(to.FieldDefs().Count(), 2);
  EXPECT_TRUE(to.FieldDefs().Items(0).Required());
  EXPECT_EQ(to.FieldDefs().Items(1).DataType(), ftWideString);
  EXPECT_EQ(to.FieldDefs().Items(1).Size(), 40);
  TParams params;
  // Field definitions cannot be assigned into a parameter list; the mismatch surfaces as
  // EConvertError.
  EXPECT_THROW(params.Assign(to.FieldDefs()), EConvertError);
}

// A definition's precision reaches every float-like field it makes (the
// currency field too); without one the field keeps its own, and a field of
// another kind is made as it is.
TEST(Collections, FieldDefsPassTheirPrecisionToFloatLikeFields) {
  // The precision a float field has by default; a definition with precision 0 is expected to leave
  // this value in place.
  const int ownPrecision = TFloatField().Precision();
  struct Case {
    TFieldType Type;
    int Precision;
    int Expected;  // -1: not a float-like field
  };
  // Each row reads: type, precision set on the definition, precision expected on the made field,
  // so ftFloat with 4 expects 4 and ftFloat with 0 expects ownPrecision.
  const std::vector<Case> cases = {
      {ftFloat, 4, 4},           {ftFloat, 0, ownPrecision}, {ftCurrency, 3, 3},
      {ftCurrency, 0, ownPrecision}, {ftInteger, 4, -1},     {ftTime, 3, -1},
  };
  for (const Case& c : cases) {
    // Tags each failure with the type number and precision so the failing row can be told apart.
    SCOPED_TRACE(std::to_string(int(c.Type)) + " " + std::to_string(c.Precision));
    TMemDataSet ds({}, u"DS");
    TFieldDef& def = ds.FieldDefs().Add(u"F", c.Type);
    def.SetPrecision(c.Precision);
    TField& f = def.CreateField(ds);
    EXPECT_EQ(f.DataType(), c.Type);
    auto* flt = dynamic_cast<TFloatField*>(&f);
    // The field must be a TFloatField exactly when Expected is nonnegative; a mismatch ends the
    // test here, before Precision is read.
    ASSERT_EQ(flt != nullptr, c.Expected >= 0);
    if (flt) EXPECT_EQ(flt->Precision(), c.Expected);
  }
}

TEST(Collections, FieldDefsMakeFieldsOfTheirType) {
  TMemDataSet ds({}, u"DS");
  TFieldDef& fixed = ds.FieldDefs().Add(u"CODE", ftFixedChar, 6, true);
  // Adding to the existing attribute set keeps what the definition already had and makes the field
  // read-only as well.
  fixed.SetAttributes(fixed.Attributes() + TFieldAttributes{faReadOnly});
  TFieldDef& calc = ds.FieldDefs().Add(u"TOTAL", ftFloat);
  // An internal-calc definition makes a field of kind fkInternalCalc, and its precision of 4 still
  // reaches that float field.
  calc.SetInternalCalcField(true);
  calc.SetPrecision(4);
  TField& f = fixed.CreateField(ds);
  EXPECT_NE(dynamic_cast<TStringField*>(&f), nullptr);
  EXPECT_EQ(f.DataType(), ftFixedChar);
  EXPECT_EQ(f.Size(), 6);
  EXPECT_TRUE(f.Required());
  EXPECT_TRUE(f.ReadOnly());
  TField& t = calc.CreateField(ds);
  EXPECT_EQ(t.FieldKind(), fkInternalCalc);
  EXPECT_EQ(static_cast<TFloatField&>(t).Precision(), 4);
  TFieldDef& odd = ds.FieldDefs().Add(u"ODD", ftVariant);
  try {
    // ftVariant has no field class to make, so CreateField throws, and the message is prefixed
    // with the data set name.
    odd.CreateField(ds);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"DS: Field 'ODD' is of an unknown type");
  }
}

// A data set whose index definitions come from "the table".
class IndexedSet : public TMemDataSet {
 public:
  // The data set holds its own index definitions and refills them in UpdateIndexDefs, whose call
  // count shows how often the collection rereads.
  IndexedSet() : TMemDataSet({{u"KOD", ftString, 6}, {u"MEGNEV", ftString, 40}}), indexDefs(this) {}
  TIndexDefs indexDefs;
  int reads = 0;
  void UpdateIndexDefs() override {
    ++reads;
    // Clearing first keeps a reread from piling up duplicate entries.
    indexDefs.Clear();
    indexDefs.Add(u"KOD", u"KOD", {ixPrimary, ixUnique});
    indexDefs.Add(u"INDMN", u"MEGNEV;KOD", {});
    // An expression index keeps its text in Expression and leaves Fields empty.
    indexDefs.Add(u"EXPR", u"UPPER(MEGNEV)", {ixExpression});
  }
};

TEST(Collections, IndexDefsAreReadOnceUntilMarkedStale) {
  IndexedSet ds;
  // The second Update does not reread: the first leaves the collection marked updated.
  ds.indexDefs.Update();
  ds.indexDefs.Update();
  EXPECT_EQ(ds.reads, 1);
  ASSERT_EQ(ds.indexDefs.Count(), 3);
  EXPECT_TRUE(ds.indexDefs.Find(u"kod")->Options().Contains(ixUnique));
  EXPECT_EQ(ds.indexDefs.Find(u"EXPR")->Expression(), u"UPPER(MEGNEV)");
  EXPECT_EQ(ds.indexDefs.Find(u"EXPR")->Fields(), u"");
  // A request matches an index whose field list begins with the requested fields in order,
  // ignoring case: MEGNEV and MEGNEV;KOD both find INDMN, while KOD;MEGNEV matches no index.
  EXPECT_EQ(ds.indexDefs.GetIndexForFields(u"megnev", false)->Name(), u"INDMN");
  EXPECT_EQ(ds.indexDefs.GetIndexForFields(u"MEGNEV;KOD", false)->Name(), u"INDMN");
  EXPECT_EQ(ds.indexDefs.GetIndexForFields(u"KOD;MEGNEV", false), nullptr);
  try {
    // The Find variant throws EDatabaseError where GetIndexForFields returns null.
    ds.indexDefs.FindIndexForFields(u"NOPE");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"No index for fields 'NOPE'");
  }
  // Marking the collection stale makes the next Update call UpdateIndexDefs again.
  ds.indexDefs.SetUpdated(false);
  ds.indexDefs.Update();
  EXPECT_EQ(ds.reads, 2);
  // A collection with no data set behind it can still take a copy, option sets included.
  TIndexDefs copy(nullptr);
  copy.Assign(ds.indexDefs);
  EXPECT_EQ(copy.Items(0).Options(), (TIndexOptions{ixPrimary, ixUnique}));
}

TEST(Collections, CheckConstraintsKeepTheirName) {
  TMemDataSet ds({});
  TCheckConstraint& c = ds.Constraints().Add();
  // Until a display name is set, DisplayName falls back to the imported constraint text; setting
  // one leaves that text untouched.
  c.SetImportedConstraint(u"KOD <> ''");
  EXPECT_EQ(c.DisplayName(), u"KOD <> ''");
  c.SetDisplayName(u"CHK_KOD");
  EXPECT_EQ(c.DisplayName(), u"CHK_KOD");
  EXPECT_EQ(ds.Constraints().Items(0).ImportedConstraint(), u"KOD <> ''");
}

// ---------------------------------------------------------------------------
// Parameters

TEST(Params, ParseSqlFindsNamesOutsideQuotes) {
  // Each case gives the SQL, the text expected back with every parameter turned into ?, and the
  // distinct names in order of first appearance.
  struct Case {
    const char16_t* sql;
    const char16_t* text;
    std::vector<String> names;
  } cases[] = {
      {u"select * from T where A = :a and B=:B_2", u"select * from T where A = ? and B=?",
       {u"a", u"B_2"}},
      {u"insert into T values (:x, :y, :x)", u"insert into T values (?, ?, ?)", {u"x", u"y"}},
      {u"where N = ':notparam' and M = \":nor\"", u"where N = ':notparam' and M = \":nor\"", {}},
      {u"where N = 'it''s :no' and K = :k", u"where N = 'it''s :no' and K = ?", {u"k"}},
      {u"select '10:20', T::int from X", u"select '10:20', T:int from X", {}},
      {u"where T = 10:20", u"where T = 10:20", {}},
      {u"where A = :\"first name\"", u"where A = ?", {u"first name"}},
      {u"set x := 5", u"set x := 5", {}},
      {u"where A = :kód", u"where A = ?", {u"kód"}},
      {u"unterminated ':p", u"unterminated ':p", {}},
      {u"ends with :", u"ends with :", {}},
  };
  // The cases cover a repeated name (:x twice gives one parameter but two ?), quoted literals
  // hiding colons, :: collapsing to one colon, a colon after digits, :=, a quoted name, a
  // non-ASCII name, an unterminated quote and a trailing colon.
  for (const auto& c : cases) {
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.text) << os::StringToUtf8(c.sql);
    std::vector<String> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i).Name());
    EXPECT_EQ(names, c.names) << os::StringToUtf8(c.sql);
    TParams none;
    // With false the text is rewritten the same way, but no parameter is created.
    EXPECT_EQ(none.ParseSQL(c.sql, false), c.text);
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST(Params, ValuesTypesAndBinding) {
  TParams params;
  // Parsing with true creates the four parameters, so they exist before any value is set.
  params.ParseSQL(u"select :Code, :Born, :Pic, :Wide", true);
  TParam& code = params.ParamByName(u"code");
  EXPECT_FALSE(code.Bound());
  EXPECT_TRUE(code.IsNull());
  // Setting a value binds the parameter and gives it the type of the setter.
  code.SetAsInteger(12);
  EXPECT_EQ(code.DataType(), ftInteger);
  EXPECT_TRUE(code.Bound());
  EXPECT_EQ(code.AsString(), u"12");
  TParam& born = params.ParamByName(u"BORN");
  born.SetAsDate(EncodeDate(2014, 3, 5));
  EXPECT_EQ(born.DataType(), ftDate);
  born.SetValue(Variant(u"text"));  // a variant keeps the type once it is set
  EXPECT_EQ(born.DataType(), ftDate);
  // Clear nulls the value but keeps the type.
  born.Clear();
  EXPECT_TRUE(born.IsNull());
  EXPECT_EQ(born.DataType(), ftDate);

  TParam& pic = params.ParamByName(u"Pic");
  pic.SetAsBlob({1, 2, 3});
  EXPECT_EQ(pic.DataType(), ftBlob);
  EXPECT_EQ(pic.GetDataSize(), 3);
  TParam& wide = params.ParamByName(u"Wide");
  wide.SetAsWideString(u"ő");
  // A wide string as blob gives its UTF-16 units low byte first: ő is U+0151, so 0x51 then 0x01.
  EXPECT_EQ(wide.AsBlob(), (std::vector<uint8_t>{0x51, 0x01}));
  wide.SetAsString(u"ő");
  // The ANSI form depends on the process code page, so it is switched for the check and then
  // restored for later tests; an EXPECT failure does not skip the restore.
  int oldCodePage = os::AnsiCodePage();
  os::SetAnsiCodePage(1250);
  EXPECT_EQ(wide.AsBlob(), (std::vector<uint8_t>{0xF5}));
  os::SetAnsiCodePage(oldCodePage);

  try {
    params.ParamByName(u"missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'missing' not found");
  }
  EXPECT_EQ(params.FindParam(u"missing"), nullptr);

  TParams other;
  other.CreateParam(ftString, u"CODE", ptInput).SetAsString(u"X1");
  other.CreateParam(ftString, u"Unknown", ptInput).SetAsString(u"ignored");
  // Values are matched by name, ignoring case: CODE sets code and brings its ftString type, while
  // Unknown has no match and is skipped, so the count stays 4.
  params.AssignValues(other);
  EXPECT_EQ(code.AsString(), u"X1");
  EXPECT_EQ(code.DataType(), ftString);
  EXPECT_EQ(params.Count(), 4);
}

TEST(Params, AssignFieldTakesTheValueButNotTheBinding) {
  TMemDataSet ds({{u"KOD", ftString, 6}, {u"N", ftInteger}});
  ds.AddRow({Variant(u"A12"), Variant::Null()});
  ds.Open();
  TParams params;
  TParam& p = params.CreateParam(ftUnknown, u"KOD", ptInput);
  // AssignField takes the value and the field's type but leaves the parameter unbound.
  p.AssignField(ds.FieldByName(u"KOD"));
  EXPECT_EQ(p.DataType(), ftString);
  EXPECT_EQ(p.AsString(), u"A12");
  EXPECT_FALSE(p.Bound());
  TParam& n = params.CreateParam(ftUnknown, u"N", ptInput);
  // A null field value gives a null parameter, still typed from the field.
  n.Assign(ds.FieldByName(u"N"));
  EXPECT_EQ(n.DataType(), ftInteger);
  EXPECT_TRUE(n.IsNull());
}

// ---------------------------------------------------------------------------
// Connection

class TestConnection : public TCustomConnection {
 public:
  // Must be set before Open or Close, since both overrides write through it without a check.
  std::vector<String>* log = nullptr;
  bool connected = false;

 protected:
  void DoConnect() override {
    log->push_back(u"DoConnect");
    connected = true;
  }
  void DoDisconnect() override {
    log->push_back(u"DoDisconnect");
    connected = false;
  }
  // Connected is read from this flag, which only DoConnect and DoDisconnect change.
  bool GetConnected() const override { return connected; }
};

TEST(Connection, EventsClientsAndLifetime) {
  std::vector<String> log;
  TestConnection db;
  db.log = &log;
  db.BeforeConnect = [&](TCustomConnection&) { log.push_back(u"BeforeConnect"); };
  db.AfterConnect = [&](TCustomConnection&) { log.push_back(u"AfterConnect"); };
  db.BeforeDisconnect = [&](TCustomConnection&) { log.push_back(u"BeforeDisconnect"); };
  db.AfterDisconnect = [&](TCustomConnection&) { log.push_back(u"AfterDisconnect"); };
  TMemDataSet a({}), b({});
  // Only a is registered with a callback, which hears true on connect and false on disconnect.
  db.RegisterClient(a, [&](bool on) { log.push_back(on ? u"a:on" : u"a:off"); });
  {
    TMemDataSet gone({});
    db.RegisterClient(gone);
    EXPECT_EQ(db.DataSetCount(), 2);
  }
  EXPECT_EQ(db.DataSetCount(), 1);  // a destroyed client leaves the list
  db.RegisterClient(b);
  // Registering the same data set twice keeps one entry, so the count is 2.
  db.RegisterClient(b);
  EXPECT_EQ(db.DataSetCount(), 2);
  EXPECT_EQ(&db.DataSets(1), &b);

  db.Open();
  db.Open();  // already connected: nothing
  db.Close();
  // Connecting runs BeforeConnect, DoConnect, the client callbacks, then AfterConnect;
  // disconnecting tells clients before DoDisconnect runs.
  EXPECT_EQ(log, (std::vector<String>{u"BeforeConnect", u"DoConnect", u"a:on", u"AfterConnect",
                                      u"BeforeDisconnect", u"a:off", u"DoDisconnect",
                                      u"AfterDisconnect"}));
  db.UnRegisterClient(a);
  EXPECT_FALSE(db.IsClient(a));
  // With a gone, only b remains at index 0, so index 1 throws.
  EXPECT_THROW(db.DataSets(1), EListError);
  EXPECT_FALSE(db.Connected());
}

// ---------------------------------------------------------------------------
// Streams and exceptions

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  const uint8_t abc[] = {'a', 'b', 'c'};
  s.WriteBuffer(abc, 3);
  EXPECT_EQ(s.Position(), 3);
  // Seeking past the size is allowed, and the write at 5 grows the stream to 6 bytes.
  s.Seek(5, soBeginning);
  s.WriteBuffer(abc, 1);  // past the end: the gap is zeros
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 'a'}));
  s.SetPosition(1);
  uint8_t two[2];
  s.ReadBuffer(two, 2);
  EXPECT_EQ(two[1], 'c');
  // Seek returns the new position: size 6 minus 1 gives 5.
  EXPECT_EQ(s.Seek(-1, soEnd), 5);
  uint8_t big[10];
  // Read returns the count actually read, the one byte left, while ReadBuffer throws when it
  // cannot fill the request.
  EXPECT_EQ(s.Read(big, 10), 1);
  EXPECT_THROW(s.ReadBuffer(big, 1), EStreamError);
  // Shrinking to 2 pulls the position, which was 6, back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  TMemoryStream copy;
  // A count of 0 copies the whole source, giving both bytes even though the source position was at
  // its end.
  copy.CopyFrom(s, 0);
  EXPECT_EQ(copy.Bytes(), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(Exceptions, DatabaseErrorNamesItsComponent) {
  try {
    // The second argument names the component, which prefixes the message with a colon; what()
    // gives the same text as a narrow string.
    DatabaseError(u"Cannot perform this operation on a closed dataset", u"tbl_03");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"tbl_03: Cannot perform this operation on a closed dataset");
    EXPECT_STREQ(e.what(), "tbl_03: Cannot perform this operation on a closed dataset");
  }
  try {
    // The Fmt variant fills %s from the list of values.
    DatabaseErrorFmt(u"Field '%s' must have a value", {String(u"KÓD")});
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'KÓD' must have a value");  // no component: no prefix
  }
}

TEST(Guid, TextRoundTripAndStrictParsing) {
  TGUID g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // The text form wraps the five hyphenated groups of uppercase hex in braces; parsing also
  // accepts lowercase.
  EXPECT_EQ(GUIDToString(g), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(StringToGUID(u"{01234567-89ab-cdef-0123-456789abcdef}"), g);
  // Rejected: no braces, a non-hex digit, groups of the wrong length, empty braces and empty text.
  const char16_t* bad[] = {u"01234567-89AB-CDEF-0123-456789ABCDEF",
                           u"{01234567-89AB-CDEF-0123-456789ABCDEG}",
                           u"{0123456-789AB-CDEF-0123-456789ABCDEF}", u"{}", u""};
  for (const char16_t* text : bad) {
    TGUID out;
    EXPECT_FALSE(TryStringToGUID(text, out)) << os::StringToUtf8(text);
  }
  // StringToGUID throws EConvertError where TryStringToGUID returns false.
  EXPECT_THROW(StringToGUID(u"{x}"), EConvertError);
}

}  // namespace

// Data sets, data sources, connections and fields as components: a form or
// data module that owns them frees them in any order without one touching
// another that is gone, referrers learn what goes, and the owner's list
// finds them by name or by class.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/Connection.h"
#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using memds::TMemDataSet;
using Log = std::vector<String>;

class LoggedConnection : public TCustomConnection {
 public:
  LoggedConnection(TComponent* owner, Log& log) : TCustomConnection(owner), log_(log) {
    SetName(u"Database1");
  }
  // A connection closes its data sets before it goes, as a database does.
  ~LoggedConnection() override {
    log_.push_back(u"free " + Name());
    Close();
  }

 protected:
  void DoConnect() override { connected_ = true; }
  void DoDisconnect() override { connected_ = false; }
  bool GetConnected() const override { return connected_; }

 private:
  Log& log_;
  bool connected_ = false;
};

// A table on a connection, the way the engine's tables use one: it refers to
// its connection, is its client while open, and closes when it disconnects.
class ConnectedTable : public TMemDataSet {
 public:
  ConnectedTable(TComponent* owner, Log& log)
      : TMemDataSet({{u"KOD", ftInteger}, {u"MEGNEV", ftString, 20}}, u"Table1", owner), log_(log) {
    AddRow({Variant(1), Variant(u"Asztalos")});
  }
  ~ConnectedTable() override {
    log_.push_back(u"free " + Name());
    CloseOnDestroy();
    SetConnection(nullptr);
  }
  TCustomConnection* Connection() const { return connection_; }
  void SetConnection(TCustomConnection* value) {
    if (value == connection_) return;
    Close();
    if (connection_) connection_->RemoveFreeNotification(this);
    connection_ = value;
    if (connection_) connection_->FreeNotification(this);
  }

 protected:
  void InternalOpen() override {
    if (!connection_) DatabaseError(u"No connection", Name());
    connection_->Open();
    connection_->RegisterClient(*this, [this](bool connecting) {
      if (!connecting) Close();
    });
    TMemDataSet::InternalOpen();
  }
  void InternalClose() override {
    TMemDataSet::InternalClose();
    if (connection_) connection_->UnRegisterClient(*this);
  }
  void Notification(TComponent* component, TOperation operation) override {
    TMemDataSet::Notification(component, operation);
    if (operation == opRemove && component == connection_) connection_ = nullptr;
  }

 private:
  Log& log_;
  TCustomConnection* connection_ = nullptr;
};

// A data-aware edit without its widget: a component with a field link.
class FakeDBEdit : public TComponent {
 public:
  FakeDBEdit(TComponent* owner, Log& log) : TComponent(owner), log_(log) {
    SetName(u"Edit1");
    link.SetFieldName(u"MEGNEV");
    link.OnDataChange = [this] { text = link.Field() ? link.Field()->AsString() : String(); };
    link.OnActiveChange = [this] {
      log_.push_back(Name() + (link.Active() ? u" active" : u" inactive"));
    };
  }
  ~FakeDBEdit() override { log_.push_back(u"free " + Name()); }
  TFieldDataLink link;
  String text;

 private:
  Log& log_;
};

class LoggedSource : public TDataSource {
 public:
  LoggedSource(TComponent* owner, Log& log) : TDataSource(owner), log_(log) {
    SetName(u"DataSource1");
  }
  ~LoggedSource() override { log_.push_back(u"free " + Name()); }

 private:
  Log& log_;
};

TEST(DataComponents, AnOwnerFreesConnectionDataSetSourceAndControlInAnyOrder) {
  // Created in `order`, freed newest first. Whatever goes first, the rest
  // forget it: ASan reports any touch of a freed one.
  struct Case {
    const char* order;  // C connection, T table, S source, E edit
    Log freed;
  } cases[] = {
      {"CTSE", {u"free Edit1", u"free DataSource1", u"free Table1", u"free Database1"}},
      {"ESTC",
       {u"free Database1", u"Edit1 inactive", u"free Table1", u"free DataSource1",
        u"free Edit1"}},
      {"SECT",
       {u"free Table1", u"Edit1 inactive", u"free Database1", u"free Edit1",
        u"free DataSource1"}},
      {"TSEC",
       {u"free Database1", u"Edit1 inactive", u"free Edit1", u"free DataSource1",
        u"free Table1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    Log log;
    auto form = std::make_unique<TComponent>(nullptr);
    LoggedConnection* db = nullptr;
    ConnectedTable* table = nullptr;
    LoggedSource* source = nullptr;
    FakeDBEdit* edit = nullptr;
    for (const char* k = c.order; *k; ++k) {
      switch (*k) {
        case 'C': db = new LoggedConnection(form.get(), log); break;
        case 'T': table = new ConnectedTable(form.get(), log); break;
        case 'S': source = new LoggedSource(form.get(), log); break;
        case 'E': edit = new FakeDBEdit(form.get(), log); break;
      }
    }
    ASSERT_EQ(form->ComponentCount(), 4);
    table->SetConnection(db);
    source->SetDataSet(table);
    edit->link.SetDataSource(source);
    table->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_TRUE(db->IsClient(*table));
    EXPECT_EQ(edit->text, u"Asztalos");
    log.clear();
    form.reset();
    EXPECT_EQ(log, c.freed);
  }
}

TEST(DataComponents, ADataSetDestroyedBeforeItsSourceLeavesTheSourceEmpty) {
  Log log;
  TComponent form(nullptr);
  auto* table = new ConnectedTable(&form, log);
  auto* db = new LoggedConnection(&form, log);
  table->SetConnection(db);
  TDataSource source(nullptr, table);
  int stateChanges = 0;
  source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  FakeDBEdit edit(nullptr, log);
  edit.link.SetDataSource(&source);
  table->Open();
  ASSERT_EQ(source.State(), dsBrowse);
  ASSERT_NE(edit.link.Field(), nullptr);

  // Freed directly while its owner lives: it leaves the owner's list, and
  // the owner does not free it again.
  delete table;
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_EQ(stateChanges, 2);  // browse, then inactive
  EXPECT_EQ(edit.link.DataSource(), &source);
  EXPECT_EQ(edit.link.DataSet(), nullptr);
  EXPECT_FALSE(edit.link.Active());
  EXPECT_EQ(edit.link.Field(), nullptr);
  EXPECT_EQ(db->DataSetCount(), 0) << "the connection forgot its client too";

  // The source takes another data set as if nothing had happened.
  TMemDataSet other({{u"MEGNEV", ftString, 20}}, u"Other");
  other.AddRow({Variant(u"Bognár")});
  source.SetDataSet(&other);
  other.Open();
  EXPECT_EQ(source.State(), dsBrowse);
  EXPECT_EQ(edit.text, u"Bognár");
}

TEST(DataComponents, FindComponentFindsADataSetByName) {
  Log log;
  TComponent dataModule(nullptr);
  auto* db = new LoggedConnection(&dataModule, log);
  auto* table = new ConnectedTable(&dataModule, log);
  auto* source = new LoggedSource(&dataModule, log);
  EXPECT_EQ(dataModule.FindComponent(u"table1"), table);
  EXPECT_EQ(dynamic_cast<TDataSet*>(dataModule.FindComponent(u"Table1")), table);
  EXPECT_EQ(dataModule.FindComponent(u"DATABASE1"), db);
  EXPECT_EQ(dataModule.FindComponent(u"DataSource1"), source);
  EXPECT_EQ(dataModule.FindComponent(u"Table2"), nullptr);

  // One name space for every kind of component of the owner.
  EXPECT_THROW(source->SetName(u"TABLE1"), Exception);
  EXPECT_EQ(source->Name(), u"DataSource1");
  EXPECT_THROW(new TMemDataSet({}, u"Database1", &dataModule), Exception);
  EXPECT_EQ(dataModule.ComponentCount(), 3) << "a data set refused its name leaves no trace";

  // Messages name the data set by its component name.
  table->SetName(u"Foglalkozas");
  EXPECT_EQ(dataModule.FindComponent(u"Table1"), nullptr);
  try {
    table->Edit();
    FAIL() << "editing a closed data set";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Foglalkozas: Cannot perform this operation on a closed dataset");
  }
}

TEST(DataComponents, TheOwnersListYieldsItsDataSets) {
  // What a report does to find the data sets of the form it belongs to.
  Log log;
  TComponent dataModule(nullptr);
  new LoggedConnection(&dataModule, log);
  const char16_t* names[] = {u"Foglalkozas", u"Kereses", u"Szuro"};
  for (const char16_t* name : names) new TMemDataSet({{u"KOD", ftInteger}}, name, &dataModule);
  new LoggedSource(&dataModule, log);
  new TComponent(&dataModule);

  std::vector<String> dataSets;
  int connections = 0;
  for (int i = 0; i < dataModule.ComponentCount(); ++i) {
    if (auto* ds = dynamic_cast<TDataSet*>(dataModule.Components(i))) dataSets.push_back(ds->Name());
    if (dynamic_cast<TCustomConnection*>(dataModule.Components(i))) ++connections;
  }
  EXPECT_EQ(dataSets, (std::vector<String>{u"Foglalkozas", u"Kereses", u"Szuro"}));
  EXPECT_EQ(connections, 1);
}

TEST(DataComponents, AConnectionAndADataSetLearnWhichOneWent) {
  Log log;
  // A client that goes leaves the connection's list.
  LoggedConnection db(nullptr, log);
  {
    ConnectedTable table(nullptr, log);
    table.SetConnection(&db);
    table.Open();
    EXPECT_EQ(db.DataSetCount(), 1);
  }
  EXPECT_EQ(db.DataSetCount(), 0);

  // A data set that stopped being a client still refers to its connection
  // and still learns when it goes.
  auto other = std::make_unique<LoggedConnection>(nullptr, log);
  ConnectedTable table(nullptr, log);
  table.SetConnection(other.get());
  table.Open();
  table.Close();
  EXPECT_FALSE(other->IsClient(table));
  other.reset();
  EXPECT_EQ(table.Connection(), nullptr);
  EXPECT_THROW(table.Open(), EDatabaseError);
}

TEST(DataComponents, FieldsBelongToTheirDataSetOnly) {
  TComponent form(nullptr);
  TMemDataSet table({{u"KOD", ftInteger}}, u"Table1", &form);
  table.Open();
  TField& kod = table.FieldByName(u"KOD");
  EXPECT_THROW(form.InsertComponent(&kod), EDatabaseError);
  EXPECT_EQ(kod.Owner(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 1);

  // A lookup field forgets a lookup data set freed by the owner they share.
  auto* cities = new TMemDataSet({{u"CID", ftInteger}}, u"Cities", &form);
  TMemDataSet people({{u"CITY", ftInteger}}, u"People");
  auto& city = people.AddField<TStringField>(u"CITYNAME", fkLookup, 20);
  city.SetLookupDataSet(cities);
  EXPECT_THROW(form.InsertComponent(&city), EDatabaseError);
  delete cities;
  EXPECT_EQ(city.LookupDataSet(), nullptr);
}

}  // namespace

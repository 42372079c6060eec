// Data sources and links: every change reaches every link exactly once, the
// controls can be switched off and on, masters drive details, and the
// objects may go in any order.
#include <gtest/gtest.h>

#include <memory>

#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using memds::Column;
using memds::RecordingLink;
using memds::TMemDataSet;

using Events = std::vector<String>;

class DataSourceTest : public ::testing::Test {
 protected:
  DataSourceTest() {
    for (int i = 1; i <= 5; ++i) ds.AddRow({Variant(), Variant(u"N" + os::IntToStr(i)), Variant(i)});
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    other.SetDataSource(&src);
  }
  TMemDataSet ds{{{u"ID", ftAutoInc}, {u"NAME", ftString, 10, true}, {u"CITY", ftInteger}}, u"T"};
  TDataSource src;
  RecordingLink link, other;
};

TEST_F(DataSourceTest, EachChangeReachesEachLinkOnce) {
  struct Step {
    const char* what;
    std::function<void(TDataSet&)> action;
    Events expected;
  } steps[] = {
      {"open", [](TDataSet& d) { d.Open(); }, {u"ActiveChanged"}},
      {"next", [](TDataSet& d) { d.Next(); }, {u"CheckBrowseMode", u"DataSetScrolled"}},
      {"first", [](TDataSet& d) { d.First(); }, {u"CheckBrowseMode", u"DataSetChanged"}},
      {"edit", [](TDataSet& d) { d.Edit(); },
       {u"CheckBrowseMode", u"EditingChanged", u"RecordChanged"}},
      {"write a field", [](TDataSet& d) { d.FieldByName(u"CITY").SetAsInteger(9); },
       {u"RecordChanged:CITY"}},
      {"post", [](TDataSet& d) { d.Post(); },
       {u"UpdateData", u"CheckBrowseMode", u"EditingChanged", u"DataSetChanged"}},
      {"insert", [](TDataSet& d) { d.Insert(); },
       {u"CheckBrowseMode", u"EditingChanged", u"DataSetChanged"}},
      {"cancel", [](TDataSet& d) { d.Cancel(); },
       {u"CheckBrowseMode", u"EditingChanged", u"DataSetChanged"}},
      {"delete", [](TDataSet& d) { d.Delete(); }, {u"CheckBrowseMode", u"DataSetChanged"}},
      {"focus", [](TDataSet& d) { d.FieldByName(u"NAME").FocusControl(); },
       {u"FocusControl:NAME"}},
      {"refresh", [](TDataSet& d) { d.Refresh(); }, {u"CheckBrowseMode", u"DataSetChanged"}},
      {"a post that fails at the required check",
       [](TDataSet& d) {
         d.Append();
         try {
           d.Post();
         } catch (const EDatabaseError&) {
         }
       },
       {u"CheckBrowseMode", u"EditingChanged", u"DataSetChanged", u"UpdateData",
        u"CheckBrowseMode", u"FocusControl:NAME"}},
      {"cancel it", [](TDataSet& d) { d.Cancel(); },
       {u"CheckBrowseMode", u"EditingChanged", u"DataSetChanged"}},
      {"close", [](TDataSet& d) { d.Close(); }, {u"ActiveChanged"}},
      {"navigate a closed data set", [](TDataSet& d) {
         try {
           d.Next();
         } catch (const EDatabaseError&) {
         }
       },
       {}},
  };
  for (const auto& step : steps) {
    link.Clear();
    other.Clear();
    step.action(ds);
    EXPECT_EQ(link.events, step.expected) << step.what;
    EXPECT_EQ(other.events, step.expected) << step.what;
  }
}

// A link that unhooks a later one while a scroll is told: the scroll goes
// on to the links still hooked, each once, whether the source has a few
// links or more than a walk keeps on the stack. A lone link may unhook
// itself: it hears the scroll once and nothing after.
TEST_F(DataSourceTest, ALinkUnhookedDuringANoticeMissesOnlyThatNotice) {
  class UnhookingLink : public RecordingLink {
   public:
    RecordingLink* victim = nullptr;

   protected:
    void DataSetScrolled(int distance) override {
      RecordingLink::DataSetScrolled(distance);
      if (victim) victim->SetDataSource(nullptr);
    }
  };
  for (const int extra : {0, 1, 12}) {
    TMemDataSet table{{{u"ID", ftInteger}}, u"U"};
    for (int i = 1; i <= 3; ++i) table.AddRow({Variant(i)});
    TDataSource source;
    source.SetDataSet(&table);
    UnhookingLink first;
    first.SetDataSource(&source);
    std::vector<std::unique_ptr<RecordingLink>> links;
    for (int i = 0; i < extra; ++i) {
      links.push_back(std::make_unique<RecordingLink>());
      links.back()->SetDataSource(&source);
    }
    table.Open();
    RecordingLink* victim = links.empty() ? &first : links.back().get();
    first.victim = victim;
    for (auto& l : links) l->Clear();
    first.Clear();
    table.Next();
    EXPECT_EQ(first.Count(u"DataSetScrolled"), 1) << extra;
    for (size_t i = 0; i + 1 < links.size(); ++i) EXPECT_EQ(links[i]->Count(u"DataSetScrolled"), 1) << extra << " " << i;
    if (victim != &first) EXPECT_EQ(victim->Count(u"DataSetScrolled"), 0) << extra;
    EXPECT_FALSE(victim->Active()) << extra;
    first.victim = nullptr;
    victim->Clear();
    table.Next();
    EXPECT_TRUE(victim->events.empty()) << extra;
    table.Close();
  }
}

TEST_F(DataSourceTest, DataSourceEventsAndState) {
  int dataChanges = 0, stateChanges = 0, updates = 0;
  TField* changedField = nullptr;
  src.OnDataChange = [&](TDataSource&, TField* f) {
    ++dataChanges;
    changedField = f;
  };
  std::vector<TDataSetState> states;
  src.OnStateChange = [&](TDataSource& s) {
    ++stateChanges;
    states.push_back(s.State());
  };
  src.OnUpdateData = [&](TDataSource&) { ++updates; };
  ds.Open();
  EXPECT_EQ(stateChanges, 1);
  EXPECT_EQ(src.State(), dsBrowse);
  ds.Next();
  EXPECT_EQ(dataChanges, 1);
  ds.Edit();
  EXPECT_EQ(stateChanges, 2);
  ds.FieldByName(u"NAME").SetAsString(u"x");
  EXPECT_EQ(changedField, &ds.FieldByName(u"NAME"));
  ds.Post();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(stateChanges, 3);
  EXPECT_EQ(changedField, nullptr);
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse}));
  src.OnStateChange = nullptr;
}

TEST_F(DataSourceTest, DisabledControlsHearOneChangeAtTheEnd) {
  ds.Open();
  link.Clear();
  ds.DisableControls();
  ds.DisableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.Next();
  ds.Next();
  ds.Edit();
  ds.FieldByName(u"CITY").SetAsInteger(1);
  ds.Post();
  ds.EnableControls();
  EXPECT_TRUE(link.events.empty());  // still disabled once
  ds.EnableControls();
  EXPECT_EQ(link.events, (Events{u"DataSetChanged"}));

  // A state change while disabled is reported first.
  link.Clear();
  ds.DisableControls();
  ds.Edit();
  ds.EnableControls();
  EXPECT_EQ(link.events, (Events{u"EditingChanged", u"DataSetChanged"}));
  ds.Cancel();

  // Closing and opening while disabled recreates the fields: a layout change.
  link.Clear();
  ds.DisableControls();
  ds.Close();
  ds.Open();
  ds.EnableControls();
  EXPECT_EQ(link.events, (Events{u"LayoutChanged"}));
  EXPECT_EQ(link.Column(u"NAME").size(), 1u);
}

TEST_F(DataSourceTest, ADisabledSourceShowsItsLinksInactive) {
  ds.Open();
  link.Clear();
  src.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(src.State(), dsInactive);
  ds.Next();
  ds.Edit();
  ds.Cancel();
  src.SetEnabled(true);
  EXPECT_EQ(link.events, (Events{u"ActiveChanged", u"ActiveChanged"}));
  EXPECT_TRUE(link.Active());
}

TEST_F(DataSourceTest, LinksEditThroughTheSourcesAutoEditRule) {
  ds.Open();
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Cancel();
  src.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds.State(), dsBrowse);
  src.SetAutoEdit(true);
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  ds.Edit();
  EXPECT_FALSE(link.Editing());  // a read-only link never edits
  EXPECT_TRUE(other.Editing());
  ds.Cancel();
}

TEST_F(DataSourceTest, TheWidestLinkSetsTheRingAndEachSeesItsWindow) {
  for (int i = 6; i <= 30; ++i) ds.AddRow({Variant(), Variant(u"N" + os::IntToStr(i)), Variant(i)});
  link.SetBufferCount(10);
  other.SetBufferCount(4);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), 10);
  EXPECT_EQ(link.RecordCount(), 10);
  EXPECT_EQ(other.RecordCount(), 4);
  EXPECT_EQ(other.Column(u"NAME"), (Events{u"N1", u"N2", u"N3", u"N4"}));
  ds.MoveBy(6);  // N7: past the small window, inside the big one
  EXPECT_EQ(link.ActiveRecord(), 6);
  EXPECT_EQ(other.ActiveRecord(), 3);
  EXPECT_EQ(other.Column(u"NAME"), (Events{u"N4", u"N5", u"N6", u"N7"}));
  EXPECT_EQ(other.lastScroll, 3);
  ds.MoveBy(-6);
  EXPECT_EQ(other.ActiveRecord(), 0);
  EXPECT_EQ(other.Column(u"NAME").front(), u"N1");
  // The ring shrinks when the wide link goes.
  link.SetDataSource(nullptr);
  EXPECT_EQ(ds.BufferCount(), 4);
  EXPECT_EQ(ds.FieldByName(u"NAME").AsString(), u"N1");
}

TEST_F(DataSourceTest, ObjectsMayGoInAnyOrder) {
  auto owned = std::make_unique<TMemDataSet>(
      std::vector<Column>{{u"A", ftInteger}}, u"Temp");
  owned->AddRow({Variant(1)});
  auto source = std::make_unique<TDataSource>(nullptr, owned.get());
  auto l1 = std::make_unique<RecordingLink>();
  auto l2 = std::make_unique<RecordingLink>();
  l1->SetDataSource(source.get());
  l2->SetDataSource(source.get());
  owned->Open();
  l1.reset();  // a link goes first
  EXPECT_EQ(source->LinkCount(), 1);
  source.reset();  // then the source: the remaining link is unhooked
  EXPECT_EQ(l2->DataSource(), nullptr);
  EXPECT_FALSE(l2->Active());
  owned->Next();  // the data set no longer knows the source
  TDataSource again(nullptr, owned.get());
  owned.reset();  // and the data set goes before its new source
  EXPECT_EQ(again.DataSet(), nullptr);
}

// A data set that follows a master through a data source.
class DetailSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  TDataSource* master = nullptr;
  TDataSource* GetDataSource() const override { return master; }
};

TEST_F(DataSourceTest, MasterLinkFollowsItsFields) {
  ds.Open();
  DetailSet detail({{u"X", ftInteger}}, u"Detail");
  TMasterDataLink masterLink(&detail);
  int changes = 0, disables = 0;
  masterLink.OnMasterChange = [&] { ++changes; };
  masterLink.OnMasterDisable = [&] { ++disables; };
  masterLink.SetFieldNames(u"CITY");
  masterLink.SetDataSource(&src);
  EXPECT_EQ(changes, 0);  // the detail is closed: nothing to follow yet
  detail.Open();
  ASSERT_EQ(masterLink.Fields().size(), 1u);
  EXPECT_EQ(masterLink.Fields()[0], &ds.FieldByName(u"CITY"));
  EXPECT_EQ(masterLink.DetailDataSet(), &detail);

  ds.Next();
  EXPECT_EQ(changes, 1);
  ds.Edit();  // the whole record: counts as a change
  EXPECT_EQ(changes, 2);
  ds.FieldByName(u"NAME").SetAsString(u"other");
  EXPECT_EQ(changes, 2);  // not a link field
  ds.FieldByName(u"CITY").SetAsInteger(77);
  EXPECT_EQ(changes, 3);
  ds.Post();
  EXPECT_EQ(changes, 4);
  ds.Close();
  EXPECT_EQ(disables, 1);

  // Unknown field names fail when the link resolves them.
  ds.Open();
  EXPECT_THROW(masterLink.SetFieldNames(u"NOPE"), EDatabaseError);
  masterLink.SetDataSource(nullptr);
}

TEST_F(DataSourceTest, IsLinkedToFollowsTheMasterChain) {
  DetailSet b({{u"X", ftInteger}}, u"B");
  DetailSet c({{u"X", ftInteger}}, u"C");
  TDataSource sb(nullptr, &b), sc(nullptr, &c);
  b.master = &src;  // b follows ds
  c.master = &sb;   // c follows b
  EXPECT_TRUE(sc.IsLinkedTo(&c));
  EXPECT_TRUE(sc.IsLinkedTo(&b));
  EXPECT_TRUE(sc.IsLinkedTo(&ds));
  EXPECT_FALSE(src.IsLinkedTo(&c));
  EXPECT_TRUE(c.IsLinkedTo(&src));
  EXPECT_TRUE(c.IsLinkedTo(&sb));
  EXPECT_FALSE(b.IsLinkedTo(&sc));
  // Making ds follow c would close a circle: c's chain reaches ds.
  EXPECT_TRUE(sc.IsLinkedTo(&ds));
  // A circle that exists already does not hang the walk.
  DetailSet loop({{u"X", ftInteger}}, u"L");
  TDataSource sl(nullptr, &loop);
  loop.master = &sl;
  EXPECT_FALSE(sl.IsLinkedTo(&ds));
}

}  // namespace

namespace {

// A data-aware edit control as the GUI builds one, without the widget.
struct FakeEdit {
  TFieldDataLink link;
  String text;
  int shows = 0;
  explicit FakeEdit(TDataSource* src, const char16_t* field) {
    link.OnDataChange = [this] {
      ++shows;
      text = link.Field() ? link.Field()->Text() : String();
    };
    link.OnUpdateData = [this] { link.Field()->SetText(text); };
    link.SetFieldName(field);
    link.SetDataSource(src);
  }
  // The user types: the control asks to edit first, then marks the change.
  bool Type(const String& value) {
    if (!link.Edit()) return false;
    text = value;
    link.Modified();
    return true;
  }
};

TEST_F(DataSourceTest, FieldDataLinkDrivesAnEditControl) {
  FakeEdit edit(&src, u"NAME");
  EXPECT_EQ(edit.link.Field(), nullptr);
  ds.Open();
  ASSERT_EQ(edit.link.Field(), &ds.FieldByName(u"NAME"));
  EXPECT_EQ(edit.text, u"N1");
  ds.Next();
  EXPECT_EQ(edit.text, u"N2");
  int shows = edit.shows;
  ds.Edit();
  ds.FieldByName(u"CITY").SetAsInteger(3);  // another field: no repaint
  EXPECT_EQ(edit.shows, shows + 1);           // only the Edit itself
  ds.Cancel();

  // Typing puts the data set in edit mode; posting writes the text back.
  EXPECT_TRUE(edit.Type(u"Typed"));
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"NAME").AsString(), u"Typed");
  EXPECT_EQ(edit.text, u"Typed");
  EXPECT_FALSE(edit.link.IsModified());

  // Esc: the control's change is thrown away.
  edit.Type(u"Oops");
  edit.link.Reset();
  EXPECT_EQ(edit.text, u"Typed");
  ds.Post();  // nothing was written, nothing changed
  EXPECT_EQ(ds.FieldByName(u"NAME").AsString(), u"Typed");

  // Read-only: the key is refused.
  edit.link.SetReadOnly(true);
  EXPECT_FALSE(edit.link.CanModify());
  EXPECT_FALSE(edit.Type(u"no"));
  edit.link.SetReadOnly(false);
  // A table that cannot be changed refuses the key the same way.
  ds.ReadOnlyTable = true;
  EXPECT_FALSE(edit.Type(u"no"));
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.ReadOnlyTable = false;
  ds.Close();
  EXPECT_EQ(edit.link.Field(), nullptr);
  EXPECT_EQ(edit.text, u"");
}

// Pointing a source at another open data set rebinds its links: a control
// must not keep a field of the data set it no longer shows.
TEST_F(DataSourceTest, SwitchingTheDataSetRebindsTheLinks) {
  auto first = std::make_unique<TMemDataSet>(std::vector<Column>{{u"NAME", ftString, 10}}, u"First");
  first->AddRow({Variant(u"old")});
  first->Open();
  ds.Open();
  TDataSource source(nullptr, first.get());
  FakeEdit edit(&source, u"NAME");
  RecordingLink watcher;
  watcher.SetDataSource(&source);
  ASSERT_EQ(edit.link.Field(), &first->FieldByName(u"NAME"));
  EXPECT_EQ(edit.text, u"old");
  watcher.Clear();

  source.SetDataSet(&ds);
  EXPECT_EQ(edit.link.Field(), &ds.FieldByName(u"NAME"));
  EXPECT_EQ(edit.text, u"N1");
  EXPECT_EQ(watcher.Count(u"ActiveChanged"), 2);  // off the old one, on the new
  first.reset();
  ds.Next();
  EXPECT_EQ(edit.text, u"N2");
}

// Closing frees the default fields; with the controls disabled no layout
// change comes until they are enabled, and a control repainting meanwhile
// must find no field rather than a freed one.
TEST_F(DataSourceTest, FieldLinksDropFreedFieldsWhileControlsAreDisabled) {
  ds.Open();
  FakeEdit edit(&src, u"NAME");
  ASSERT_EQ(edit.link.Field(), &ds.FieldByName(u"NAME"));
  ds.DisableControls();
  ds.Close();
  EXPECT_EQ(edit.link.Field(), nullptr);
  ds.Open();
  ds.EnableControls();
  EXPECT_EQ(edit.link.Field(), &ds.FieldByName(u"NAME"));
  EXPECT_EQ(edit.text, u"N1");
}

// The same for a link moved to a source of another open data set.
TEST_F(DataSourceTest, MovingALinkToAnotherSourceRebindsIt) {
  auto first = std::make_unique<TMemDataSet>(std::vector<Column>{{u"NAME", ftString, 10}}, u"First");
  first->AddRow({Variant(u"old")});
  first->Open();
  ds.Open();
  TDataSource oldSource(nullptr, first.get());
  FakeEdit edit(&oldSource, u"NAME");
  ASSERT_EQ(edit.link.Field(), &first->FieldByName(u"NAME"));

  edit.link.SetDataSource(&src);
  EXPECT_EQ(edit.link.Field(), &ds.FieldByName(u"NAME"));
  EXPECT_EQ(edit.text, u"N1");
  first.reset();
  ds.Next();
  EXPECT_EQ(edit.text, u"N2");
}

}  // namespace

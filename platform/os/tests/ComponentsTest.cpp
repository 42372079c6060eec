// Components: owners free, names are unique per owner, free notifications
// reach whoever refers to a component that goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/Components.h"

namespace {

// Points at the running test's log while it runs, so destructors and notifications can record the
// order in which they happen.
std::vector<std::string>* g_log = nullptr;

class Logged : public TComponent {
 public:
  Logged(TComponent* owner, std::string id) : TComponent(owner), id_(std::move(id)) {}
  // The body runs before the base destructor frees the owned components, so a component logs
  // before anything it owns.
  ~Logged() override {
    if (g_log) g_log->push_back("free " + id_);
  }
  TComponent* watched = nullptr;

 protected:
  // Only the watched component's removal clears the pointer; a notification about any other
  // component is ignored.
  void Notification(TComponent* c, TOperation op) override {
    if (op == opRemove && c == watched) {
      watched = nullptr;
      if (g_log) g_log->push_back(id_ + " forgets");
    }
  }

 private:
  std::string id_;
};

class Components : public testing::Test {
 protected:
  void SetUp() override { g_log = &log; }
  void TearDown() override { g_log = nullptr; }
  std::vector<std::string> log;
};

// a.child is owned by a, not by owner, so owner counts only a and b; owned components are freed
// newest first, giving b before a.
TEST_F(Components, OwnerFreesItsComponentsNewestFirst) {
  auto* owner = new Logged(nullptr, "form");
  auto* a = new Logged(owner, "a");
  new Logged(owner, "b");
  new Logged(a, "a.child");
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner);
  delete owner;
  // Each logs as its own destructor starts, then frees what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"free form", "free b", "free a", "free a.child"}));
}

TEST_F(Components, AComponentFreedEarlyLeavesItsOwner) {
  Logged owner(nullptr, "form");
  auto* a = new Logged(&owner, "a");
  auto* b = new Logged(&owner, "b");
  // Deleting a removes it from owner's list, so b moves to index 0 and index 1 is out of range.
  delete a;
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), b);
  EXPECT_EQ(b->ComponentIndex(), 0);
  EXPECT_THROW(owner.Components(1), Exception);
}

TEST_F(Components, FreeNotificationReachesTheOtherSide) {
  Logged owner(nullptr, "form");
  auto* menu = new Logged(&owner, "menu");
  auto* edit = new Logged(&owner, "edit");
  edit->watched = menu;
  edit->FreeNotification(menu);
  // The notification comes after menu's own destructor body has logged, which is why "free menu"
  // comes first.
  delete menu;
  EXPECT_EQ(edit->watched, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"free menu", "edit forgets"}));

  // Removed notifications are not sent; a component of another owner works too.
  Logged other_owner(nullptr, "other");
  auto* far = new Logged(&other_owner, "far");
  edit->watched = far;
  edit->FreeNotification(far);
  edit->RemoveFreeNotification(far);
  log.clear();
  delete far;
  // With the notification removed, watched still holds the freed pointer; it is only compared,
  // never used.
  EXPECT_EQ(edit->watched, far);
  EXPECT_EQ(log, std::vector<std::string>{"free far"});
}

TEST_F(Components, NamesAreIdentifiersUniqueWithinTheOwner) {
  TComponent owner(nullptr);
  auto* label = new TComponent(&owner);
  label->SetName(u"Label1");
  auto* edit = new TComponent(&owner);
  // Names compare case-insensitively, so "label1" clashes with "Label1"; a leading digit or a
  // space is refused too.
  EXPECT_THROW(edit->SetName(u"label1"), Exception);
  EXPECT_THROW(edit->SetName(u"1Edit"), Exception);
  EXPECT_THROW(edit->SetName(u"Edit 1"), Exception);
  edit->SetName(u"Edit1");
  EXPECT_EQ(owner.FindComponent(u"EDIT1"), edit);
  EXPECT_EQ(owner.FindComponent(u"Nothing"), nullptr);
  label->SetName(u"");
  edit->SetName(u"Label1");  // free again
  edit->SetTag(42);
  EXPECT_EQ(edit->Tag(), 42);

  TComponent other(nullptr);
  auto* moved = new TComponent(&other);
  moved->SetName(u"Label1");
  // A failed insert leaves the component with its old owner; once renamed, InsertComponent moves
  // it and other is left empty.
  EXPECT_THROW(owner.InsertComponent(moved), Exception) << "the name is taken there";
  EXPECT_EQ(moved->Owner(), &other);
  moved->SetName(u"Moved");
  owner.InsertComponent(moved);
  EXPECT_EQ(moved->Owner(), &owner);
  EXPECT_EQ(other.ComponentCount(), 0);
}

}  // namespace

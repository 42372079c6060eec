// What the tests of the register's table windows share: the register
// started over a seeded data home with its tables open, the six windows
// shown from their menu items, and a second table component on the same
// table that says where a search ought to land.
#pragma once

#include <functional>
#include <memory>

#include "app/MaintenanceForm.h"
#include "app/SearchForm.h"
#include "app/tests/RegisterStartSupport.h"

namespace morvinttest {

// One of the six windows: how it is reached and what it is.
struct TableWindowCase {
  const char* Name;
  std::function<TMenuItem*()> Item;
  std::function<TTableForm*()> Form;
  bool Maintenance;
};
const std::vector<TableWindowCase>& TableWindowCases();

class TableWindowTest : public RegisterTest {
 protected:
  TableWindowTest() { start_from_copy_ = true; }
  void SetUp() override;
  void TearDown() override;

  // Shows the window from its menu item, runs Body once it is active, then
  // closes it with "Befejezés" (and, should a post keep it open, cancels and
  // closes it, so a failing check never leaves a modal window behind).
  void FromMenu(const TableWindowCase& Case, const std::function<void()>& Body);

  // The window's table, opened again by a component of the test's own, in
  // the order named; where FindNearest of Text lands there.
  TZelTable& Reference(TTableForm* Form, const String& IndexName);
  String LandsOn(TTableForm* Form, const String& IndexName, const String& Text, const String& Field);

  // Types into the search box as a user would, key by key.
  static void Type(TTableForm* Form, const QString& Text);
  // What the window's current record holds in Field.
  static String Current(TTableForm* Form, const String& Field);
  // Clicks a navigator button.
  static void Navigate(TTableForm* Form, TNavigateBtn Button);

 private:
  std::unique_ptr<TZelTable> reference_;
};

}  // namespace morvinttest

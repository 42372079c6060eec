/*
 * Builds the fixture for the table-window tests. Each case reaches its menu item and form through
 * lambdas over the global forms, because those exist only after Start. SetUp starts the register
 * and shows the main window before any case runs. FromMenu queues callbacks for the moment the
 * modal window is visible, then triggers the menu action. Reference and LandsOn keep one extra
 * table component, reused while its table and index stay the same; TearDown drops it before the
 * base fixture ends.
 */
#include "app/tests/TableWindowTestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form11.h"
#include "app/Form14.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/Form20.h"
#include "app/Form5.h"

namespace morvinttest {

const std::vector<TableWindowCase>& TableWindowCases() {
  // Built once. The first three cases are maintenance windows, the last three search windows, and
  // tests index them by that order.
  static const std::vector<TableWindowCase> cases = {
      {"Form2", [] { return Form1->Morvintd031; }, [] { return static_cast<TTableForm*>(Form2); }, true},
      {"Form11", [] { return Form1->Morvintd081; }, [] { return static_cast<TTableForm*>(Form11); }, true},
      {"Form17", [] { return Form1->Morvintd03081; }, [] { return static_cast<TTableForm*>(Form17); }, true},
      {"Form5", [] { return Form1->Morvintd034; }, [] { return static_cast<TTableForm*>(Form5); }, false},
      {"Form14", [] { return Form1->Morvintd084; }, [] { return static_cast<TTableForm*>(Form14); }, false},
      {"Form20", [] { return Form1->Morvintd03084; }, [] { return static_cast<TTableForm*>(Form20); }, false},
  };
  return cases;
}

void TableWindowTest::SetUp() {
  RegisterTest::SetUp();
  Start();
  Form1->Show();
  guitest::ProcessEvents();
}

void TableWindowTest::TearDown() {
  // The test's own component goes first, so it is closed before the base fixture tears the
  // register down.
  reference_.reset();
  RegisterTest::TearDown();
}

void TableWindowTest::FromMenu(const TableWindowCase& Case, const std::function<void()>& Body) {
  TTableForm* form = Case.Form();
  // This showing only: a late fallback must never touch the next one.
  auto showing = std::make_shared<bool>(true);
  // Body runs only once the window is both modal and visible. Afterwards "Befejezés" is clicked
  // only if Body left the window modal with no result set.
  guitest::RunWhen([form] { return form->Modal() && form->Widget()->isVisible(); },
                   [form, Body, showing] {
                     // The offscreen platform does not always hand the
                     // activation over from the main window by itself.
                     QApplication::setActiveWindow(form->Widget());
                     guitest::ProcessEvents();
                     Body();
                     // Body may have closed the window itself.
                     if (form->Modal() && form->ModalResult() == mrNone) form->BitBtn1->Button()->click();
                     // A post that fails keeps the window open; the checks
                     // that wanted that have seen it by now.
                     guitest::RunLater(50, [form, showing] {
                       // The 50 ms fallback checks the flag, so a window shown again later is
                       // never cancelled by an earlier showing's timer.
                       if (!*showing || !form->Modal()) return;
                       if (form->Table()->Active()) form->Table()->Cancel();
                       form->SetModalResult(mrCancel);
                     });
                   });
  bool ran = false;
  // A second watcher records that the window appeared, so a window that never shows fails the test
  // instead of quietly skipping Body.
  guitest::RunWhen([form] { return form->Modal() && form->Widget()->isVisible(); }, [&ran] { ran = true; });
  Case.Item()->Action()->trigger();
  *showing = false;
  guitest::ProcessEvents();
  EXPECT_TRUE(ran) << "the window was never shown";
  EXPECT_FALSE(form->Widget()->isVisible());
}

TZelTable& TableWindowTest::Reference(TTableForm* Form, const String& IndexName) {
  // The old component is destroyed before the new one opens, so at most one exists at a time.
  reference_.reset();
  reference_ = std::make_unique<TZelTable>();
  reference_->SetDatabaseName(u"ZelDatabase1");
  reference_->SetTableName(Form->Table()->TableName());
  reference_->SetIndexName(IndexName);
  reference_->Open();
  return *reference_;
}

String TableWindowTest::LandsOn(TTableForm* Form, const String& IndexName, const String& Text, const String& Field) {
  // The component is reopened only when the table or index differs, for example after the order
  // switch.
  if (!reference_ || reference_->TableName() != Form->Table()->TableName() || reference_->IndexName() != IndexName)
    Reference(Form, IndexName);
  // Refreshing picks up rows the window posted since the component opened.
  reference_->Refresh();
  reference_->FindNearest({Variant(Text)});
  return reference_->FieldByName(Field).AsString();
}

void TableWindowTest::Type(TTableForm* Form, const QString& Text) { guitest::TypeText(Form->Edit1->LineEdit(), Text); }

String TableWindowTest::Current(TTableForm* Form, const String& Field) {
  return Form->Table()->FieldByName(Field).AsString();
}

void TableWindowTest::Navigate(TTableForm* Form, TNavigateBtn Button) {
  // Search windows have no navigator, so calling this on one fails the test.
  auto* maintenance = dynamic_cast<TMaintenanceForm*>(Form);
  ASSERT_NE(maintenance, nullptr);
  maintenance->DBNavigator1->Button(Button)->click();
}

}  // namespace morvinttest

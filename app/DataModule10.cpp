/*
 * Builds the register's data module in code: one directory-type database component, three tables
 * bound to it by database name, a data source per table, and the table event handlers. The create
 * handler locates and prepares the data directory and records the path and whether this start
 * seeded it. Only on success does it point the database there and set ready_. Delete events ask
 * for confirmation, and post and delete events refresh the matching maintenance window's record
 * count.
 */
#include "app/DataModule10.h"

#include "app/DataDirectory.h"
#include "app/Form11.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/TableSeeder.h"
#include "engine/client/ZelDatabase.h"
#include "platform/gui/GuiApplication.h"
#include "platform/os/OsString.h"

TDataModule10* DataModule10 = nullptr;

// Throws instead of handing out a reference through a null pointer, so a window made too early
// fails with a message.
TDataModule10& TheDataModule10() {
  if (!DataModule10) throw Exception(u"The data module is not created yet");
  return *DataModule10;
}

namespace {
constexpr const char16_t* kErrorCaption = u"Hiba történt:";
}

TDataModule10::TDataModule10(TComponent* Owner) : TDataModule(Owner) {
  SetName(u"DataModule10");
  ZelDatabase1 = new TZelDatabase(this);
  ZelDatabase1->SetName(u"ZelDatabase1");
  // This name is what each table's SetDatabaseName in MakeTable refers to, so the two must stay
  // equal.
  ZelDatabase1->SetDatabaseName(u"ZelDatabase1");
  ZelDatabase1->SetExclusive(false);
  ZelDatabase1->SetReadOnly(false);
  ZelDatabase1->SetDatabaseType(zelds::dbtDirectory);
  ZelDatabase1->SetFlushMode(tfmDefault);
  ZelDatabase1->SetIndexPageSize(4096);
  ZelDatabase1->SetBlobBlockSize(512);

  // Each table opens under an index: tbl_0308 is ordered by KOD03, and the other two by KOD.
  tbl_03 = MakeTable(u"tbl_03", u"Morvint", u"KOD");
  tbl_08 = MakeTable(u"tbl_08", u"Morvint08", u"KOD");
  tbl_0308 = MakeTable(u"tbl_0308", u"Morvint0308", u"KOD03");
  tbl_03->BeforeDelete = [this](TDataSet& DataSet) { tbl_03BeforeDelete(DataSet); };
  tbl_08->BeforeDelete = [this](TDataSet& DataSet) { tbl_08BeforeDelete(DataSet); };
  tbl_0308->BeforeDelete = [this](TDataSet& DataSet) { tbl_0308BeforeDelete(DataSet); };
  tbl_03->AfterPost = [this](TDataSet& DataSet) { tbl_03AfterPost(DataSet); };
  tbl_03->AfterDelete = [this](TDataSet& DataSet) { tbl_03AfterDelete(DataSet); };
  tbl_08->AfterPost = [this](TDataSet& DataSet) { tbl_08AfterPost(DataSet); };
  tbl_08->AfterDelete = [this](TDataSet& DataSet) { tbl_08AfterDelete(DataSet); };
  tbl_0308->AfterPost = [this](TDataSet& DataSet) { tbl_0308AfterPost(DataSet); };
  tbl_0308->AfterDelete = [this](TDataSet& DataSet) { tbl_0308AfterDelete(DataSet); };

  dsr_03 = new TDataSource(this, tbl_03);
  dsr_03->SetName(u"dsr_03");
  dsr_08 = new TDataSource(this, tbl_08);
  dsr_08->SetName(u"dsr_08");
  dsr_0308 = new TDataSource(this, tbl_0308);
  dsr_0308->SetName(u"dsr_0308");

  // The file-system work runs from the create event, not in the constructor.
  SetOnCreate([this](TObject* Sender) { DataModuleCreate(Sender); });
}

TDataModule10::~TDataModule10() {
  // Windows built later must never reach a freed module through the global.
  if (DataModule10 == this) DataModule10 = nullptr;
}

TZelTable* TDataModule10::MakeTable(const String& Name, const String& TableName, const String& IndexName) {
  auto* table = new TZelTable(this);
  table->SetName(Name);
  table->SetDatabaseName(u"ZelDatabase1");
  table->SetTableName(TableName);
  table->SetIndexName(IndexName);
  return table;
}

void TDataModule10::DataModuleCreate(TObject*) {
  try {
    // path_ is stored before Prepare, so it holds the located path even when preparing fails;
    // ready_ becomes true only after the location is set.
    morvint::DataDirectory directory(morvint::DataDirectory::Locate());
    path_ = directory.Path();
    // The seeder builds the tables in the staging directory; seeded_ is true only when this call
    // did the seeding.
    seeded_ = directory.Prepare([](const std::string& Staging) { morvint::SeedTables(Staging); });
    ZelDatabase1->SetLocation(os::Utf8ToString(directory.Path()));
    ready_ = true;
  } catch (const morvint::EDataDirectory& e) {
    // Only EDataDirectory is caught here; any other exception leaves the handler.
    Application()->MessageBox(e.Message(), kErrorCaption, MB_OK | MB_ICONSTOP);
  }
}

void TDataModule10::ConfirmDelete() {
  // Any answer but Yes calls Abort, which stops the delete.
  if (Application()->MessageBox(u"Biztosan törölhető ?", u"Törlés jóváhagyás:", MB_YESNO | MB_ICONQUESTION) != IDYES)
    Abort();
}

void TDataModule10::tbl_03BeforeDelete(TDataSet&) { ConfirmDelete(); }
void TDataModule10::tbl_08BeforeDelete(TDataSet&) { ConfirmDelete(); }
void TDataModule10::tbl_0308BeforeDelete(TDataSet&) { ConfirmDelete(); }

namespace {
// Only the maintenance window's label follows: the search windows count
// when they are shown.
void ShowCount(TTableForm* Window) {
  // Null when that window is not made, and then nothing is updated.
  if (Window) Window->ShowRecordCount();
}
}  // namespace

// Each table is tied to its own window: tbl_03 to Form2, tbl_08 to Form11, and tbl_0308 to Form17.
void TDataModule10::tbl_03AfterPost(TDataSet&) { ShowCount(Form2); }
void TDataModule10::tbl_03AfterDelete(TDataSet&) { ShowCount(Form2); }
void TDataModule10::tbl_08AfterPost(TDataSet&) { ShowCount(Form11); }
void TDataModule10::tbl_08AfterDelete(TDataSet&) { ShowCount(Form11); }
void TDataModule10::tbl_0308AfterPost(TDataSet&) { ShowCount(Form17); }
void TDataModule10::tbl_0308AfterDelete(TDataSet&) { ShowCount(Form17); }

// The register's data module: the one database component, the three table
// data sets and their data sources, which every window binds to.
//
// Its create handler finds the data directory (seeding it on a first start,
// DataDirectory.h) and points the database there. A directory that cannot
// be used is said once in a message box; the tables then stay closed and
// the main window still opens.
#pragma once

#include <string>

#include "engine/client/ZelDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/gui/GuiForms.h"

// Only named here: the database component's header brings the storage
// layer's file modes, whose names meet the report engine's, and the record
// reports' units include this header beside the report engine's.
class TZelDatabase;

class TDataModule10 : public TDataModule {
 public:
  explicit TDataModule10(TComponent* Owner);
  ~TDataModule10() override;

  TZelDatabase* ZelDatabase1;
  TZelTable* tbl_03;
  TZelTable* tbl_08;
  TZelTable* tbl_0308;
  TDataSource* dsr_03;
  TDataSource* dsr_08;
  TDataSource* dsr_0308;

  void DataModuleCreate(TObject* Sender);
  void tbl_03BeforeDelete(TDataSet& DataSet);
  void tbl_08BeforeDelete(TDataSet& DataSet);
  void tbl_0308BeforeDelete(TDataSet& DataSet);
  // The maintenance window's count label follows every post and delete.
  void tbl_03AfterPost(TDataSet& DataSet);
  void tbl_03AfterDelete(TDataSet& DataSet);
  void tbl_08AfterPost(TDataSet& DataSet);
  void tbl_08AfterDelete(TDataSet& DataSet);
  void tbl_0308AfterPost(TDataSet& DataSet);
  void tbl_0308AfterDelete(TDataSet& DataSet);

  // True once the database points at a usable data directory.
  bool DataDirectoryReady() const { return ready_; }
  // True when this start built the tables.
  bool Seeded() const { return seeded_; }
  const std::string& DataDirectoryPath() const { return path_; }

 private:
  TZelTable* MakeTable(const String& Name, const String& TableName, const String& IndexName);
  // The one delete confirmation: No aborts the delete silently.
  void ConfirmDelete();

  bool ready_ = false;
  bool seeded_ = false;
  std::string path_;
};

// Set while the data module exists.
extern TDataModule10* DataModule10;

// The data module the windows are built over; an error, never a null
// dereference, when a window is made before it.
TDataModule10& TheDataModule10();

/*
 * Record report over the data module's tbl_03 table; destruction clears the global pointer only
 * when it still points at this report.
 */
#include "app/BrisaReport9.h"

#include "app/DataModule10.h"

TBrisaReport9* BrisaReport9 = nullptr;

TBrisaReport9::TBrisaReport9(TComponent* Owner)
    : TRecordReport(Owner, {u"BrisaReport9", TheDataModule10().tbl_03, u"Tárolt Morvintód '03 adat"}) {}

TBrisaReport9::~TBrisaReport9() {
  if (BrisaReport9 == this) BrisaReport9 = nullptr;
}

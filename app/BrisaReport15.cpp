/*
 * Record report over the data module's tbl_08 table; destruction clears the global pointer only
 * when it still points at this report.
 */
#include "app/BrisaReport15.h"

#include "app/DataModule10.h"

TBrisaReport15* BrisaReport15 = nullptr;

TBrisaReport15::TBrisaReport15(TComponent* Owner)
    : TRecordReport(Owner, {u"BrisaReport15", TheDataModule10().tbl_08, u"Tárolt Morvintód '08 adat"}) {}

TBrisaReport15::~TBrisaReport15() {
  if (BrisaReport15 == this) BrisaReport15 = nullptr;
}

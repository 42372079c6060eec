// The '08 table's record report.
#pragma once

#include "app/RecordReport.h"

class TBrisaReport15 : public TRecordReport {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TBrisaReport15(TComponent* Owner);
  ~TBrisaReport15() override;
};

// Set while the report exists.
extern TBrisaReport15* BrisaReport15;

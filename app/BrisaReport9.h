// The '03 table's record report.
#pragma once

#include "app/RecordReport.h"

class TBrisaReport9 : public TRecordReport {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TBrisaReport9(TComponent* Owner);
  ~TBrisaReport9() override;
};

// Set while the report exists.
extern TBrisaReport9* BrisaReport9;

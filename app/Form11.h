// The '08 table's maintenance window.
#pragma once

#include "app/MaintenanceForm.h"

class TForm11 : public TMaintenanceForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm11(TComponent* Owner);
  ~TForm11() override;
};

// Set while the window exists.
extern TForm11* Form11;

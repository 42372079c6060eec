// The '03 table's maintenance window.
#pragma once

#include "app/MaintenanceForm.h"

class TForm2 : public TMaintenanceForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm2(TComponent* Owner);
  ~TForm2() override;
};

// Set while the window exists.
extern TForm2* Form2;

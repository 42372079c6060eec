// The crosswalk's maintenance window.
#pragma once

#include "app/MaintenanceForm.h"

class TForm17 : public TMaintenanceForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm17(TComponent* Owner);
  ~TForm17() override;
};

// Set while the window exists.
extern TForm17* Form17;

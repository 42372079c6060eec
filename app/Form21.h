// The crosswalk's filter window.
#pragma once

#include "app/FilterForm.h"

class TForm21 : public TFilterForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm21(TComponent* Owner);
  ~TForm21() override;
};

// Set while the window exists.
extern TForm21* Form21;

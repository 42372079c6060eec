// The crosswalk's search window (no print button).
#pragma once

#include "app/SearchForm.h"

class TForm20 : public TSearchForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm20(TComponent* Owner);
  ~TForm20() override;
};

// Set while the window exists.
extern TForm20* Form20;

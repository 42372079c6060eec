// The '08 table's filter window.
#pragma once

#include "app/FilterForm.h"

class TForm16 : public TFilterForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm16(TComponent* Owner);
  ~TForm16() override;
};

// Set while the window exists.
extern TForm16* Form16;

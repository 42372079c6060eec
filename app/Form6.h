// The '03 table's filter window.
#pragma once

#include "app/FilterForm.h"

class TForm6 : public TFilterForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm6(TComponent* Owner);
  ~TForm6() override;
};

// Set while the window exists.
extern TForm6* Form6;

// The '03 table's search window.
#pragma once

#include "app/SearchForm.h"

class TForm5 : public TSearchForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm5(TComponent* Owner);
  ~TForm5() override;
};

// Set while the window exists.
extern TForm5* Form5;

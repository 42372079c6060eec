// The '08 table's search window.
#pragma once

#include "app/SearchForm.h"

class TForm14 : public TSearchForm {
 public:
  // Needs the data module, which the start-up creates first.
  explicit TForm14(TComponent* Owner);
  ~TForm14() override;
};

// Set while the window exists.
extern TForm14* Form14;

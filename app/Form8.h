// The picture window the About box shows on a double-click of its author
// line: a framed picture without border or caption; a click on the
// picture or its frame closes it.
#pragma once

#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"

class TForm8 : public TForm {
 public:
  explicit TForm8(TComponent* Owner);
  ~TForm8() override;

  TPanel* Panel1;
  TImage* Image1;

  void Image1Click(TObject* Sender);
  void Panel1Click(TObject* Sender);
};

// Set while the picture window exists.
extern TForm8* Form8;

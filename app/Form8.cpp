/*
 * Builds the borderless picture window in code, with the picture framed inside a lowered panel,
 * and closes it on a click on either. The destructor clears the global pointer only while it still
 * points at this window.
 */
#include "app/Form8.h"

#include "app/RegisterResources.h"

TForm8* Form8 = nullptr;

TForm8::TForm8(TComponent* Owner) : TForm(Owner) {
  SetName(u"Form8");
  SetBorderStyle(bsNone);
  SetPosition(poScreenCenter);
  SetClientWidth(145);
  SetClientHeight(153);

  Panel1 = gui::Place<TPanel>(this, this, 0, 0, 145, 153);
  Panel1->SetName(u"Panel1");
  Panel1->SetBevelOuter(bvLowered);
  Panel1->SetBorderWidth(4);
  Image1 = gui::Place<TImage>(this, Panel1, 8, 8, 129, 137);
  Image1->SetName(u"Image1");
  // The picture is read from the compiled-in resources, so they are registered first; a second
  // window's call registers nothing again.
  morvint::InitResources();
  Image1->Picture()->LoadFromResource(u":/morvint/pictures/Form8Image1.png");

  Image1->SetOnClick([this](TObject* Sender) { Image1Click(Sender); });
  Panel1->SetOnClick([this](TObject* Sender) { Panel1Click(Sender); });
}

TForm8::~TForm8() {
  if (Form8 == this) Form8 = nullptr;
}

void TForm8::Image1Click(TObject*) { Close(); }
void TForm8::Panel1Click(TObject*) { Close(); }

/*
 * Starts the register. StartRegister makes every form and the data module in a fixed order after
 * the style and title; RunRegister runs that between the engines' start and stop and then runs the
 * message loop.
 */
#include "app/RegisterProgram.h"

#include "app/BrisaReport15.h"
#include "app/BrisaReport9.h"
#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/Form11.h"
#include "app/Form14.h"
#include "app/Form16.h"
#include "app/Form17.h"
#include "app/Form2.h"
#include "app/Form20.h"
#include "app/Form21.h"
#include "app/Form5.h"
#include "app/Form6.h"
#include "app/Form7.h"
#include "app/Form8.h"
#include "platform/gui/GuiStyles.h"

namespace morvint {

void StartRegister(TApplication& App) {
  App.Initialize();
  TStyleManager::TrySetStyle(kStyleName, true);
  App.SetTitle(kApplicationTitle);
  App.CreateForm(Form1);
  App.CreateForm(DataModule10);
  App.CreateForm(Form2);
  App.CreateForm(Form5);
  App.CreateForm(Form6);
  App.CreateForm(Form7);
  App.CreateForm(Form8);
  App.CreateForm(BrisaReport9);
  App.CreateForm(Form11);
  App.CreateForm(Form14);
  App.CreateForm(BrisaReport15);
  App.CreateForm(Form16);
  App.CreateForm(Form17);
  App.CreateForm(Form20);
  App.CreateForm(Form21);
}

int RunRegister(int argc, char** argv) {
  EngineScope engines;
  {
    TApplication app(argc, argv);
    StartRegister(app);
    app.Run();
  }
  // Always 0: the message loop's outcome is not turned into an exit code.
  return 0;
}

}  // namespace morvint

/*
 * Builds the register's main window: a stretched background picture, a yellow title label over it,
 * a status bar that shows hints, and a three-level menu. Its leaf items open the maintenance,
 * search and filter windows modally, and also open the description document, the about box, the
 * updater and the exit question. The three tables open on each showing, but only once the data
 * module reports a ready data directory. Exit comes either through closing the window, which asks
 * in FormClose, or through the menu, which asks itself and then terminates. The updater path
 * writes an encoded request with UUE before it starts the updater and ends the program.
 */
#include "app/Form1.h"

#include <QCoreApplication>

#include "app/DataModule10.h"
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
#include "app/RegisterResources.h"
#include "app/UpdateRequest.h"
#include "platform/graphics/GfxText.h"
#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiShell.h"

// The destructor clears this only while it still points to that window, so a second instance being
// destroyed leaves it alone.
TForm1* Form1 = nullptr;

namespace {

// Used twice, as the window caption and as the label drawn over the picture.
constexpr const char16_t* kTitle = u"Morvintódok jegyzéke V2.0.0.0";
// Put in the status bar while the exit question is open, in both exit paths.
constexpr const char16_t* kExitHint = u"Program használatának befejezése !";
// Spelled out so the name stays in composed form (NFC) whatever the editor does.
constexpr const char16_t* kDescription = u"Le\u00EDr\u00E1s.pdf";

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  SetName(u"Form1");
  SetCaption(kTitle);
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu, biMinimize});
  SetColor(clSilver);
  SetPosition(poScreenCenter);
  SetClientWidth(537);
  SetClientHeight(333);

  // The picture fills the client width and stops at 313, leaving the bottom strip to the 19-pixel
  // status bar placed at 314.
  Image1 = gui::Place<TImage>(this, this, 0, 0, 537, 313);
  Image1->SetName(u"Image1");
  Image1->SetStretch(true);
  // The resources are initialised before the first load from a resource path.
  morvint::InitResources();
  Image1->Picture()->LoadFromResource(u":/morvint/pictures/Image1.jpg");

  // The label is right-justified and transparent, so the title sits in the picture's lower right
  // corner with the picture showing through.
  Label1 = gui::Place<TLabel>(this, this, 288, 286, 240, 19);
  Label1->SetName(u"Label1");
  Label1->SetTransparent(true);
  Label1->SetAlignment(taRightJustify);
  Label1->Font()->SetName(u"Times New Roman");
  Label1->Font()->SetHeight(-12);
  Label1->Font()->SetStyle({fsBold, fsItalic});
  Label1->Font()->SetColor(clYellow);
  Label1->SetCaption(kTitle);

  StatusBar1 = gui::Place<TStatusBar>(this, this, 0, 314, 537, 19);
  StatusBar1->SetName(u"StatusBar1");
  StatusBar1->SetAlign(alBottom);
  StatusBar1->SetSimplePanel(true);
  // AutoHint puts the hint of the menu item under the pointer into the simple panel.
  StatusBar1->SetAutoHint(true);

  // MainMenu1 is only created inside BuildMenu, so BuildMenu must run before SetMenu.
  BuildMenu();
  SetMenu(MainMenu1);

  // The encoder is owned by the window and is handed to WriteUpdateRequest in Keress3Click.
  UUE = new TUUEncoder(this);
  UUE->SetName(u"UUE");
  UUE->SetFillChar('`');

  // The default value is the directory of the running executable; SetProgramDirectory can replace
  // it afterwards.
  programDirectory_ = gfx::FromQString(QCoreApplication::applicationDirPath());
  // The handlers are attached last, after every control they touch exists.
  SetOnShow([this](TObject* Sender) { FormShow(Sender); });
  SetOnClose([this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); });
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

// Each item is owned by the window and appended to its parent, so the menu order follows the order
// of the calls in BuildMenu.
TMenuItem* TForm1::AddItem(TMenuItem* Parent, const char16_t* Name, const char16_t* Caption, const char16_t* Hint) {
  auto* item = new TMenuItem(this);
  item->SetName(Name);
  item->SetCaption(Caption);
  item->SetHint(Hint);
  Parent->Add(item);
  return item;
}

void TForm1::BuildMenu() {
  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName(u"MainMenu1");
  TMenuItem* root = MainMenu1->Items();

  Mveletek1 = AddItem(root, u"Mveletek1", u"Műveletek", u"Program eljárásai !");
  Adatkarbantarts1 = AddItem(Mveletek1, u"Adatkarbantarts1", u"Adatkarbantartás", u"Adatok karbantartása !");
  Morvintd031 = AddItem(Adatkarbantarts1, u"Morvintd031", u"Morvintód '03",
                        u"Morvintód '03 adatok karbantartása (felvétel, módosítás, törlés) !");
  Morvintd081 = AddItem(Adatkarbantarts1, u"Morvintd081", u"Morvintód '08",
                        u"Morvintód '08 adatok karbantartása (felvétel, módosítás, törlés) !");
  Morvintd03081 = AddItem(Adatkarbantarts1, u"Morvintd03081", u"Morvintód '03 - '08",
                          u"Morvintód '03 - '08 fordítókulcs adatok karbantartása (felvétel, módosítás, törlés) !");
  // An item captioned "-" is drawn as a separator line.
  N2 = AddItem(Mveletek1, u"N2", u"-", u"");
  Keress1 = AddItem(Mveletek1, u"Keress1", u"Keresés", u"Adatok keresése !");
  Morvintd034 = AddItem(Keress1, u"Morvintd034", u"Morvintód '03", u"Morvintód '03 adatok keresése !");
  Morvintd084 = AddItem(Keress1, u"Morvintd084", u"Morvintód '08", u"Morvintód '08 adatok keresése !");
  Morvintd03084 = AddItem(Keress1, u"Morvintd03084", u"Morvintód '03 - '08",
                          u"Morvintód '03 - '08 fordítókulcs adatok keresése !");
  N3 = AddItem(Mveletek1, u"N3", u"-", u"");
  Szrs1 = AddItem(Mveletek1, u"Szrs1", u"Szűrés", u"Megjelenítendő adatok szűrése !");
  Morvintd035 = AddItem(Szrs1, u"Morvintd035", u"Morvintód '03", u"Megjelenítendő morvintód '03 adatok szűrése !");
  Morvintd085 = AddItem(Szrs1, u"Morvintd085", u"Morvintód '08", u"Megjelenítendő morvintód '08 adatok szűrése !");
  Morvintd03085 = AddItem(Szrs1, u"Morvintd03085", u"Morvintód '03 - '08",
                          u"Megjelenítendő morvintód '03 - '08 fordítókulcs adatok szűrése !");

  Informci1 = AddItem(root, u"Informci1", u"Információ", u"Programmal kapcsolatos információk !");
  Lers1 = AddItem(Informci1, u"Lers1", u"Leírás", u"Program használatának leírása !");
  N5 = AddItem(Informci1, u"N5", u"-", u"");
  Frissts1 = AddItem(Informci1, u"Frissts1", u"Frissítés", u"Frissítés keresése (internet kapcsolat szükséges) !");
  Keress3 = AddItem(Frissts1, u"Keress3", u"Keresés", u"Újabb verzió keresése, letöltése és telepítése !");
  N4 = AddItem(Informci1, u"N4", u"-", u"");
  Nvjegy1 = AddItem(Informci1, u"Nvjegy1", u"Névjegy", u"Program bemutatkozása !");

  Keress2 = AddItem(root, u"Keress2", u"Kilépés", u"Program használatának befejezése !");
  Befejezs1 = AddItem(Keress2, u"Befejezs1", u"Befejezés", u"Program használatának befejezése !");

  // Only the leaf items get click handlers; the items above them just open their submenus.
  Lers1->SetOnClick([this](TObject* Sender) { Lers1Click(Sender); });
  Befejezs1->SetOnClick([this](TObject* Sender) { Befejezs1Click(Sender); });
  Nvjegy1->SetOnClick([this](TObject* Sender) { Nvjegy1Click(Sender); });
  Keress3->SetOnClick([this](TObject* Sender) { Keress3Click(Sender); });
  Morvintd031->SetOnClick([this](TObject* Sender) { Morvintd031Click(Sender); });
  Morvintd081->SetOnClick([this](TObject* Sender) { Morvintd081Click(Sender); });
  Morvintd03081->SetOnClick([this](TObject* Sender) { Morvintd03081Click(Sender); });
  Morvintd034->SetOnClick([this](TObject* Sender) { Morvintd034Click(Sender); });
  Morvintd084->SetOnClick([this](TObject* Sender) { Morvintd084Click(Sender); });
  Morvintd03084->SetOnClick([this](TObject* Sender) { Morvintd03084Click(Sender); });
  Morvintd035->SetOnClick([this](TObject* Sender) { Morvintd035Click(Sender); });
  Morvintd085->SetOnClick([this](TObject* Sender) { Morvintd085Click(Sender); });
  Morvintd03085->SetOnClick([this](TObject* Sender) { Morvintd03085Click(Sender); });
}

void TForm1::FormShow(TObject*) {
  // Without a usable data directory the data module has said so already;
  // opening would only repeat it for every table.
  if (!DataModule10 || !DataModule10->DataDirectoryReady()) return;
  // The tables open only after the readiness check above has passed; a missing data module skips
  // all three.
  DataModule10->tbl_03->SetActive(true);
  DataModule10->tbl_08->SetActive(true);
  DataModule10->tbl_0308->SetActive(true);
}

// Only Yes counts; No or dismissing the box gives false.
bool TForm1::ConfirmExit() {
  return Application()->MessageBox(u"Biztosan be kívánja fejezni a program használatát ?", u"Program vége:",
                                   MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TForm1::FormClose(TObject*, TCloseAction& Action) {
  StatusBar1->SetSimpleText(kExitHint);
  // caNone cancels the close, so the window and the tables stay open.
  if (!ConfirmExit()) {
    // The text stays until the next hint replaces it.
    Action = caNone;
    return;
  }
  // Tables are closed only when the data module exists, mirroring the check in FormShow.
  StatusBar1->SetSimpleText(String());
  if (DataModule10) {
    DataModule10->tbl_03->Close();
    DataModule10->tbl_08->Close();
    DataModule10->tbl_0308->Close();
  }
}

void TForm1::Befejezs1Click(TObject*) {
  StatusBar1->SetSimpleText(kExitHint);
  // Terminate ends the loop without closing the window, so FormClose does
  // not ask a second time.
  if (ConfirmExit()) Application()->Terminate();
  // The hint is cleared whether or not the user confirmed.
  StatusBar1->SetSimpleText(String());
}

void TForm1::Lers1Click(TObject*) {
  // Only a document is handed to the desktop: a program of that name would
  // never be run.
  if (!gui::OpenDocument(kDescription, programDirectory_))
    Application()->MessageBox(u"Leírás.pdf állomány nem található vagy nincs telepítve Acrobat olvasó program !!!",
                              u"Hiba történt:", MB_OK);
}

// The about box; its contents are refreshed each time it is shown.
void TForm1::Nvjegy1Click(TObject*) { Form7->ShowModal(); }

void TForm1::Keress3Click(TObject*) {
  // A request that cannot be written raises the input/output error, which
  // the application shows; nothing is started then.
  const std::string dataDirectory = DataModule10 ? DataModule10->DataDirectoryPath() : std::string();
  morvint::WriteUpdateRequest(dataDirectory, *UUE);
  // Only an updater that runs may take over: without one the program stays,
  // and the request waits for the next try.
  if (!morvint::StartUpdater(programDirectory_, dataDirectory)) {
    Application()->MessageBox(u"Update.exe program nem található vagy nem indítható !!!", u"Hiba történt:", MB_OK);
    return;
  }
  // The program ends only after the updater has started.
  Application()->Terminate();
}

// The nine items map to windows as follows: maintenance to Form2, Form11 and Form17; search to
// Form5, Form14 and Form20; filter to Form6, Form16 and Form21. Each map is for '03, '08 and the
// crosswalk, in that order.
void TForm1::Morvintd031Click(TObject*) { Form2->ShowModal(); }
void TForm1::Morvintd081Click(TObject*) { Form11->ShowModal(); }
void TForm1::Morvintd03081Click(TObject*) { Form17->ShowModal(); }
void TForm1::Morvintd034Click(TObject*) { Form5->ShowModal(); }
void TForm1::Morvintd084Click(TObject*) { Form14->ShowModal(); }
void TForm1::Morvintd03084Click(TObject*) { Form20->ShowModal(); }
void TForm1::Morvintd035Click(TObject*) { Form6->ShowModal(); }
void TForm1::Morvintd085Click(TObject*) { Form16->ShowModal(); }
void TForm1::Morvintd03085Click(TObject*) { Form21->ShowModal(); }

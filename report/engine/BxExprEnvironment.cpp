// The function library, environment entries and environments, and the
// expression unit's process-wide state.
//
// An environment's entries are compiled while its prepare count is above
// zero. Every evaluator's Prepare and UnPrepare also prepare and unprepare
// the process-wide environment, and its entries' evaluators do the same; a
// flag keeps the process-wide environment from being unprepared from within
// an unprepare, so once its entries are compiled they stay compiled for the
// rest of the process.
//
// Entries are shared with the wrappers and constant handles only weakly: an
// entry dies when its environment drops it, and what still points at it
// then answers "Unknown function" or does nothing.
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/data/DataText.h"
#include "platform/gui/GuiApplication.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxExpr.h"

namespace {

std::atomic<TBxFunctionLibrary*> gLibrary{nullptr};
std::atomic<TBxEvEnvironment*> gEnvironment{nullptr};
std::atomic<char16_t> gArgSeparator{u','};
// Set while an environment unprepares, so that the process-wide one is not
// unprepared from within. Read and written only under the process-wide
// environment's lock, which the unpreparing environment holds throughout.
bool gUnpreparing = false;

// How many entries the evaluations on this thread are nested in.
thread_local int gEntryNesting = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Library

std::vector<String> TBxLibrary::EntryList() const {
  std::vector<String> names;
  for (const auto& entry : Entries) names.push_back(entry->FName);
  return names;
}

TBxLibraryEntry* TBxLibrary::GetEntry(int index) const {
  return index >= 0 && index < Count() ? Entries[size_t(index)].get() : nullptr;
}

int TBxLibrary::IndexOf(std::u16string_view name) const {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (data::SameText(Entries[i]->FName, name)) return int(i);
  return -1;
}

void TBxLibrary::Add(const TBxLibraryItemClass& item, const String& name, const String& data,
                     const String& vendor, const String& description) {
  auto entry = std::make_unique<TBxLibraryEntry>();
  entry->FDescription = description;
  entry->FData = data;
  entry->FItem = item;
  entry->FName = data::UpperCase(name);
  entry->FVendor = vendor;
  Entries.push_back(std::move(entry));
}

std::unique_ptr<TBxEvElement> TBxFunctionLibrary::GetFunction(const String& name) const {
  if (TBxLibraryEntry* entry = GetEntry(IndexOf(name))) {
    if (std::unique_ptr<TBxEvElementFunction> function = entry->Item().Create()) return function;
  }
  return std::make_unique<TBxEvElementError>(os::Format(bx::msg::kUnknownFunction, name));
}

// ---------------------------------------------------------------------------
// Entries

TBxEvEmbeddedFunction::TBxEvEmbeddedFunction(const String& expression)
    : FEvaluator(std::make_unique<TBxEvaluator>()), FExpression(expression) {}

TBxEvEmbeddedFunction::~TBxEvEmbeddedFunction() = default;

TBxEvResult TBxEvEmbeddedFunction::Value() {
  std::unique_lock<std::recursive_mutex> lock;
  if (FOwner) lock = std::unique_lock(FOwner->Lock());
  if (FInEvaluate) return TBxEvResult::Error(bx::msg::kRecursiveCall);
  if (gEntryNesting >= kBxMaxEntryNesting) return TBxEvResult::Error(bx::msg::kTooComplex);
  // An entry of an environment that is not prepared has nothing to give;
  // that is an error value here, not a raise in the middle of a report.
  if (!FEvaluator->Prepared()) return TBxEvResult::Error(bx::msg::kNotPrepared);
  FInEvaluate = true;
  ++gEntryNesting;
  struct Clear {
    TBxEvEmbeddedFunction& e;
    ~Clear() {
      e.FInEvaluate = false;
      --gEntryNesting;
    }
  } clear{*this};
  return FEvaluator->Value();
}

void TBxEvEmbeddedFunction::Reset() {
  std::unique_lock<std::recursive_mutex> lock;
  if (FOwner) lock = std::unique_lock(FOwner->Lock());
  FEvaluator->Reset();
}

void TBxEvEmbeddedFunction::Compile(TBxDataSetList* dataSets, TBxEvEnvironment* environment) {
  FEvaluator->SetDataSets(dataSets);
  FEvaluator->SetEnvironment(environment);
  FEvaluator->Prepare(FExpression);
  ++FGeneration;
}

TBxEvElement* TBxEvConstant::Element() const {
  std::shared_ptr<TBxEvEmbeddedFunction> entry = FEntry.lock();
  if (!entry || entry->FGeneration != FGeneration) return nullptr;
  return entry->Peek(0);
}

// ---------------------------------------------------------------------------
// Environments

TBxEvEnvironment::TBxEvEnvironment() = default;

TBxEvEnvironment::~TBxEvEnvironment() {
  // The entries go before the list their evaluators were handed.
  Clear();
  OwnDataSets.reset();
}

int TBxEvEnvironment::Count() const {
  std::lock_guard lock(FLock);
  return int(FItems.size());
}

String TBxEvEnvironment::Strings(int index) const {
  std::lock_guard lock(FLock);
  return index >= 0 && index < int(FItems.size()) ? FItems[size_t(index)].Name : String();
}

int TBxEvEnvironment::IndexOf(std::u16string_view name) const {
  std::lock_guard lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (data::SameText(FItems[i].Name, name)) return int(i);
  return -1;
}

TBxEvEmbeddedFunction* TBxEvEnvironment::Objects(int index) const {
  std::lock_guard lock(FLock);
  return index >= 0 && index < int(FItems.size()) ? FItems[size_t(index)].Entry.get() : nullptr;
}

std::shared_ptr<TBxEvEmbeddedFunction> TBxEvEnvironment::NewEntry(const String& expression) {
  auto entry = std::make_shared<TBxEvEmbeddedFunction>(expression);
  entry->FOwner = this;
  return entry;
}

void TBxEvEnvironment::CompileIfPrepared(const std::shared_ptr<TBxEvEmbeddedFunction>& entry) {
  if (PrepareCount > 0) entry->Compile(Datasets(), this);
}

void TBxEvEnvironment::Clear() {
  std::lock_guard lock(FLock);
  std::vector<Item> gone = std::move(FItems);
  FItems.clear();
  gone.clear();
}

void TBxEvEnvironment::AddFunction(const String& name, const String& expression) {
  std::lock_guard lock(FLock);
  String upper = data::UpperCase(name);
  if (IndexOf(upper) >= 0) return;
  // Only the new entry is compiled: compiling another one again would free
  // the elements that prepared expressions and constant handles rely on. It
  // is in the list first, so that it may name itself.
  FItems.push_back(Item{upper, NewEntry(expression)});
  CompileIfPrepared(FItems.back().Entry);
}

void TBxEvEnvironment::DeleteFunction(const String& name) {
  std::lock_guard lock(FLock);
  int index = IndexOf(name);
  if (index < 0) return;
  std::shared_ptr<TBxEvEmbeddedFunction> gone = std::move(FItems[size_t(index)].Entry);
  FItems.erase(FItems.begin() + index);
}

void TBxEvEnvironment::RenameFunction(int index, const String& name) {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= int(FItems.size())) return;
  FItems[size_t(index)].Name = data::UpperCase(name);
}

void TBxEvEnvironment::ReplaceFunction(int index, const String& expression) {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= int(FItems.size())) return;
  // Wrappers of prepared expressions hold the old entry weakly: they answer
  // "Unknown function" rather than reach a freed one.
  std::shared_ptr<TBxEvEmbeddedFunction> gone = std::move(FItems[size_t(index)].Entry);
  FItems[size_t(index)].Entry = NewEntry(expression);
  CompileIfPrepared(FItems[size_t(index)].Entry);
}

std::unique_ptr<TBxEvElement> TBxEvEnvironment::Element(const String& name) {
  std::lock_guard lock(FLock);
  int index = IndexOf(name);
  if (index < 0) return std::make_unique<TBxEvElementError>(os::Format(bx::msg::kUnknownFunction, name));
  return std::make_unique<TBxEvElementWrapper>(FItems[size_t(index)].Entry, name);
}

TBxEvResult TBxEvEnvironment::Value(const String& name) {
  std::shared_ptr<TBxEvEmbeddedFunction> entry;
  {
    std::lock_guard lock(FLock);
    int index = IndexOf(name);
    if (index < 0) return TBxEvResult::Error();
    entry = FItems[size_t(index)].Entry;
  }
  return entry->Value();
}

void TBxEvEnvironment::Prepare() {
  std::lock_guard lock(FLock);
  if (PrepareCount++ > 0) return;
  // An entry compiled here may add to the list (it cannot, but a copy keeps
  // the walk safe whatever compiling does).
  std::vector<std::shared_ptr<TBxEvEmbeddedFunction>> entries;
  for (const Item& item : FItems) entries.push_back(item.Entry);
  for (const auto& entry : entries) entry->Compile(Datasets(), this);
}

void TBxEvEnvironment::Unprepare() {
  std::lock_guard lock(FLock);
  TBxEvEnvironment* global = GlobalEnvironment();
  // A report's environment before the process-wide one: the flag lives under
  // the latter's lock.
  std::unique_lock<std::recursive_mutex> globalLock;
  if (global && global != this) globalLock = std::unique_lock(global->FLock);
  if (global == this && gUnpreparing) return;
  const bool hadFlag = gUnpreparing;
  if (global) gUnpreparing = true;
  if (PrepareCount > 0 && --PrepareCount == 0) {
    for (const Item& item : FItems) item.Entry->FEvaluator->UnPrepare();
  }
  if (global) gUnpreparing = hadFlag;
}

bool TBxEvEnvironment::Prepared() const {
  std::lock_guard lock(FLock);
  return PrepareCount > 0;
}

TBxDataSetList* TBxEvEnvironment::Datasets() {
  std::lock_guard lock(FLock);
  if (!FDatasets) {
    OwnDataSets = std::make_unique<TBxDataSetList>();
    FDatasets = OwnDataSets.get();
  }
  return FDatasets;
}

void TBxEvEnvironment::SetDatasets(TBxDataSetList* list) {
  std::lock_guard lock(FLock);
  if (OwnDataSets && OwnDataSets.get() != list) OwnDataSets.reset();
  FDatasets = list;
}

TBxEvConstant TBxEvEnvironment::GetConstant(const String& name) {
  std::lock_guard lock(FLock);
  TBxEvConstant constant;
  int index = IndexOf(name);
  if (index < 0) return constant;
  const auto& entry = FItems[size_t(index)].Entry;
  if (!entry->FEvaluator->Prepared() || !entry->Peek(0)) return constant;
  constant.FEntry = entry;
  constant.FGeneration = entry->FGeneration;
  return constant;
}

namespace {

// Runs `change` on the handle's element under the lock of the environment
// that owns it, when the handle is still good.
template <class Change>
void ChangeConstant(const TBxEvConstant& constant, std::shared_ptr<TBxEvEmbeddedFunction> entry,
                    std::recursive_mutex* lock, Change change) {
  if (!entry) return;
  std::unique_lock<std::recursive_mutex> guard;
  if (lock) guard = std::unique_lock(*lock);
  if (TBxEvElement* element = constant.Element()) change(element);
}

}  // namespace

void TBxEvEnvironment::SetConstant(const TBxEvConstant& constant, const TBxEvResult& value) {
  std::shared_ptr<TBxEvEmbeddedFunction> entry = constant.FEntry.lock();
  std::recursive_mutex* lock = entry && entry->FOwner ? &entry->FOwner->FLock : nullptr;
  ChangeConstant(constant, entry, lock, [&](TBxEvElement* element) {
    if (auto* c = dynamic_cast<TBxEvElementConstant*>(element)) {
      c->SetConstant(value);
    } else if (auto* s = dynamic_cast<TBxEvElementString*>(element)) {
      if (value.Kind == resString) s->SetText(value.StringVal);
    }
  });
}

void TBxEvEnvironment::SetStringConstant(const TBxEvConstant& constant, const String& text) {
  std::shared_ptr<TBxEvEmbeddedFunction> entry = constant.FEntry.lock();
  std::recursive_mutex* lock = entry && entry->FOwner ? &entry->FOwner->FLock : nullptr;
  ChangeConstant(constant, entry, lock, [&](TBxEvElement* element) {
    if (auto* s = dynamic_cast<TBxEvElementString*>(element)) s->SetText(text);
  });
}

void TBxEvEnvironment::SetIntegerConstant(const TBxEvConstant& constant, int32_t value) {
  SetNumericConstant(constant, TBxEvResult::Int(value));
}

void TBxEvEnvironment::SetFloatConstant(const TBxEvConstant& constant, double value) {
  SetNumericConstant(constant, TBxEvResult::Double(value));
}

void TBxEvEnvironment::SetBooleanConstant(const TBxEvConstant& constant, bool value) {
  SetNumericConstant(constant, TBxEvResult::Bool(value));
}

void TBxEvEnvironment::SetNumericConstant(const TBxEvConstant& constant, const TBxEvResult& value) {
  std::shared_ptr<TBxEvEmbeddedFunction> entry = constant.FEntry.lock();
  std::recursive_mutex* lock = entry && entry->FOwner ? &entry->FOwner->FLock : nullptr;
  ChangeConstant(constant, entry, lock, [&](TBxEvElement* element) {
    if (auto* c = dynamic_cast<TBxEvElementConstant*>(element)) c->SetConstant(value);
  });
}

void TBxEvEnvironment::UpdateConstant(const String& name, const TBxEvResult& value) {
  SetConstant(GetConstant(name), value);
}

std::vector<String> TBxEvEnvironment::Names() const {
  std::lock_guard lock(FLock);
  std::vector<String> names;
  for (const Item& item : FItems) names.push_back(item.Name);
  return names;
}

void TBxEvEnvironment::SetNames(const std::vector<String>& names) {
  std::lock_guard lock(FLock);
  Clear();
  for (const String& name : names) FItems.push_back(Item{data::UpperCase(name), NewEntry(String())});
  for (const Item& item : FItems) CompileIfPrepared(item.Entry);
}

std::vector<String> TBxEvEnvironment::Data() const {
  std::lock_guard lock(FLock);
  std::vector<String> expressions;
  for (const Item& item : FItems) expressions.push_back(item.Entry->Expression());
  return expressions;
}

void TBxEvEnvironment::SetData(const std::vector<String>& expressions) {
  std::lock_guard lock(FLock);
  // Position by position; expressions beyond the names have no place. The
  // new entries are compiled once all are in place, so that an entry naming
  // a later one (or itself) reaches the new entry, not the one it replaces.
  const size_t count = std::min(expressions.size(), FItems.size());
  for (size_t i = 0; i < count; ++i) {
    std::shared_ptr<TBxEvEmbeddedFunction> gone = std::move(FItems[i].Entry);
    FItems[i].Entry = NewEntry(expressions[i]);
  }
  for (size_t i = 0; i < count; ++i) CompileIfPrepared(FItems[i].Entry);
}

// ---------------------------------------------------------------------------
// Process-wide state

void RegisterLibraryFunction(const TBxLibraryItemClass& item, const String& name, const String& description,
                             const String& data, const String& vendor) {
  if (TBxFunctionLibrary* library = gLibrary.load()) library->Add(item, name, data, vendor, description);
}

TBxFunctionLibrary* FunctionLibrary() { return gLibrary.load(); }
TBxEvEnvironment* GlobalEnvironment() { return gEnvironment.load(); }
char16_t ArgSeparator() { return gArgSeparator.load(); }

namespace {

// The application's title; before one is set, the program file's name
// without its extension, as the title starts out.
String ApplicationName() {
  if (TApplication* application = Application(); application && !application->Title().empty())
    return application->Title();
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? String() : os::Utf8ToString(exe.stem().string());
}

String Quoted(const String& text) { return u"'" + text + u"'"; }

}  // namespace

namespace bx {

void StartExpressions() {
  gArgSeparator = u',';
  gLibrary = new TBxFunctionLibrary();
  RegisterBuiltInFunctions();
  auto* environment = new TBxEvEnvironment();
  {
    std::lock_guard lock(environment->Lock());
    gUnpreparing = false;
  }
  gEnvironment = environment;
  TFormatSettings settings = DefaultFormatSettings();
  TDateTime now = Now();
  environment->AddFunction(u"AppStartTime", Quoted(FormatDateTime(settings.LongTimeFormat, now, settings)));
  environment->AddFunction(u"AppStartDate", Quoted(FormatDateTime(settings.ShortDateFormat, now, settings)));
  environment->AddFunction(u"AppName", Quoted(ApplicationName()));
}

void FinishExpressions() {
  // Taken out of reach first: the entries' evaluators unprepare the
  // process-wide environment as they go, and must find none.
  std::unique_ptr<TBxEvEnvironment> environment(gEnvironment.exchange(nullptr));
  environment.reset();
  std::unique_ptr<TBxFunctionLibrary> library(gLibrary.exchange(nullptr));
}

}  // namespace bx

// TZelQuery: the statement text and its parameters, preparing, running and
// opening through the statement calls, the SQL error, the master data link
// and the provider answers.
#include "engine/client/ZelQuery.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceStatements.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDatabase.h"
#include "platform/os/FormatSettings.h"

namespace zelds {

namespace {

constexpr int kMessageLen = 255;
constexpr int16_t kSqlSyntaxError = -59;
constexpr char16_t kPreparing[] = u"Preparing SQL statement";
constexpr char16_t kExecuting[] = u"Executing SQL statement";
constexpr char16_t kOpening[] = u"Opening VelmoDB query";
constexpr char16_t kNoText[] = u"The SQL statement contains no text";
constexpr char16_t kCannotSetParam[] = u"Cannot set parameter \"%s\" to \"%s\"";
constexpr char16_t kUnknownParamType[] = u"Unknown SQL parameter type.";
constexpr char16_t kFewerMarks[] = u"The statement has fewer parameter marks than parameters";
constexpr char16_t kCircularSource[] =
    u"DataSource property of query %s refers to a data source that is itself linked to %s";

// Dates and times in parameter texts are read by the engine in these fixed
// forms, whatever the user's locale says.
constexpr char16_t kTimeFormat[] = u"hh:nn:ss.zzz";
constexpr char16_t kDateFormat[] = u"dd.mm.yyyy";
constexpr char16_t kDateTimeFormat[] = u"d.m.yyyy_hh:nn:ss.zzz";

String FixedDateTime(std::u16string_view Format, TDateTime Value) {
  TFormatSettings settings;
  settings.DateSeparator = u'.';
  settings.TimeSeparator = u':';
  return FormatDateTime(Format, Value, settings);
}

// The parameter's value goes as its raw bytes, not as text.
bool IsBlobParam(const TParam& Param) { return ZelFieldTypeToColumnType(Param.DataType()) == 11; }

}  // namespace

// ---- the SQL error and parameter texts ------------------------------------------------------------

String CutAtErrorPosition(const String& Text, int32_t Row, int32_t Col) {
  // The start of Row, the text's end when it has fewer rows.
  size_t start = 0;
  for (int32_t row = 1; row < Row && start < Text.size(); ++row) {
    while (start < Text.size() && Text[start] != u'\r' && Text[start] != u'\n') ++start;
    if (start < Text.size()) {
      if (Text[start] == u'\r' && start + 1 < Text.size() && Text[start + 1] == u'\n') ++start;
      ++start;
    }
  }
  if (Row > 1 && start >= Text.size()) return String();
  const size_t count = Col > 1 ? size_t(Col - 1) : 0;
  return Text.substr(start, std::min(count, Text.size() - start));
}

TParamText ParamValueText(const TParam& Param) {
  TParamText out;
  const Variant& value = Param.Value();
  const auto blobForm = [&] {
    const std::vector<uint8_t> data = Param.AsBlob();
    out.IsBlob = true;
    out.Blob.assign(2, 0);
    out.Blob.insert(out.Blob.end(), data.begin(), data.end());
    out.Length = int32_t(out.Blob.size());
  };
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      out.Length = -1;
      return out;
    case varBytes:
    case varString:
      if (IsBlobParam(Param)) {
        blobForm();
        return out;
      }
      out.Text = value.AsString();
      break;
    case varSmallint:
    case varInteger:
    case varInt64:
      out.Text = os::Format(u"%d", value.AsInt64());
      break;
    case varDouble:
    case varCurrency:
      out.Text = os::FloatToStr(value.AsDouble());
      break;
    case varDate: {
      const TDateTime when = value.AsDateTime();
      const double day = std::trunc(when);
      const bool hasTime = when != day;
      if (Param.DataType() == ftTime) {
        out.Text = FixedDateTime(kTimeFormat, when);
      } else if (Param.DataType() == ftDate) {
        out.Text = FixedDateTime(kDateFormat, when);
      } else if (day == 0) {
        out.Text = FixedDateTime(kTimeFormat, when);
      } else {
        out.Text = FixedDateTime(hasTime ? kDateTimeFormat : kDateFormat, when);
      }
      break;
    }
    case varBoolean:
      out.Text = value.AsBoolean() ? u"true" : u"false";
      break;
    default:
      DatabaseError(kUnknownParamType);
  }
  out.Length = int32_t(out.Text.size());
  return out;
}

// ---- the statement's lines --------------------------------------------------------------------------

void TQuerySQL::Add(const String& Line) {
  lines_.push_back(Line);
  Changed();
}

void TQuerySQL::Clear() {
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

String TQuerySQL::Text() const {
  String text;
  for (const String& line : lines_) text += line + u"\r\n";
  return text;
}

void TQuerySQL::SetText(const String& Value) {
  lines_.clear();
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = start;
    while (end < Value.size() && Value[end] != u'\r' && Value[end] != u'\n') ++end;
    lines_.push_back(Value.substr(start, end - start));
    if (end < Value.size() && Value[end] == u'\r' && end + 1 < Value.size() && Value[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  Changed();
}

void TQuerySQL::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0 && pending_) {
    pending_ = false;
    if (onChange_) onChange_();
  }
}

void TQuerySQL::Changed() {
  if (updating_ > 0) {
    pending_ = true;
    return;
  }
  if (onChange_) onChange_();
}

// ---- the data link ------------------------------------------------------------------------------------

TDataSet* TQueryDataLink::GetDetailDataSet() const { return &query_; }

void TQueryDataLink::ActiveChanged() {
  if (query_.Active() && !query_.refreshing_) query_.RefreshParams();
}

void TQueryDataLink::RecordChanged(TField* Field) {
  if (!Field && query_.Active() && !query_.refreshing_) query_.RefreshParams();
}

void TQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ---- construction and properties -------------------------------------------------------------------

TZelQuery::TZelQuery(TComponent* Owner)
    : TZelDataSet(Owner),
      params_(std::make_unique<TParams>()),
      sql_(std::make_unique<TQuerySQL>([this] { QueryChanged(); })),
      dataLink_(std::make_unique<TQueryDataLink>(*this)) {}

TZelQuery::~TZelQuery() {
  CloseOnDestroy();
  try {
    UnPrepare();
  } catch (...) {
    // A statement the engine cannot free any more is gone with its session.
  }
  if (TDataSource* source = dataLink_->DataSource()) source->RemoveFreeNotification(this);
  dataLink_.reset();
  sql_.reset();
  params_.reset();
}

void TZelQuery::SetSQL(const String& Text) {
  if (sql_->Text() == Text) return;
  CloseAndUnprepare();
  sql_->BeginUpdate();
  sql_->SetText(Text);
  sql_->EndUpdate();
}

void TZelQuery::SetSQLW(const String& Value) {
  if (Value == sqlw_) return;
  CloseAndUnprepare();
  sqlw_ = Value;
  textChanging_ = true;
  try {
    sql_->SetText(Value);
  } catch (...) {
    textChanging_ = false;
    throw;
  }
  textChanging_ = false;
}

void TZelQuery::SetDataSource(TDataSource* Value) {
  // A source whose data set leads back to this query through its own
  // masters would make the link go round.
  for (TDataSource* source = Value; source;) {
    TDataSet* ds = source->DataSet();
    if (!ds) break;
    if (ds == this) DatabaseErrorFmt(kCircularSource, {Name(), Name()});
    source = ds->GetDataSource();
  }
  if (TDataSource* old = dataLink_->DataSource()) old->RemoveFreeNotification(this);
  dataLink_->SetDataSource(Value);
  if (Value) Value->FreeNotification(this);
}

void TZelQuery::Notification(TComponent* Component, TOperation Operation) {
  TZelDataSet::Notification(Component, Operation);
  if (Operation == opRemove && dataLink_ && Component == dataLink_->DataSource()) dataLink_->SetDataSource(nullptr);
}

void TZelQuery::QueryChanged() {
  if (ComponentState().Contains(csLoading)) {
    TParams none;
    text_ = none.ParseSQL(sql_->Text(), false);
  } else {
    CloseAndUnprepare();
    if (paramCheck_ || ComponentState().Contains(csDesigning)) {
      TParams parsed;
      text_ = parsed.ParseSQL(sql_->Text(), true);
      parsed.AssignValues(*params_);
      params_->Assign(parsed);
    } else {
      text_ = sql_->Text();
    }
    DataEvent(dePropertyChange);
  }
  if (!textChanging_) sqlw_ = sql_->Text();
}

// ---- preparing --------------------------------------------------------------------------------------

void TZelQuery::RaiseSQLError(int16_t Code) {
  char16_t callMessage[kMessageLen + 1] = {};
  ZelGetErrorMsg(Code, callMessage, kMessageLen);
  char16_t engineMessage[kMessageLen + 1] = {};
  int16_t reason = 0;
  ZelSessGetLastError(stmtSess_, reason, engineMessage, kMessageLen);
  int32_t row = 0, col = 0;
  ZelStmtGetErrorPos(stmtHdl_, row, col);
  const String position = os::FormatV(String(callMessage), {row, col});
  throw EVelmoSQLError::CreateFmt(Code, u"%s: \r\n%s\r\n%s.",
                                  {position, CutAtErrorPosition(sqlw_, row, col), String(engineMessage)}, col, row,
                                  reason);
}

void TZelQuery::CheckPrepareResult(int16_t Result) {
  if (Result == kSqlSyntaxError) RaiseSQLError(Result);
  ZelCheckResult(Result, stmtSess_, kPreparing);
}

void TZelQuery::Prepare() {
  if (prepared_) UnPrepare();
  TZelDatabase* db = Database();
  stmtSess_ = db->Handle();
  HoldDatabase();
  std::vector<TParamDeclaration> params;
  try {
    params = ParamDeclarations();
    preparedKind_ = ResultKind();
    if (TakeKeptStatement(params)) {
      preparedParams_ = std::move(params);
      return;
    }
    const int16_t stmt = ZelSessCreateStatement(stmtSess_);
    ZelCheckResult(stmt, stmtSess_, kPreparing);
    stmtHdl_ = stmt;
    CheckPrepareResult(ZelStmtSetSqlText(stmtHdl_, sqlw_.c_str()));
    for (const TParamDeclaration& param : params)
      ZelStmtAddParam(stmtHdl_, param.Name.c_str(), param.Type, param.Size);
    CheckPrepareResult(ZelStmtPrepare(stmtHdl_, ResultKind()));
  } catch (...) {
    // A statement that did not prepare is not kept.
    UnPrepare();
    throw;
  }
  preparedParams_ = std::move(params);
  prepared_ = true;
}

std::vector<TZelQuery::TParamDeclaration> TZelQuery::ParamDeclarations() const {
  std::vector<TParamDeclaration> out;
  out.reserve(size_t(params_->Count()));
  for (int i = 0; i < params_->Count(); ++i) {
    const TParam& param = params_->Items(i);
    const int16_t type = ZelFieldTypeToColumnType(param.DataType());
    int32_t size = 0;
    if (type == 1 || type == 18) size = param.Size() >= 1 ? param.Size() : int32_t(param.AsString().size());
    out.push_back({param.Name(), type, size});
  }
  return out;
}

bool TZelQuery::TakeKeptStatement(const std::vector<TParamDeclaration>& Params) {
  if (keptHdl_ == 0) return false;
  // Every open of a query its close kept the statement for asks this: the
  // texts are compared as bytes (the same as comparing their units).
  const bool sameText = keptText_.size() == sqlw_.size() &&
                        std::memcmp(keptText_.data(), sqlw_.data(), sqlw_.size() * sizeof(char16_t)) == 0;
  const bool same = keptSess_ == stmtSess_ && keptKind_ == preparedKind_ && sameText && keptParams_ == Params;
  // A statement its session had let go of is prepared afresh as a new one.
  if (!same || ZelStmtWake(keptHdl_) != 1) {
    FreeKeptStatement();
    return false;
  }
  stmtHdl_ = keptHdl_;
  keptHdl_ = 0;
  prepared_ = true;
  return true;
}

void TZelQuery::FreeKeptStatement() {
  if (keptHdl_ == 0) return;
  const int16_t kept = keptHdl_;
  keptHdl_ = 0;
  keptParams_.clear();
  ZelStmtUnprepare(kept);
  ZelStmtDelete(kept);
}

void TZelQuery::UnPrepareKeeping() {
  TZelDatabase* db = prepared_ && stmtHdl_ != 0 ? Database() : nullptr;
  if (!db || db->Automatic() || db->Handle() != stmtSess_) {
    UnPrepare();
    return;
  }
  FreeKeptStatement();
  if (ZelStmtHoldIdle(stmtHdl_) != 0) {
    UnPrepare();
    return;
  }
  keptHdl_ = stmtHdl_;
  keptSess_ = stmtSess_;
  keptKind_ = preparedKind_;
  keptText_ = sqlw_;
  keptParams_ = std::move(preparedParams_);
  stmtHdl_ = 0;
  prepared_ = false;
}

void TZelQuery::DatabaseDetaching() {
  // Closing lets go of the database only to hold it again at once.
  if (!closing_) FreeKeptStatement();
}

void TZelQuery::UnPrepare() {
  FreeKeptStatement();
  FreeStatement();
  // An open query keeps its database through its cursor; closing lets go.
  if (Handle() <= 0) DetachDatabase();
}

void TZelQuery::FreeStatement() {
  if (prepared_) {
    prepared_ = false;
    ZelStmtUnprepare(stmtHdl_);
  }
  if (stmtHdl_ != 0) {
    ZelStmtDelete(stmtHdl_);
    stmtHdl_ = 0;
  }
}

void TZelQuery::HoldDatabase() {
  // The statement lives on the database's session: the query stays its
  // client while the statement lives, or an automatic database would close
  // the session under it when its last other client leaves. A disconnect
  // deletes the session's statements; the query lets go of its handle
  // first, or the next statement made, which may get the same number,
  // would be the one this query runs and frees. The database stays held:
  // letting go here could free an automatic database in its own
  // disconnect.
  Database()->RegisterClient(*this, [this](bool Connecting) {
    if (!Connecting) {
      FreeKeptStatement();
      FreeStatement();
    }
  });
}

void TZelQuery::CloseAndUnprepare() {
  Close();
  UnPrepare();
}

// ---- running ------------------------------------------------------------------------------------------

void TZelQuery::CheckHasText() const {
  if (sqlw_.empty()) DatabaseError(kNoText, Name());
}

void TZelQuery::PassParams() {
  ZelStmtClearParams(stmtHdl_);
  for (int i = 0; i < params_->Count(); ++i) {
    const TParam& param = params_->Items(i);
    const TParamText value = ParamValueText(param);
    const void* data = value.IsBlob ? static_cast<const void*>(value.Blob.data())
                                    : static_cast<const void*>(value.Text.c_str());
    const int16_t r = ZelStmtSetParam(stmtHdl_, param.Name().c_str(), data, value.Length);
    if (r < 0) ZelRaiseErrorFmt(stmtSess_, kCannotSetParam, {param.Name(), value.Text}, r);
  }
}

void TZelQuery::ExecSQL() {
  CheckInactive();
  CheckHasText();
  Database();
  const bool wasPrepared = prepared_;
  if (!prepared_) {
    try {
      Prepare();
    } catch (...) {
      rowsAffected_ = -1;
      throw;
    }
  }
  HoldDatabase();
  // A statement the caller prepared stays, and with it the query's hold on
  // its database (released by UnPrepare); one prepared for this run goes.
  try {
    PassParams();
    const int32_t r = ZelStmtExecute(stmtHdl_);
    rowsAffected_ = r < 0 ? -1 : r;
    if (r < 0) ZelRaiseError(stmtSess_, kExecuting, int16_t(r));
  } catch (...) {
    rowsAffected_ = -1;
    if (!wasPrepared) UnPrepare();
    throw;
  }
  if (!wasPrepared) UnPrepare();
}

void TZelQuery::BindMasterParams() {
  TDataSet* master = dataLink_->DataSet();
  if (!master) return;
  const bool wasRefreshing = refreshing_;
  refreshing_ = true;
  try {
    master->FieldDefs().Update();
  } catch (...) {
    refreshing_ = wasRefreshing;
    throw;
  }
  refreshing_ = wasRefreshing;
  for (int i = 0; i < params_->Count(); ++i) {
    TParam& param = params_->Items(i);
    if (param.Bound()) continue;
    if (TField* field = master->FindField(param.Name())) {
      param.AssignField(*field);
      param.SetBound(false);
    }
  }
}

void TZelQuery::OpenCursor() {
  CheckHasText();
  Database();
  const bool wasPrepared = prepared_;
  if (!prepared_) Prepare();
  int32_t result = 0;
  int16_t table = 0;
  try {
    if (dataLink_->DataSource()) BindMasterParams();
    PassParams();
    result = ZelStmtExecute(stmtHdl_);
    if (result < 0) {
      rowsAffected_ = -1;
    } else {
      rowsAffected_ = result;
      table = ZelStmtCreateResultTableHdl(stmtHdl_);
    }
  } catch (...) {
    if (!wasPrepared) UnPrepare();
    throw;
  }
  // The cursor is the data set's before the statement goes, so that the
  // database stays held; a failure is told before the statement (and with an
  // automatic database its session) goes, and raised after.
  std::exception_ptr failure;
  try {
    if (result < 0) ZelRaiseError(stmtSess_, kOpening, int16_t(result));
    if (table < 0) ZelRaiseError(stmtSess_, kOpening, table);
    if (table == 0) throw ENoResultSet(sqlw_);
    SetTableHandle(table);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!wasPrepared) {
    if (failure)
      UnPrepare();
    else
      UnPrepareKeeping();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZelQuery::InternalOpen() {
  TZelDataSet::InternalOpen();
  // Becoming the database's client again dropped the hold's notice.
  if (keptHdl_ != 0 || prepared_) HoldDatabase();
}

void TZelQuery::InternalClose() {
  if (prepared_) UnPrepareKeeping();
  closing_ = true;
  try {
    TZelDataSet::InternalClose();
  } catch (...) {
    closing_ = false;
    FreeKeptStatement();
    throw;
  }
  closing_ = false;
  if (keptHdl_ == 0) return;
  // The kept statement needs the hold: its disconnect lets go of it.
  try {
    Database();
    HoldDatabase();
  } catch (...) {
    FreeKeptStatement();
    throw;
  }
}

void TZelQuery::RefreshParams() {
  DisableControls();
  refreshing_ = true;
  // The controls' notices come back through the link: ignored as well.
  const auto done = [this] {
    try {
      EnableControls();
    } catch (...) {
      refreshing_ = false;
      throw;
    }
    refreshing_ = false;
  };
  try {
    TDataSet* master = dataLink_->DataSource() ? dataLink_->DataSource()->DataSet() : nullptr;
    if (master && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    done();
    throw;
  }
  done();
}

// ---- provider support ---------------------------------------------------------------------------------

String TZelQuery::PSGetTableName() {
  char16_t name[kMessageLen + 1] = {};
  if (Handle() > 0) ZelTableGetRltnName(Handle(), name, kMessageLen, false);
  return name;
}

int TZelQuery::PSExecuteStatement(const String& Sql, TParams* Params) {
  const int count = Params ? Params->Count() : 0;
  // Each "?" in turn names the next parameter ":P<n>".
  String rewritten;
  int next = 0;
  for (char16_t c : Sql) {
    if (c == u'?' && next < count) {
      rewritten += os::Format(u":P%d", next++);
    } else {
      rewritten.push_back(c);
    }
  }
  if (next < count) DatabaseError(kFewerMarks, Name());

  const bool wasActive = Active();
  const String oldText = sqlw_;
  std::unique_ptr<TParams> oldParams = std::move(params_);
  params_ = std::make_unique<TParams>();
  const auto restore = [&] {
    SetSQLW(oldText);
    params_ = std::move(oldParams);
    if (wasActive) Open();
  };
  int32_t rows = 0;
  try {
    SetSQLW(rewritten);
    for (int i = 0; i < count && i < params_->Count(); ++i) {
      const TParam& from = Params->Items(i);
      TParam& to = params_->Items(i);
      to.SetDataType(from.DataType());
      to.SetParamType(from.ParamType());
      to.SetValue(from.Value());
    }
    ExecSQL();
    rows = rowsAffected_;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return rows;
}

}  // namespace zelds

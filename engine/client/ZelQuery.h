// The query component: an SQL statement of the engine's dialect with its
// parameters, prepared and run through the call interface's statement calls;
// a statement that returns rows opens as an ordinary data set over the
// cursor on its result. Parameter values always travel as values through the
// statement's parameter calls, never as part of the statement's text.
//
// In the namespace zelds: the engine's own SELECT command is TZelQuery too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/client/ZelDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Params.h"

namespace zelds {

// The engine found a mistake in a statement's text: the call-interface
// result, the engine's reason, and the row and column (from 1) of the
// mistake.
class EVelmoSQLError : public EDatabaseError {
 public:
  EVelmoSQLError(int16_t ZelError, String Message, int32_t Column, int32_t Row, int16_t Reason)
      : EDatabaseError(std::move(Message)), zelError_(ZelError), reason_(Reason), errorRow_(Row), errorCol_(Column) {}
  static EVelmoSQLError CreateFmt(int16_t ZelError, std::u16string_view Format,
                                  const std::vector<os::FormatArg>& Args, int32_t Column, int32_t Row,
                                  int16_t Reason) {
    return EVelmoSQLError(ZelError, os::FormatV(Format, Args), Column, Row, Reason);
  }
  int16_t ZelError() const { return zelError_; }
  int16_t Reason() const { return reason_; }
  int32_t ErrorRow() const { return errorRow_; }
  int32_t ErrorCol() const { return errorCol_; }

 private:
  int16_t zelError_;
  int16_t reason_;
  int32_t errorRow_;
  int32_t errorCol_;
};

// A statement opened as a query gave no result set; the message is the
// statement's text.
class ENoResultSet : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The statement text cut at a reported position: from the first character
// of Row up to, not including, the character at Col (both from 1; a line
// ends at CR, LF or CR LF). A position outside the text cuts at its end.
String CutAtErrorPosition(const String& Text, int32_t Row, int32_t Col);

// A parameter's value as the statement's parameter call takes it: the text
// (or the blob form's bytes) and its length, -1 for Null. Raises
// EDatabaseError "Unknown SQL parameter type." for a value of no known kind.
struct TParamText {
  String Text;              // text values
  std::vector<uint8_t> Blob;  // the blob form: a 16-bit zero, then the data
  bool IsBlob = false;
  int32_t Length = 0;
};
TParamText ParamValueText(const TParam& Param);

class TZelQuery;

// The lines of a query's statement. Every change is announced to the owner,
// once per update when inside BeginUpdate/EndUpdate.
class TQuerySQL {
 public:
  explicit TQuerySQL(std::function<void()> OnChange) : onChange_(std::move(OnChange)) {}
  int Count() const { return int(lines_.size()); }
  const String& operator[](int Index) const { return lines_[size_t(Index)]; }
  void Add(const String& Line);
  void Clear();
  // The lines joined with CR LF.
  String Text() const;
  // Split at CR, LF or CR LF.
  void SetText(const String& Value);
  void BeginUpdate() { ++updating_; }
  void EndUpdate();

 private:
  void Changed();
  std::vector<String> lines_;
  std::function<void()> onChange_;
  int updating_ = 0;
  bool pending_ = false;
};

// The link to a master data source whose fields give the query's parameter
// values: the master opening, closing or moving to another record re-runs
// an active query.
class TQueryDataLink : public TDetailDataLink {
 public:
  explicit TQueryDataLink(TZelQuery& Query) : query_(Query) {}

 protected:
  TDataSet* GetDetailDataSet() const override;
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TZelQuery& query_;
};

class TZelQuery : public TZelDataSet {
 public:
  explicit TZelQuery(TComponent* Owner = nullptr);
  ~TZelQuery() override;

  // ---- properties ----
  bool Local() const { return true; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool Value) { requestLive_ = Value; }
  bool RequestStable() const { return requestStable_; }
  void SetRequestStable(bool Value) { requestStable_ = Value; }
  bool UniDirectional() const { return uniDirectional_; }
  void SetUniDirectional(bool Value) { uniDirectional_ = Value; }
  TParams& Params() const { return *params_; }
  // The values of Value's parameters given to the own ones of the same name.
  void SetParams(const TParams& Value) { params_->AssignValues(Value); }
  TQuerySQL& SQL() const { return *sql_; }
  // Replaces the lines when the text differs (closing and unpreparing).
  void SetSQL(const String& Text);
  const String& SQLW() const { return sqlw_; }
  void SetSQLW(const String& Value);
  // The text with parameter names replaced by "?" when they were parsed.
  const String& Text() const { return text_; }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool Value) { paramCheck_ = Value; }
  bool Prepared() const { return prepared_; }
  int32_t RowsAffected() const { return rowsAffected_; }
  int16_t StmtHandle() const { return stmtHdl_; }
  TDataSource* DataSource() const { return dataLink_->DataSource(); }
  // Refused when that source's data set is linked back to this query.
  void SetDataSource(TDataSource* Value);
  TDataSource* GetDataSource() const override { return DataSource(); }

  // ---- operations ----
  void Prepare();
  void UnPrepare();
  void CloseAndUnprepare();
  void ExecSQL();
  TParam& ParamByName(std::u16string_view Name) const { return params_->ParamByName(Name); }

  // ---- provider support ----
  int PSExecuteStatement(const String& Sql, TParams* Params) override;
  TParams* PSGetParams() override { return params_.get(); }
  void PSSetParams(const TParams& Value) override { SetParams(Value); }
  String PSGetQuoteChar() override { return String(); }
  String PSGetTableName() override;
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }

 protected:
  void OpenCursor() override;
  using TZelDataSet::OpenCursor;
  void InternalOpen() override;
  void InternalClose() override;
  void DatabaseDetaching() override;
  bool GetCanModify() const override { return TZelDataSet::GetCanModify() && requestLive_; }
  void Notification(TComponent* Component, TOperation Operation) override;

 private:
  friend class TQueryDataLink;
  // The SQL list changed.
  void QueryChanged();
  // Re-runs an active query after its master moved.
  void RefreshParams();
  // Raises the SQL error of a statement whose text the engine refused.
  [[noreturn]] void RaiseSQLError(int16_t Code);
  // Raises for a negative result of a preparing call.
  void CheckPrepareResult(int16_t Result);
  void PassParams();
  void BindMasterParams();
  void CheckHasText() const;
  // Frees the statement, keeping the hold on the database.
  void FreeStatement();
  // A parameter as the statement declares it.
  struct TParamDeclaration {
    String Name;
    int16_t Type = 0;
    int32_t Size = 0;
    bool operator==(const TParamDeclaration&) const = default;
  };
  std::vector<TParamDeclaration> ParamDeclarations() const;
  int16_t ResultKind() const { return !requestLive_ ? 0 : requestStable_ ? 1 : 2; }
  // Unprepares: the statement, when it may wait for the next open, is
  // kept instead of freed (Prepared false, no statement handle either way).
  void UnPrepareKeeping();
  // Takes the kept statement as the prepared one when it was made for the
  // same session, text, parameter declarations and result kind and is
  // prepared still; else frees it. Whether it was taken.
  bool TakeKeptStatement(const std::vector<TParamDeclaration>& Params);
  void FreeKeptStatement();
  // Stays the database's client while the statement lives, and frees the
  // statement when the database disconnects.
  void HoldDatabase();

  std::unique_ptr<TParams> params_;
  std::unique_ptr<TQuerySQL> sql_;
  std::unique_ptr<TQueryDataLink> dataLink_;
  String sqlw_, text_;
  int16_t stmtHdl_ = 0;
  int16_t stmtSess_ = 0;
  // A statement prepared for an earlier open, waiting for the next one
  // (ZelStmtHoldIdle): preparing the same text again runs it instead of
  // making a new one. What keeps it valid: it is the statement of the
  // session it names, as the query stays the database's client while it
  // is kept and lets go of it when the database disconnects or the query
  // stops being its client; the text, parameter declarations and result
  // kind it was prepared with are compared before it is taken; the engine
  // statement prepares afresh at its next run when a relation it reads was
  // replaced or remade its indexes, and lets go when its session needs a
  // relation it keeps (a drop, an alter, an index deleted). Never kept for
  // an automatic database, which its last client's leaving frees.
  int16_t keptHdl_ = 0;
  // What the prepared statement was prepared with.
  int16_t preparedKind_ = 0;
  std::vector<TParamDeclaration> preparedParams_;
  int16_t keptSess_ = 0;
  int16_t keptKind_ = 0;
  String keptText_;
  std::vector<TParamDeclaration> keptParams_;
  // Set while InternalClose lets go of the database only to hold it again.
  bool closing_ = false;
  int32_t rowsAffected_ = 0;
  bool requestLive_ = true, requestStable_ = false, uniDirectional_ = false;
  bool paramCheck_ = true, prepared_ = false;
  // Set while the query re-runs for its master or reads the master's
  // fields: the master's notices then are the query's own doing.
  bool refreshing_ = false;
  // Set while SQLW writes into SQL.
  bool textChanging_ = false;
};

}  // namespace zelds

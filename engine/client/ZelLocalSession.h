// The session that runs the database engine inside this process.
//
// A local session owns one session's engine services, its catalog of open
// tables and the procedural language's run-time objects (compiler,
// interpreter, program, machine; while a database is open also the database
// environment and the context). It decides how a location is opened: as a
// directory of table files (with a control file named after the directory)
// or as one compound file with the extension ".zeld".
//
// The call interface makes one for every location that names no server and
// reaches it through the session list; the language and table layers reach
// its catalog, services and environment through `LocalSessionOfHdl`.
//
// Threads: a session is used by one thread at a time. Only `RequestBreak`
// may be called from another thread: it sets the break flag that long loops
// poll through `UserBreak`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "platform/os/OsString.h"

class TKxFileSystem;
class TZelCatalog;
namespace vrc {
class CatalogLink;
class AccessorSetLink;
}  // namespace vrc
namespace zelclient {
class StatementIntf;
}
namespace zel::sql {
class TZelStatementTextCache;
}

class TZelLocalSession : public zel::LocalSessionIntf {
 public:
  // The text of a new directory database's control file.
  static constexpr const char* kControlText = "VelmoDB database control file for directory-based database";
  static constexpr const char16_t* kSingleFileExtension = u".zeld";

  // Nothing exists until Initialize.
  TZelLocalSession();
  ~TZelLocalSession() override;

  // ---- TZelSession ---------------------------------------------------------------
  // True while the services hold a data file system.
  bool GetIsOpen() override;
  // Services with their factories and events, a non-zero station number,
  // the language objects and the catalog; 0.
  int16_t Initialize(int16_t SessionHdl) override;
  // Closes the database and frees what Initialize made (safe after a
  // partial Initialize).
  void Uninitialize() override;

  // ---- LocalSessionIntf ------------------------------------------------------------
  TZelServices* Services() override { return FServices.get(); }
  TZelCatalog* Catalog() override { return FCatalog.get(); }
  TVrcContext* DbContext() override { return FContext.get(); }
  TVrcDbEnvironment* DbEnvironment() override { return FDbEnvironment.get(); }
  TVrcCompiler* Compiler() override { return FCompiler.get(); }
  TVrcInterpreter* Interpreter() override { return FInterpreter.get(); }
  TVrcProgram* Program() override { return FVrcProgram.get(); }
  TVrcMachine* Machine() override { return FMachine.get(); }
  // A table cursor (ZelCursor.h) on the relation, not opened.
  std::unique_ptr<zel::TableCursorIntf> CreateCursor(int16_t TableHdl, const String& Tag,
                                                     TZelRltnIdx RltnIdx) override;

  // The parsed query texts this session's statements share.
  zel::sql::TZelStatementTextCache& StatementTexts() { return *FStatementTexts; }
  // The place of the session's last deleted statement, emptied, for its
  // next one: a query component makes and deletes a statement at every
  // open. The statement calls keep and take it under the statement list's
  // lock.
  std::unique_ptr<zelclient::StatementIntf>& SpareStatement() { return FSpareStatement; }

  // ---- databases ---------------------------------------------------------------------
  // Opens the database at the catalog's location with the catalog's key and
  // modes; 0, -37 (not found), -130 (a single file this process has open
  // asked for exclusively) or the negated code of the catalog's failure,
  // each recorded as the last error. A failure leaves no file system held.
  int16_t OpenDb();
  // Frees the context and environment, closes the catalog, releases the
  // file systems; 0. Nothing to do on a closed session.
  int16_t CloseDb();
  void CloseServices();
  // Type 1 a single file (".zeld" added to a name without extension),
  // otherwise a directory; with CreateSystemTables the two system tables of
  // a managed database. 0 or -54. Raises Exception on an open session.
  int16_t CreateDatabase(int16_t DatabaseType, const String& DatabaseName, const String& Key,
                         int16_t EncryptionMethod, bool CreateSystemTables);
  // Deletes every table of the database and then the database: the
  // compound file, or in a directory the control file and what is left of
  // each deleted table's file set. Other files stay. 0, or the failing
  // result of the open or of a table's deletion, or the reason a listed
  // table would not open (a key not given): the database then stays.
  // Raises Exception on an open session.
  int16_t DeleteDatabase(const String& DatabasePath, const String& Key);
  // Compiles the units into the session's program over the open relations.
  void CompileProgram(TVrcUnitList& Units, const String& SearchPath, const String& OutputFile);

  // ---- host access ------------------------------------------------------------------
  // Whether procedural code run in this session (modules, print jobs,
  // statement blocks) may reach the host's files, and the directories it
  // may reach them in. Off by default. Only the application sets it, in
  // code: nothing a caller hands the call interface, nor anything read from
  // a database, reaches it. Kept across closing and reopening the database
  // and handed to the context each time one is made. Evaluations of stored
  // code are refused host access by the context whatever this says.
  void SetHostAccess(bool Allow, std::vector<String> PermittedDirectories);
  bool HostAccessAllowed() const { return FAllowHostIO; }
  const std::vector<String>& HostAccessDirectories() const { return FPermittedDirectories; }

  // ---- break requests -----------------------------------------------------------------
  // True when a break was requested (and not yet cleared).
  bool UserBreak() const { return FCtrlU.load(); }
  // Thread-safe: asks the running loop of this session to stop.
  void RequestBreak() { FCtrlU.store(true); }
  void SetCtrlU(bool Value) { FCtrlU.store(Value); }
  bool CtrlU() const { return FCtrlU.load(); }
  bool StopPrg = false;
  bool MustBreak = true;

  // The control file a directory database at Location has.
  static String ControlFileName(const String& Location);

 private:
  std::unique_ptr<TZelCalculation> DoCreateCalculation(TZelExpressionSyntax Kind, const String& Source);
  std::unique_ptr<TZelCondition> DoCreateCondition(TZelExpressionSyntax Kind, const String& Source);
  // Steps 1-5 of opening: the kind of database, its file systems, the
  // control file; 0 or a negative code.
  int16_t OpenServices();
  // The language's environment and context, then the catalog.
  int16_t OpenCatalog();
  void FreeLanguageContext();
  // Hands the host access setting to the context, if there is one.
  void ApplyHostAccess();
  int16_t CreateSystemTables(const String& Key, int16_t EncryptionMethod);

  std::unique_ptr<TZelServices> FServices;
  std::unique_ptr<TZelCatalog> FCatalog;
  std::unique_ptr<vrc::CatalogLink> FCatalogLink;
  std::unique_ptr<vrc::AccessorSetLink> FAccessorLink;
  std::unique_ptr<TVrcContext> FContext;
  std::unique_ptr<TVrcDbEnvironment> FDbEnvironment;
  std::unique_ptr<TVrcCompiler> FCompiler;
  std::unique_ptr<TVrcInterpreter> FInterpreter;
  std::unique_ptr<TVrcProgram> FVrcProgram;
  std::unique_ptr<TVrcMachine> FMachine;
  std::unique_ptr<zel::sql::TZelStatementTextCache> FStatementTexts;
  std::unique_ptr<zelclient::StatementIntf> FSpareStatement;
  std::atomic<bool> FCtrlU{false};
  bool FAllowHostIO = false;
  std::vector<String> FPermittedDirectories;
};

// The call interface's SQL statements: a statement handle names an engine
// statement (zel::sql::TZelStatement) on a session's catalog.
//
// Local statement handles are 1..255 (the statement list's slot plus one);
// with all 255 taken `ZelSessCreateStatement` answers -2, since handles of
// 256 and more belong to remote sessions. A freed slot is given to the next
// statement. Statements live until `ZelStmtDelete`, or until their session
// closes its database or is deleted.
//
// Results: every call answers -104 for a handle that names no statement
// (0, negative, an empty slot, 256 and above without a remote session); a
// remote one is served by its session's server. A statement may be
// made before its session opens a database: ZelStmtPrepare, ZelStmtExecute
// and ZelStmtCreateResultTableHdl answer -105 until it is open. An exception while
// a text is set, a statement prepared or run becomes the session's last
// error as engine code 123 with its message and answers -102.
#pragma once

#include <cstdint>

// A new statement on the session's catalog; its handle, -2 when 255 are
// open, -105 for an invalid session.
int16_t ZelSessCreateStatement(int16_t SessHdl);
// Parses the text: 0, or -59 with the row and column of the mistake kept
// for ZelStmtGetErrorPos (they fill the placeholders of ZelGetErrorMsg(-59)).
int16_t ZelStmtSetSqlText(int16_t StmtHdl, const char16_t* SqlText);
// Declares a parameter of an engine column type; its size for the string
// types. 0, -71 for a name declared already, -43 for a type refused.
int16_t ZelStmtAddParam(int16_t StmtHdl, const char16_t* ParamName, int16_t ParamType, int32_t ParamSize);
// The value as text of at most ValueSize characters, ending earlier at a
// zero; for a blob parameter ValueSize bytes. Size -1 (or a null value) is
// null. Nothing past ValueSize is read. 0, -43 for an unknown name, -100
// when the text does not convert.
int16_t ZelStmtSetParam(int16_t StmtHdl, const char16_t* ParamName, const void* Value, int32_t ValueSize);
// Cursor type 0 static, 1 key set, 2 live result; others keep the type
// asked for before. 0, or -64 (the statement left unprepared).
int16_t ZelStmtPrepare(int16_t StmtHdl, int16_t CursorType);
// The rows the statement changed, or a negative code: -46 unprepared, -47
// locks refused, -60 the run failed.
int32_t ZelStmtExecute(int16_t StmtHdl);
// A cursor ("ResultTable") on the last query's result, in the result's
// index order when it has one; its table handle, 0 when there is no result.
int16_t ZelStmtCreateResultTableHdl(int16_t StmtHdl);
int16_t ZelStmtDelete(int16_t StmtHdl);
int16_t ZelStmtClearParams(int16_t StmtHdl);
int16_t ZelStmtUnprepare(int16_t StmtHdl);
// A prepared statement waits between runs with what it prepared kept, so
// that its next run prepares nothing. While it waits, its session's catalog
// has it let go (unprepare) when an operation finds a relation it keeps in
// use, and of all it keeps when its session closes its unneeded tables or
// runs out of relation slots: waiting never refuses a drop, an alter or a
// close. Any other call on the statement ends the wait. 0; -46 when it is
// not prepared, -2 when as many statements as may wait already do, -19 for
// a remote statement (not kept waiting).
int16_t ZelStmtHoldIdle(int16_t StmtHdl);
// Ends the wait: 1 when the statement is still prepared, 0 when it let go.
int16_t ZelStmtWake(int16_t StmtHdl);
// The row and column of the last mistake ZelStmtSetSqlText found.
int16_t ZelStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col);

// The call interface's entry points into the procedural language:
// expressions and conditions compiled into token strings, token strings
// evaluated, procedures of the session's program run, and the print
// adapter's callbacks.
//
// A token buffer is a 32-bit length followed by that many bytes of a
// compiled token string; the caller gives the buffer's whole size in bytes.
// Token strings come back from callers, so a length below 0 or beyond the
// buffer's size less 4 answers -103 before a byte of code is read; the
// machine checks the code itself ("Program is defect") and its instruction
// budget.
//
// A table handle list is a pointer and a count of 16-bit table handles;
// where a call uses it every handle must be a local cursor of the same
// session (-101): a cursor of another session would name a relation of
// another catalog.
//
// Failures keep the compiler's or interpreter's error (with its line and
// position) as the session's last error. Every call answers -105 for an
// invalid session or one without an open database. On a remote session the
// two tokenizing calls are served by its server; the others answer -107.
#pragma once

#include <cstdint>

// Compiles Source as a scalar expression for the context class over the
// listed cursors' relations (the first one primary), or over every relation
// of the catalog when the list is empty. Answers the expression's column
// type code; -7 for a compile error, -103 when the buffer cannot hold the
// length and the tokens.
int16_t ZelSessTokenize(int16_t SessHdl, int16_t ContextClassId, const int16_t* TableHdls, int32_t TableCount,
                        void* TokenBuffer, const char16_t* Source, int32_t BufferSize);
// Compiles Source as a Boolean condition; 0, -100 for a compile error, -103
// for a buffer too small. An empty source writes a zero length (an empty
// token string, which holds).
int16_t ZelSessTokenizeSelection(int16_t SessHdl, const int16_t* TableHdls, int32_t TableCount,
                                 int16_t ContextClassId, void* TokenBuffer, const char16_t* Source,
                                 int32_t BufferSize);

// Starts the procedure in the first of the accessible units (comma
// separated) of the session's program that has it, with the object ObjectId
// of the session's context active, and runs it. DebugMode 1 runs, 2 stops
// at the first line (trace into), anything else runs without debugging.
// Answers 0 when it ran to its end, 1 when it stopped at a line, 2 when it
// was halted, -203 for any other state; -101 for an empty handle list (the
// list is otherwise not used); -62 when it cannot start or fails, the
// reason as the last error (177 for a procedure with parameters).
int16_t ZelRunProcedure(int16_t SessHdl, int32_t ObjectId, const int16_t* TableHdls, int32_t TableCount,
                        const char16_t* AccessibleUnits, const char16_t* ProcedureName, int16_t DebugMode);
// The session's accessors first take over the listed cursors' positions;
// then the token string is evaluated as a scalar expression for the context
// class into a value of the language's type for ResultColumnType, on the
// session's context. The value's stored form (a blob: its bytes) is copied
// into Result only when it fits ResultSize, else -103 and nothing is
// written. Answers the column type code of the value's type; -7 when
// evaluation fails.
int16_t ZelEvaluateExpression(int16_t SessHdl, int16_t ContextClassId, const int16_t* TableHdls,
                              int32_t TableCount, int16_t ResultColumnType, const void* TokenBuffer,
                              int32_t TokenBufferSize, void* Result, int32_t ResultSize);
// The session's accessors first take over the listed cursors' positions;
// then the token string is evaluated as a Boolean expression on the
// session's context. 0 when it holds (an empty token string holds), 1 when
// it does not, -7 when evaluation fails.
int16_t ZelCheckCondition(int16_t SessHdl, int32_t ObjectId, const int16_t* TableHdls, int32_t TableCount,
                          const void* TokenBuffer, int32_t TokenBufferSize);
// Entry points without behaviour here: each answers 0 (-105 for an invalid
// session).
int16_t ZelLoadProgram(int16_t SessHdl, const char16_t* ProgramName);
int16_t ZelLoadUnit(int16_t SessHdl, const char16_t* UnitName);
int16_t ZelSetContextClass(int16_t SessHdl, int16_t ContextClassId);

// The callbacks a print job would print through. One adapter exists per
// process, made by ZelClientStartup; it only keeps what it is given: the
// job printout prints through the printer back end, so nothing here calls
// them.
using TPrintCallback = void (*)();

class TPrintAdapter {
 public:
  void SetPrintCtlProcs(TPrintCallback BeginPrinting, TPrintCallback BeginPage, TPrintCallback EndPrinting,
                        TPrintCallback EndPage);
  void SetPrintProcs(TPrintCallback GetResolution, TPrintCallback GetPageSize, TPrintCallback DrawPicture,
                     TPrintCallback LineTo, TPrintCallback MoveTo, TPrintCallback GetTextSize,
                     TPrintCallback GetCharSize, TPrintCallback PrintXY);

  TPrintCallback FBeginPrintingProc = nullptr;
  TPrintCallback FBeginPageProc = nullptr;
  TPrintCallback FEndPageProc = nullptr;
  TPrintCallback FEndPrintingProc = nullptr;
  TPrintCallback FGetResolutionProc = nullptr;
  TPrintCallback FGetPageSizeProc = nullptr;
  TPrintCallback FPrintXYProc = nullptr;
  TPrintCallback FGetCharSizeProc = nullptr;
  TPrintCallback FGetTextSizeProc = nullptr;
  TPrintCallback FMoveToProc = nullptr;
  TPrintCallback FLineToProc = nullptr;
  TPrintCallback FDrawPictureProc = nullptr;
};

// The process's adapter; nullptr before ZelClientStartup and after the
// last shut-down.
TPrintAdapter* PrintAdapter();

// The engine's error codes and its message table.
//
// Every failure inside the engine is reported as a code from 1 to 190 that
// selects a message template here; the template is a `Format` template whose
// "%s" and "%d" placeholders take the arguments of the raise site. Codes
// travel upwards as negated 16-bit results (see ZelCommon.h).
//
// The table is process-wide state: it is filled by the engine start-up
// (ZelStartup.h, through `LoadErrorMessages`) and released by the engine
// shut-down. In between it is only read, under a shared lock, so any thread
// may format messages. Codes without a text, and every code while the engine
// is not started, read as the empty template.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

namespace zel {

// Engine error codes by name. The number is what files, logs and callers see;
// the name only says which template it selects.
namespace err {
inline constexpr int16_t kCannotOpenFile = 1;
inline constexpr int16_t kReadFile = 2;
inline constexpr int16_t kWriteFile = 3;
inline constexpr int16_t kIndexInsert = 4;
inline constexpr int16_t kIndexDelete = 5;
inline constexpr int16_t kNoSuitableIndex = 6;
inline constexpr int16_t kInvalidSearchCondition = 7;
inline constexpr int16_t kImportError = 8;
inline constexpr int16_t kOutputFormat = 9;
inline constexpr int16_t kCloseFile = 10;
inline constexpr int16_t kIndexDataTooLarge = 11;
inline constexpr int16_t kOpenIndex = 12;
inline constexpr int16_t kIndexDoesNotMatchTable = 13;
inline constexpr int16_t kNotADataField = 14;
inline constexpr int16_t kLinkAcrossDatabases = 16;
inline constexpr int16_t kInvalidTextFileHandle = 18;
inline constexpr int16_t kRecordNotFound = 19;
inline constexpr int16_t kModuleNotFound = 20;
inline constexpr int16_t kIndexFileExists = 22;
inline constexpr int16_t kIndexAlreadyOpen = 23;
inline constexpr int16_t kExpressionSyntax = 25;
inline constexpr int16_t kInvalidFileName = 26;
inline constexpr int16_t kInconsistentIndexDefinition = 28;
inline constexpr int16_t kWrongProgramFileVersion = 29;
inline constexpr int16_t kKeyViolation = 30;
inline constexpr int16_t kCannotOpenMemoFile = 31;
inline constexpr int16_t kMemoBlobNotAllowed = 32;
inline constexpr int16_t kWriteMemoFile = 33;
inline constexpr int16_t kPermissionDenied = 34;
inline constexpr int16_t kTableAlreadyOpen = 35;
inline constexpr int16_t kIndexNotFoundOrInvalid = 36;
inline constexpr int16_t kFileNotFoundOrAccessDenied = 37;
inline constexpr int16_t kInvalidCredentials = 38;
inline constexpr int16_t kExpressionIncomplete = 41;
inline constexpr int16_t kOperatorNotAllowed = 42;
inline constexpr int16_t kValueOutOfRange = 43;
inline constexpr int16_t kTypeMismatch = 44;
inline constexpr int16_t kCharacterNotAllowed = 45;
inline constexpr int16_t kInvalidNumber = 46;
inline constexpr int16_t kNullNotAllowed = 47;
inline constexpr int16_t kLogicalOperandMissing = 48;
inline constexpr int16_t kInvalidParameterValue = 49;
inline constexpr int16_t kUnknownIdentifier = 50;
inline constexpr int16_t kArrayVariableExpected = 51;
inline constexpr int16_t kUnknownError = 52;
inline constexpr int16_t kTooManyVariables = 53;
inline constexpr int16_t kEqualsMissing = 54;
inline constexpr int16_t kNumberExpected = 55;
inline constexpr int16_t kExpectedButFound = 56;
inline constexpr int16_t kColumnCountMismatch = 57;
inline constexpr int16_t kInvalidTableOrIndexName = 58;
inline constexpr int16_t kRecordTooLarge = 59;
inline constexpr int16_t kExpressionTooComplex = 60;
inline constexpr int16_t kHierarchicalIndexTooDeep = 61;
inline constexpr int16_t kNoRecordIdColumn = 64;
inline constexpr int16_t kLinkTableNotFound = 65;
inline constexpr int16_t kNoRestructureRight = 66;
inline constexpr int16_t kTooManyIndexes = 67;
inline constexpr int16_t kEmptySelection = 68;
inline constexpr int16_t kMissingFormula = 69;
inline constexpr int16_t kInvalidRangeConstraint = 70;
inline constexpr int16_t kDuplicateIdentifier = 71;
inline constexpr int16_t kFileOrDirectoryExists = 72;
inline constexpr int16_t kTooManyLinkFields = 73;
inline constexpr int16_t kTooManyDigits = 74;
inline constexpr int16_t kExpressionTooLong = 75;
inline constexpr int16_t kMultipleAutoInc = 76;
inline constexpr int16_t kNotEnoughPlaceHolders = 77;
inline constexpr int16_t kTooManyPlaceHolders = 78;
inline constexpr int16_t kNoSpaceOnPage = 79;
inline constexpr int16_t kMultipleStandardIndexes = 80;
inline constexpr int16_t kValueExceedsTypeRange = 81;
inline constexpr int16_t kCommandNotAllowedHere = 82;
inline constexpr int16_t kDataFieldNotFound = 83;
inline constexpr int16_t kNoStandardIndex = 84;
inline constexpr int16_t kDefinitionMissing = 85;
inline constexpr int16_t kReportBandSequence = 86;
inline constexpr int16_t kInvalidAccess = 87;
inline constexpr int16_t kTableNotFound = 88;
inline constexpr int16_t kVariableExpected = 89;
inline constexpr int16_t kWriteIndex = 90;
inline constexpr int16_t kReadIndex = 91;
inline constexpr int16_t kSubreportEndNotFound = 92;
inline constexpr int16_t kKeywordNotAllowed = 93;
inline constexpr int16_t kTooManyTables = 94;
inline constexpr int16_t kIndexCorrupt = 95;
inline constexpr int16_t kBlockNotTerminated = 97;
inline constexpr int16_t kInvalidIndexSpecification = 98;
inline constexpr int16_t kOutOfMemory = 99;
inline constexpr int16_t kLocalProceduresNotPermitted = 101;
inline constexpr int16_t kEndprocExpected = 102;
inline constexpr int16_t kTableInUse = 103;
inline constexpr int16_t kTableLocked = 104;
inline constexpr int16_t kRecordBeingEdited = 105;
inline constexpr int16_t kLoginError = 106;
inline constexpr int16_t kInvalidConnectionId = 107;
inline constexpr int16_t kTimeout = 108;
inline constexpr int16_t kUnknownNetworkError = 109;
inline constexpr int16_t kLockingError = 110;
inline constexpr int16_t kCannotOpenBlobStorage = 111;
inline constexpr int16_t kMemoStorageDamaged = 112;
inline constexpr int16_t kBlobStorageDamaged = 113;
inline constexpr int16_t kOperationCanceled = 114;
inline constexpr int16_t kNoWriteAccess = 115;
inline constexpr int16_t kIndexInUse = 116;
inline constexpr int16_t kFeatureNotAtLevel = 117;
inline constexpr int16_t kExternalProcedureFailed = 118;
inline constexpr int16_t kExternalProcedureNotFound = 119;
inline constexpr int16_t kOdbcInit = 120;
inline constexpr int16_t kOdbcDataSource = 121;
inline constexpr int16_t kSqlQueryError = 122;
inline constexpr int16_t kExceptionText = 123;
inline constexpr int16_t kOldTableVersion = 124;
inline constexpr int16_t kAssignToConstant = 125;
inline constexpr int16_t kObjectRequired = 126;
inline constexpr int16_t kArrayTooLarge = 127;
inline constexpr int16_t kFullTextConditionError = 128;
inline constexpr int16_t kUnknownDBaseVersion = 129;
inline constexpr int16_t kFileInUse = 130;
inline constexpr int16_t kUnknownClass = 132;
inline constexpr int16_t kInvalidObjectReference = 133;
inline constexpr int16_t kUnknownTableVersion = 134;
inline constexpr int16_t kMessage = 135;
inline constexpr int16_t kNotAMember = 136;
inline constexpr int16_t kInvalidDate = 137;
inline constexpr int16_t kUnknownCollation = 138;
inline constexpr int16_t kAggregateNotNumeric = 139;
inline constexpr int16_t kInvalidTime = 140;
inline constexpr int16_t kCannotCreateFile = 141;
inline constexpr int16_t kCannotReadFile = 142;
inline constexpr int16_t kZeroFieldSize = 143;
inline constexpr int16_t kUnknownColumnType = 144;
inline constexpr int16_t kAutoIncUndefined = 145;
inline constexpr int16_t kIncompatibleJoin = 146;
inline constexpr int16_t kLanguageDriverMismatch = 147;
inline constexpr int16_t kCannotCreateIndex = 149;
inline constexpr int16_t kTooManyValues = 150;
inline constexpr int16_t kEquateJoinForm = 151;
inline constexpr int16_t kDBaseCannotHoldStructure = 152;
inline constexpr int16_t kExternalTableError = 153;
inline constexpr int16_t kRelationTableNotOpened = 154;
inline constexpr int16_t kCannotDeleteFiles = 155;
inline constexpr int16_t kMemoBlobStorageFull = 156;
inline constexpr int16_t kAutoIncModified = 157;
inline constexpr int16_t kInvalidTimestamp = 158;
inline constexpr int16_t kLanguageDriverNotSupported = 159;
inline constexpr int16_t kNoWritePermission = 160;
inline constexpr int16_t kNoValue = 161;
inline constexpr int16_t kWrongFieldType = 162;
inline constexpr int16_t kUnknownVariableType = 164;
inline constexpr int16_t kOleCallError = 165;
inline constexpr int16_t kModuleUsesItself = 166;
inline constexpr int16_t kConstraintViolation = 167;
inline constexpr int16_t kBlobFieldExpected = 168;
inline constexpr int16_t kMemoFieldExpected = 169;
inline constexpr int16_t kTableHasLocks = 170;
inline constexpr int16_t kCapacityReached = 171;
inline constexpr int16_t kGroupByMismatch = 172;
inline constexpr int16_t kInvalidIdentifier = 173;
inline constexpr int16_t kAmbiguousIdentifier = 174;
inline constexpr int16_t kTableStillAccessed = 175;
inline constexpr int16_t kInvalidIndexName = 176;
inline constexpr int16_t kNotEnoughArguments = 177;
inline constexpr int16_t kDivisionByZero = 178;
inline constexpr int16_t kNoParentRow = 179;
inline constexpr int16_t kIntegrityViolation = 180;
inline constexpr int16_t kNotInEditMode = 181;
inline constexpr int16_t kNoCurrentRecord = 182;
inline constexpr int16_t kTransactionRunning = 183;
inline constexpr int16_t kParentTableNotFound = 184;
inline constexpr int16_t kInvalidLockFile = 185;
inline constexpr int16_t kInvalidPassword = 186;
inline constexpr int16_t kNotSupported = 187;
inline constexpr int16_t kOrderByNotInResult = 188;
inline constexpr int16_t kStringLengthOutOfRange = 189;
inline constexpr int16_t kInvalidRelationTable = 190;

// Not a table entry: the error is already recorded as the session's last
// error and the exception carrying this code only unwinds the stack.
inline constexpr int16_t kAlreadyRecorded = 9999;
}  // namespace err

// Codes 1..kMaxErrorCode index the message table.
inline constexpr int kMaxErrorCode = 190;

}  // namespace zel

// Stores `Text` as the template of `Code`; codes outside 1..190 are ignored.
void SetErrorMessage(int Code, const String& Text);

// Fills every template of the table. Part of the engine start-up.
void LoadErrorMessages();

// Releases the table: every template reads as empty again. Part of the engine
// shut-down.
void FreeErrorMessages();

namespace zel {

// The template of `code` ("" for a code without a text or outside 1..190).
String EngineErrorMessage(int code);

// Formats the template of `code` with `args`. Answers false, and leaves `out`
// unchanged, when the template does not fit the arguments (a placeholder
// without an argument, an argument of the wrong kind): such a message is
// never formatted wrongly. The services object uses this to tell a good
// message from a broken one.
bool TryFormatEngineMessage(int code, const std::vector<os::FormatArg>& args, String& out);

// The message of an engine error: the formatted template, or the raw template
// when it does not fit the arguments.
String FormatEngineMessage(int code, const std::vector<os::FormatArg>& args);

}  // namespace zel

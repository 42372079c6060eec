// The call interface's export and import calls: a cursor's records written
// to, and read back from, an external table (ZelExtTable.h): separated
// text, an XML data packet, a dBase table or a table file of the engine.
//
// A column map is a pointer and a count of 16-bit entries, one per column of
// the cursor's table in column order; entries past the count are 0. For an
// export the entry of column i is the 1-based column of the external table
// that receives it, 0 for a column left out; an entry below 0 or above the
// external table's columns is refused (-204, engine error 49) before the
// file is touched.
//
// Exports walk the cursor's records as the cursor shows them (filter, range,
// marks, order), under a read lock of its table: a lock that cannot be had
// answers -204 and creates no file. The result is the number of records
// exported, or a negative code with the reason as the session's last error
// (its expression text "Erfolgreich exportiert: " and the count). A value
// the file cannot take (a character outside its code page, say) ends the
// export there, the error naming the row and the record. On a
// remote handle only the export to a table file is carried, its target a
// table name of the server's database (a path answers -58) and without a
// progress function; the others answer -107.
//
// A character set is 0 (the ANSI code page) or 1 (OEM); any other is refused
// like a bad map entry. File names reach the host file system through the
// session's lock file system: a relative name resolves against the database
// directory.
#pragma once

#include <cstdint>

#include "engine/foundation/services/ZelClientServices.h"

int32_t ZelTableExportToZel(int16_t TableHdl, const char16_t* FileName, const int16_t* ColumnMap,
                            int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress);
int32_t ZelTableExportToText(int16_t TableHdl, const char16_t* FileName, char Quote, char Separator, bool ColumnRow,
                             int16_t CharSet, const int16_t* ColumnMap, int32_t ColumnMapCount,
                             const char16_t* Condition, zel::ProgressCallback Progress);
int32_t ZelTableExportToDBase(int16_t TableHdl, const char16_t* FileName, int16_t CharSet, const int16_t* ColumnMap,
                              int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress);
int32_t ZelTableExportToXml(int16_t TableHdl, const char16_t* FileName, const int16_t* ColumnMap,
                            int32_t ColumnMapCount, const char16_t* Condition, zel::ProgressCallback Progress);

// Imports read the external table's rows into the cursor's table. The map
// entry of column i is the 1-based external column it is read from (0: not
// imported; entries past the external columns are skipped; below 0 refused
// with -205 and engine error 49). Mode 0 appends every row, 1 updates the
// matching record only, 2 updates it or appends, 3 replaces the table's
// content, 4 deletes the matching record; a record matches when the cursor
// walks an index and the row's key finds it there. An update sets the
// imported columns of the record and keeps its other values. With ImportIds
// record ids come from the file (the automatic number then raised past
// them), else each appended record draws one. A row that does not convert
// ends the import (-205, the expression text "Erfolgreich importiert: <n>,
// Feld: <text>") unless a condition is given and the row satisfies it. Mode
// 3 first reads every row and empties the table only when all convert.
// FailureCount is the rows that failed. A table the cursor may not modify
// answers -30 (engine error 34); remote handles -107.
int32_t ZelTableImportFromZel(int16_t TableHdl, const char16_t* FileName, int32_t, int32_t, int16_t Mode,
                              const int16_t* ColumnMap, int32_t ColumnMapCount, const char16_t* Condition, bool,
                              bool ImportIds, zel::ProgressCallback Progress, int32_t& FailureCount);
int32_t ZelTableImportFromText(int16_t TableHdl, const char16_t* FileName, int16_t Mode, char Quote, char Separator,
                               bool ColumnRow, int16_t CharSet, const int16_t* ColumnMap, int32_t ColumnMapCount,
                               const char16_t* Condition, bool, bool ImportIds, zel::ProgressCallback Progress,
                               int32_t& FailureCount);
int32_t ZelTableImportFromDBase(int16_t TableHdl, const char16_t* FileName, int16_t Mode, int16_t CharSet,
                                const int16_t* ColumnMap, int32_t ColumnMapCount, const char16_t* Condition, bool,
                                bool ImportIds, zel::ProgressCallback Progress, int32_t& FailureCount);

// SQLite's side of the Hungarian collation the engine's text columns use: an
// ICU "hu" collator of the same strength (accents count, case does not),
// registered with a database as the collation HU. The object must outlive
// every database it was registered with.
#pragma once

#include <cstdlib>

#include <sqlite3.h>
#include <unicode/ucol.h>

namespace bench {

class SqliteHungarian {
 public:
  SqliteHungarian() {
    UErrorCode status = U_ZERO_ERROR;
    FCollator = ucol_open("hu", &status);
    if (U_FAILURE(status)) std::abort();
    ucol_setStrength(FCollator, UCOL_SECONDARY);
  }
  ~SqliteHungarian() { ucol_close(FCollator); }
  SqliteHungarian(const SqliteHungarian&) = delete;
  SqliteHungarian& operator=(const SqliteHungarian&) = delete;

  void Register(sqlite3* Db) const {
    if (sqlite3_create_collation_v2(Db, "HU", SQLITE_UTF8, FCollator, Compare, nullptr) != SQLITE_OK) std::abort();
  }
  // For a database whose texts are UTF-16 (little-endian): the collator
  // reads them as they are stored, with no conversion on each comparison.
  void Register16(sqlite3* Db) const {
    if (sqlite3_create_collation_v2(Db, "HU", SQLITE_UTF16LE, FCollator, Compare16, nullptr) != SQLITE_OK)
      std::abort();
  }

 private:
  static int Compare16(void* Collator, int Size1, const void* Text1, int Size2, const void* Text2) {
    return int(ucol_strcoll(static_cast<UCollator*>(Collator), static_cast<const UChar*>(Text1), Size1 / 2,
                            static_cast<const UChar*>(Text2), Size2 / 2));
  }
  static int Compare(void* Collator, int Size1, const void* Text1, int Size2, const void* Text2) {
    UErrorCode status = U_ZERO_ERROR;
    return int(ucol_strcollUTF8(static_cast<UCollator*>(Collator), static_cast<const char*>(Text1), Size1,
                                static_cast<const char*>(Text2), Size2, &status));
  }

  UCollator* FCollator = nullptr;
};

}  // namespace bench

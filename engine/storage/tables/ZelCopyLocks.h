// The locks of a copy from one relation into another (a table's transfer,
// UNION's sides into its result): a read lock on the source and a write lock
// on the destination for the whole run, with the destination's notifications
// off so its cursors are told once at the end instead of at every record.
// Both are undone on every way out, an exception included: a lock left
// behind would shut other sessions out of the tables until this one closes.
#pragma once

#include <cstdint>

#include "engine/storage/tables/ZelRelation.h"

class TZelCopyLocks {
 public:
  TZelCopyLocks(TZelRelation& Source, TZelRelation& Destination) : FSource(Source), FDestination(Destination) {
    FDestination.EnableNotifications(false);
  }
  ~TZelCopyLocks() {
    if (FWriting) FDestination.EndWrite();
    if (FReading) FSource.EndRead();
    FDestination.EnableNotifications(true);
  }
  TZelCopyLocks(const TZelCopyLocks&) = delete;
  TZelCopyLocks& operator=(const TZelCopyLocks&) = delete;

  // 0, or the failed lock's code (whatever was taken is undone by the
  // destructor).
  int16_t Lock() {
    if (const int16_t r = FSource.BeginRead(true); r < 0) return r;
    FReading = true;
    if (const int16_t r = FDestination.BeginWrite(true); r < 0) return r;
    FWriting = true;
    return 0;
  }

 private:
  TZelRelation& FSource;
  TZelRelation& FDestination;
  bool FReading = false;
  bool FWriting = false;
};

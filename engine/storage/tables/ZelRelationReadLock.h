#pragma once

#include "engine/storage/tables/ZelRelation.h"

namespace zel {

// A read lock of a relation for a scope: waited for when the scope begins and
// given back when it ends, however it ends. A refused lock (Result() below 0)
// has nothing to give back. kStep: the read level around one short step
// (BeginStepRead, EndStepRead), for a stored table inside its locking
// section from the begin to the end.
class RelationReadLock {
 public:
  enum Span { kScope, kStep };
  explicit RelationReadLock(TZelRelation& Relation, Span Of = kScope)
      : FRelation(Relation), FStep(Of == kStep), FResult(FStep ? Relation.BeginStepRead() : Relation.WaitRead()) {}
  ~RelationReadLock() {
    if (FResult < 0) return;
    if (FStep)
      FRelation.EndStepRead();
    else
      FRelation.EndRead();
  }
  RelationReadLock(const RelationReadLock&) = delete;
  RelationReadLock& operator=(const RelationReadLock&) = delete;
  bool Ok() const { return FResult >= 0; }
  int16_t Result() const { return FResult; }

 private:
  TZelRelation& FRelation;
  bool FStep;
  int16_t FResult;
};

}  // namespace zel

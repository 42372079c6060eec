#pragma once

#include "engine/storage/tables/ZelRelation.h"

namespace zel {

// A read lock of a relation for a scope: waited for when the scope begins and
// given back when it ends, however it ends. A refused lock (Result() below 0)
// has nothing to give back.
class RelationReadLock {
 public:
  explicit RelationReadLock(TZelRelation& Relation) : FRelation(Relation), FResult(Relation.WaitRead()) {}
  ~RelationReadLock() {
    if (FResult >= 0) FRelation.EndRead();
  }
  RelationReadLock(const RelationReadLock&) = delete;
  RelationReadLock& operator=(const RelationReadLock&) = delete;
  bool Ok() const { return FResult >= 0; }
  int16_t Result() const { return FResult; }

 private:
  TZelRelation& FRelation;
  int16_t FResult;
};

// The read level around one short step (BeginStepRead, EndStepRead): for
// a stored table the step runs inside its locking section.
class RelationStepReadLock {
 public:
  explicit RelationStepReadLock(TZelRelation& Relation) : FRelation(Relation), FResult(Relation.BeginStepRead()) {}
  ~RelationStepReadLock() {
    if (FResult >= 0) FRelation.EndStepRead();
  }
  RelationStepReadLock(const RelationStepReadLock&) = delete;
  RelationStepReadLock& operator=(const RelationStepReadLock&) = delete;
  int16_t Result() const { return FResult; }

 private:
  TZelRelation& FRelation;
  int16_t FResult;
};

}  // namespace zel

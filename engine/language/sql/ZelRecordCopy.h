// Copying the records of one relation into another as new records: what
// INSERT ... SELECT does with its source query's rows, and what the client
// interface's cursor export into another cursor does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TZelAccessor;

namespace zel::sql {

// Target column c (from 1) takes source column Map[c - 1]; 0 leaves it to
// its default. Values go across as UTF-16 text, so a text keeps its letters
// whatever code page either column's collation uses; blob columns go as
// their bytes. Record-id columns are never copied: the target numbers its
// own records. Calculated columns are computed by the post. A null for a
// target column that holds none is a failure (error 47, the column's name),
// except from a memo, whose empty text cannot be told from a null.
//
// Every record of Source from its first is appended to Target; OnRow runs
// before each append (it may raise to stop the copy). The first failure
// stops the copy and is answered (the record being built is cancelled, the
// records appended before stay: the caller's unit undoes them). The copy
// holds a write lock on the target and a read lock on the source, and
// flushes the target at its end. Answers the number of records appended.
int32_t CopyRecords(TZelAccessor& Source, TZelAccessor& Target, const std::vector<int16_t>& Map,
                    const std::function<void()>& OnRow = {});

}  // namespace zel::sql

// A view of a relation some of whose records cannot be read (a damaged
// tile): reading one of them records the read error, as a failed read of
// the table would, for the tests of the readers above the storage.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/tables/ZelVirtualRelation.h"

class UnreadableAlias : public TZelVirtualRelation {
 public:
  UnreadableAlias(TZelServices* Services, TZelRelation* Base, std::set<int32_t> Unreadable,
                  const String& Name = u"Damaged")
      : TZelVirtualRelation(Services, Base, Name), FUnreadable(std::move(Unreadable)) {}
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override {
    if (FUnreadable.count(RecNo) > 0) return Services()->SetLastError(zel::err::kReadFile, {String(u"damaged")});
    return TZelVirtualRelation::ReadRecord(RecNo, RecBuffer);
  }

 private:
  std::set<int32_t> FUnreadable;
};

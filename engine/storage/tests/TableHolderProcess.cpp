// The process HoldTableOpen starts: this test binary run again with a table
// and two pipe ends in its environment. Run by itself it has nothing to do
// and skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/storage/tests/CatalogTestSupport.h"

namespace {

using namespace catalogtest;

class TableHolderProcess : public BaseTableTest {};

TEST_F(TableHolderProcess, HoldsATableOpenForAnotherTest) {
  const char* table = std::getenv(kHoldTableVar);
  const char* pipes = std::getenv(kHoldPipesVar);
  if (table == nullptr || pipes == nullptr) GTEST_SKIP() << "started by HoldTableOpen only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  // The protocol's answer is the exit code; the test's own teardown would
  // only remove the scratch directory.
  _exit([&] {
    Session other(2, 2002);
    int16_t r = 0;
    auto held = other.Open(os::Utf8ToString(table), 15, r);
    if (r != 0) return 10;
    channel.Send('o');
    if (channel.Receive() != 'c') return 11;
    held->Close();
    channel.Send('d');
    return 0;
  }());
}

}  // namespace

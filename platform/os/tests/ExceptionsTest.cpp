/*
 * Checks that exceptions keep their message in both UTF-16 and UTF-8, and how the process
 * exception handler is called.
 */
#include "platform/os/Exceptions.h"

#include <gtest/gtest.h>

namespace {

TEST(Exceptions, MessageIsKeptInBothEncodings) {
  Exception e(u"Tábla");
  EXPECT_EQ(e.Message(), u"Tábla");
  EXPECT_STREQ(e.what(), "Tábla");
  e.SetMessage(u"x");
  EXPECT_STREQ(e.what(), "x");
}

TEST(Exceptions, HandlerSeesReportsButNeverAbort) {
  std::vector<std::string> seen;
  auto old = os::SetExceptionHandler([&](const std::exception& e) { seen.push_back(e.what()); });
  os::HandleException(EListError(u"List index out of bounds (5)"));
  os::HandleException(EAbort());
  try {
    throw EReadError(u"read");
  } catch (...) {
    os::HandleCurrentException();
  }
  os::SetExceptionHandler([](const std::exception&) { throw 1; });
  os::HandleException(Exception(u"a failing handler is contained"));
  os::SetExceptionHandler(std::move(old));
  // EAbort never reaches the handler, and the throwing handler is contained, so only two messages
  // arrive.
  EXPECT_EQ(seen, (std::vector<std::string>{"List index out of bounds (5)", "read"}));
}

}  // namespace

// The raising rule of the data-set components over a real session: which
// codes raise which class, with what text, and the session's engine error.
#include "engine/client/ZelDataSetErrors.h"
#include "engine/client/tests/ClientTestSupport.h"

namespace {

using namespace clienttest;

// ---- the raising rule ---------------------------------------------------------------------------

class RaisingRule : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
  }
  // Leaves an engine error on the session through a call that really fails.
  void FailACall() {
    ASSERT_LT(ZelSessOpenTable(sess_, u"NoSuchTable", u"", 15, 0, 0), 0);
    char16_t buffer[256] = {};
    ASSERT_EQ(ZelSessGetLastError(sess_, engineCode_, buffer, 255), 0);
    engineCode_ = int16_t(-engineCode_);
    engineMessage_ = buffer;
    ASSERT_GT(engineCode_, 0);
    ASSERT_FALSE(engineMessage_.empty());
  }
  int16_t sess_ = 0;
  int16_t engineCode_ = 0;
  String engineMessage_;
};

TEST_F(RaisingRule, EachCodeRaisesItsClassAndText) {
  enum Kind { kPlain, kVelmo };
  struct Row {
    int16_t Code;
    bool EngineError;
    Kind Class;
  };
  // The rows without an engine error come first: the failing call leaves
  // its error on the session.
  const Row rows[] = {
      {-101, false, kPlain}, {-203, false, kPlain}, {-103, false, kVelmo}, {-100, false, kVelmo},
      {-58, false, kVelmo},  {-101, true, kPlain},  {-203, true, kPlain},  {-103, true, kVelmo},
      {-100, true, kVelmo},  {-58, true, kVelmo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Code) + (row.EngineError ? " with" : " without") + " engine error");
    if (row.EngineError) FailACall();
    if (HasFatalFailure()) return;
    String expected;
    int16_t reason = 0;
    if (row.Class == kPlain) {
      expected = u"Opening table \"T\": " + CallMessage(row.Code);
    } else if (!row.EngineError) {
      expected = u"Opening table \"T\": " + (row.Code == -100 ? String() : CallMessage(row.Code));
    } else {
      reason = engineCode_;
      expected = row.Code == -100 ? u"Opening table \"T\": " + engineMessage_
                                  : u"Opening table \"T\": " + CallMessage(row.Code) + u". " + engineMessage_;
    }
    try {
      ZelCheckResult(row.Code, sess_, u"Opening table \"%s\"", {u"T"});
      ADD_FAILURE() << "nothing raised";
    } catch (const EVelmoDBError& e) {
      EXPECT_EQ(row.Class, kVelmo);
      EXPECT_EQ(e.ZelError(), row.Code);
      EXPECT_EQ(e.Reason(), reason);
      EXPECT_EQ(A(e.Message()), A(expected));
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(row.Class, kPlain);
      EXPECT_EQ(A(e.Message()), A(expected));
    }
  }
  EXPECT_NO_THROW(ZelCheckResult(0, sess_, u"x"));
  EXPECT_NO_THROW(ZelCheckResult(5, sess_, u"x"));
}

TEST_F(RaisingRule, TheMessagesAreTheCallInterfacesOwn) {
  // The exact texts users see for two of the codes.
  try {
    ZelRaiseError(sess_, u"Fetching record", -101);
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Fetching record: " + A(CallMessage(-101)));
    EXPECT_FALSE(CallMessage(-101).empty());
  }
  // An invalid session has no engine error: the code counts as 0.
  try {
    ZelRaiseError(99, u"Adding table", -103);
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(e.Reason(), 0);
    EXPECT_EQ(A(e.Message()), "Adding table: " + A(CallMessage(-103)));
  }
}

TEST_F(RaisingRule, AFreeExpressionWithASyntaxErrorNamesItsLine) {
  std::vector<uint8_t> tokens(512);
  const String source = u"1 + * 2";
  const int16_t r = ZelSessTokenize(sess_, 0, nullptr, 0, tokens.data(), source.c_str(), 512);
  ASSERT_LT(r, 0);
  char16_t lineBuffer[256] = {};
  const int16_t pos = ZelSessGetLastErrorPos(sess_, lineBuffer, 255);
  ASSERT_GE(pos, 0);
  const String cut = String(lineBuffer).substr(0, size_t(pos) + 1);
  try {
    ZelRaiseExpressionError(sess_, source, r);
    FAIL() << "nothing raised";
  } catch (const EVelmoDBExpressionError& e) {
    EXPECT_EQ(e.ZelError(), r);
    EXPECT_GT(e.Reason(), 0);
    EXPECT_EQ(A(e.Expression()), A(source));
    EXPECT_EQ(A(e.ErrorLine()), A(cut));
    EXPECT_FALSE(e.ErrorReason().empty());
    EXPECT_EQ(A(e.Message()), A(CallMessage(r) + u"\r\n" + source + u"\r\nHinter\r\n" + cut + u"\r\n" +
                                e.ErrorReason()));
  }
}

}  // namespace

// The message formatter's forms both ways, its ends of stream, and the
// client end of the pipe.
#include "engine/client/ZelNPipeComm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/client/tests/RemoteTestSupport.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsLocalPipe.h"
#include "platform/os/OsTempDir.h"

using remotetest::Bytes;

namespace {

// Copies every byte the stream holds, from its start to GetSize, whatever its position, so the
// junk byte a case writes first is included.
std::string Contents(TKxMemoryStream& S) {
  return std::string(static_cast<const char*>(S.Memory()), size_t(S.GetSize()));
}

// A stream holding Message, positioned at Offset bytes of junk before it
// (odd offsets leave every value unaligned).
struct Reader {
  // The initialiser list may pass f the address of s because s is declared first and so is
  // constructed before f.
  explicit Reader(const std::string& Message, int Offset = 0) : f(&s) {
    const std::string junk(size_t(Offset), '\x55');
    // With an Offset of 0 this writes nothing; any other Offset leaves that many 0x55 bytes ahead
    // of the message.
    s.Write(junk.data(), Offset);
    s.Write(Message.data(), int64_t(Message.size()));
    // Reads start at the message, so the junk is never read; a reader that wrongly assumed
    // alignment would misread odd offsets.
    s.SetPosition(Offset);
  }
  TKxMemoryStream s;
  TZelFormatter f;
};

}  // namespace

// Each case's expected bytes are little-endian with nothing between values. For example, the word
// 0xBEEF is expected as EF then BE, and int16 -2 as FE FF.
TEST(FormatterTest, EveryFormWrittenAsTheWireHasIt) {
  // The "from ansi" cases convert ansiText through the ANSI code page, so it is fixed here before
  // any case runs.
  os::SetAnsiCodePage(1250);
  const char ansiText[] = "\xE1rv\xED";  // "árví" in 1250
  const struct {
    const char* what;
    std::function<void(TZelFormatter&)> write;
    std::string bytes;
  } cases[] = {
      {"byte", [](TZelFormatter& F) { F.WriteByte(0xAB); }, Bytes().i8(0xAB)},
      {"bool true", [](TZelFormatter& F) { F.WriteBool(true); }, Bytes().i8(1)},
      {"bool false", [](TZelFormatter& F) { F.WriteBool(false); }, Bytes().i8(0)},
      {"word", [](TZelFormatter& F) { F.WriteWord(0xBEEF); }, Bytes().i8(0xEF).i8(0xBE)},
      {"int16 -2", [](TZelFormatter& F) { F.WriteInt16(-2); }, Bytes().i8(0xFE).i8(0xFF)},
      {"int32", [](TZelFormatter& F) { F.WriteInt32(0x01020304); }, Bytes().i8(4).i8(3).i8(2).i8(1)},
      {"int32 min", [](TZelFormatter& F) { F.WriteInt32(INT32_MIN); }, Bytes().i8(0).i8(0).i8(0).i8(0x80)},
      {"int64", [](TZelFormatter& F) { F.WriteInt64(-1); }, std::string(8, '\xFF')},
      {"data", [](TZelFormatter& F) { F.WriteData("xyz", 3); }, "xyz"},
      {"data of 0", [](TZelFormatter& F) { F.WriteData("xyz", 0); }, ""},
      {"lp data", [](TZelFormatter& F) { F.WriteLPData("xyz", 3); }, Bytes().i32(3).raw("xyz")},
      {"lp ansi", [&](TZelFormatter& F) { F.WriteLPAnsiString(ansiText); }, Bytes().i32(4).raw(ansiText)},
      {"lp string ansi", [&](TZelFormatter& F) { F.WriteLPString(std::string_view("ab")); }, Bytes().i32(2).raw("ab")},
      {"lp wide", [](TZelFormatter& F) { F.WriteLPWideString(u"\u0151k"); }, Bytes().i32(2).i16(0x151).i16('k')},
      {"lp wide empty", [](TZelFormatter& F) { F.WriteLPWideString(u""); }, std::string(4, '\0')},
      {"lp wide from ansi", [&](TZelFormatter& F) { F.WriteLPWideString(std::string_view(ansiText)); },
       Bytes().lp(u"\u00E1rv\u00ED")},
      {"lp string wide", [](TZelFormatter& F) { F.WriteLPString(std::u16string_view(u"a")); }, Bytes().lp(u"a")},
      {"zt wide", [](TZelFormatter& F) { F.WriteZTWideString(u"ab"); }, Bytes().i16('a').i16('b').i16(0)},
      {"zt wide empty", [](TZelFormatter& F) { F.WriteZTWideString(u""); }, std::string(2, '\0')},
      {"zt wide from ansi", [&](TZelFormatter& F) { F.WriteZTWideString(std::string_view(ansiText)); },
       Bytes().zt(u"\u00E1rv\u00ED")},
      {"pansichar", [](TZelFormatter& F) { F.WritePAnsiChar("ab"); }, std::string("ab\0", 3)},
      {"pchar ansi", [](TZelFormatter& F) { F.WritePChar(std::string_view("a")); }, std::string("a\0", 2)},
      {"pchar wide", [](TZelFormatter& F) { F.WritePChar(std::u16string_view(u"a")); }, Bytes().zt(u"a")},
  };
  // Each case gets a fresh stream and formatter, so no case's bytes leak into the next.
  for (const auto& c : cases) {
    TKxMemoryStream s;
    TZelFormatter f(&s);
    f.WriteByte(7);  // every value after an odd start
    c.write(f);
    // substr(1) drops the leading byte 7 and compares only what the case wrote.
    EXPECT_EQ(Contents(s).substr(1), c.bytes) << c.what;
  }
}

TEST(FormatterTest, EveryFormReadBackAtAnyOffset) {
  os::SetAnsiCodePage(1250);
  // Offsets 1 and 3 put every multi-byte value on an odd address.
  for (int offset : {0, 1, 3}) {
    Reader r(Bytes()
                 .i8(0x80)
                 .i8(2)
                 .i16(0xFFFE)
                 .i16(-3)
                 .i32(-70000)
                 .i64(0x0102030405060708LL)
                 .raw("raw")
                 .i32(2)
                 .raw("lp")
                 .i32(3)
                 .raw("ans")
                 .lp(u"w\u0151")
                 .zt(u"zt")
                 .raw(std::string("pa\0", 3))
                 .i32(2)
                 .raw("\xE1k")
                 .lp(u"\u00E9n")
                 .zt(u"\u00E1b"),
             offset);
    TZelFormatter& f = r.f;
    SCOPED_TRACE(offset);
    EXPECT_EQ(f.ReadByte(), 0x80);
    // The byte 2 must read as true, not only 1.
    EXPECT_TRUE(f.ReadBool());  // any non-zero
    // The same bits read as a word stay unsigned (0xFFFE); ReadInt16 gives a signed value.
    EXPECT_EQ(f.ReadWord(), 0xFFFE);
    EXPECT_EQ(f.ReadInt16(), -3);
    EXPECT_EQ(f.ReadInt32(), -70000);
    EXPECT_EQ(f.ReadInt64(), 0x0102030405060708LL);
    // The buffer is zeroed and one byte larger than the read, so the fourth byte ends the string
    // for EXPECT_STREQ.
    char data[4] = {};
    EXPECT_EQ(f.ReadData(data, 3), 3);
    EXPECT_STREQ(data, "raw");
    char lp[8] = {};
    // The count 2 is within the limit of 8, so both bytes are copied and 2 is returned.
    EXPECT_EQ(f.ReadLPData(lp, 8), 2);
    EXPECT_STREQ(lp, "lp");
    EXPECT_EQ(f.ReadAnsiString(), "ans");
    EXPECT_EQ(f.ReadWideString(), u"w\u0151");
    EXPECT_EQ(f.GetPWideChar(), u"zt");
    EXPECT_EQ(f.GetPAnsiChar(), "pa");
    // The buffer is not zeroed, so EXPECT_STREQ passes only if the reader ends the copied text
    // itself.
    char ansi[8];
    EXPECT_EQ(f.ReadLPAnsiString(ansi, 7), 2);
    EXPECT_STREQ(ansi, "\xE1k");
    char converted[8];
    // The char overload reads a wide LP string and converts it to the code page set above.
    EXPECT_EQ(f.ReadLPWideString(converted, 7), 2);
    EXPECT_STREQ(converted, "\xE9n");
    char16_t wide[8];
    // The return value counts characters without the terminator.
    EXPECT_EQ(f.ReadZTWideString(wide, 7), 2);
    EXPECT_EQ(String(wide), u"\u00E1b");
    // Nothing is left over, so each reader took exactly its own bytes.
    EXPECT_EQ(f.Remaining(), 0);
  }
}

TEST(FormatterTest, CountsAboveTheLimitLeaveTheirExcessSkipped) {
  Reader r(Bytes().i32(5).raw("abcde").i32(4).lp(u"wxyz").zt(u"long").i32(3).raw("XYZ").i16(77));
  char a[3];
  // Count 5 against a limit of 2: "ab" is copied and "cde" is skipped, so the next read starts at
  // the count 4.
  EXPECT_EQ(r.f.ReadLPAnsiString(a, 2), 2);
  EXPECT_STREQ(a, "ab");
  // The count 4 read as LP data of at most 1 byte: the next value reads from its place.
  char d[1];
  // Count 4 against a limit of 1: one byte is copied and three are skipped, which uses up the wide
  // string's 4-byte count.
  EXPECT_EQ(r.f.ReadLPData(d, 1), 1);
  EXPECT_EQ(d[0], '\x04');  // the first byte of the LP wide string's count
  // The lp wide string is now misread, so start over on a fresh reader for
  // the wide forms.
  Reader w(Bytes().lp(u"wxyz").zt(u"long").i32(3).raw("XYZ").i16(77));
  char16_t t[3];
  // Count 4 against a limit of 2: "wx" is copied and the other two characters are skipped.
  EXPECT_EQ(w.f.ReadLPWideString(t, 2), 2);
  EXPECT_EQ(String(t), u"wx");
  // The ZT reader stops copying at the limit but still reads past "ng" and the terminator;
  // otherwise the next count would be misread.
  EXPECT_EQ(w.f.ReadZTWideString(t, 2), 2);
  EXPECT_EQ(String(t), u"lo");
  char n[2];
  // A limit of 0 copies nothing but skips all three bytes of "XYZ", which leaves the 77 next.
  EXPECT_EQ(w.f.ReadLPData(n, 0), 0);
  EXPECT_EQ(w.f.ReadInt16(), 77);
}

// Every reader, given too few bytes, reports one error text. Negative counts and counts larger
// than the stream give that same error.
TEST(FormatterTest, ShortMessagesEndInEndOfStreamAtEveryReader) {
  const struct {
    const char* what;
    std::string message;
    std::function<void(TZelFormatter&)> read;
  } cases[] = {
      {"byte", "", [](TZelFormatter& F) { F.ReadByte(); }},
      {"bool", "", [](TZelFormatter& F) { F.ReadBool(); }},
      {"word", "x", [](TZelFormatter& F) { F.ReadWord(); }},
      {"int16", "x", [](TZelFormatter& F) { F.ReadInt16(); }},
      {"int32", "xyz", [](TZelFormatter& F) { F.ReadInt32(); }},
      {"int64", "1234567", [](TZelFormatter& F) { F.ReadInt64(); }},
      {"data", "ab",
       [](TZelFormatter& F) {
         char b[3];
         F.ReadData(b, 3);
       }},
      {"lp data short", Bytes().i32(3).raw("ab"),
       [](TZelFormatter& F) {
         char b[3];
         F.ReadLPData(b, 3);
       }},
      {"lp data negative", Bytes().i32(-1),
       [](TZelFormatter& F) {
         char b[3];
         F.ReadLPData(b, 3);
       }},
      {"lp data huge count", Bytes().i32(0x7FFFFFFF).raw("ab"),
       [](TZelFormatter& F) {
         char b[3];
         F.ReadLPData(b, 1);
       }},
      {"ansi string", Bytes().i32(2).raw("a"), [](TZelFormatter& F) { F.ReadAnsiString(); }},
      {"ansi string negative", Bytes().i32(-5), [](TZelFormatter& F) { F.ReadAnsiString(); }},
      {"wide string", Bytes().i32(2).i16('a').i8(0), [](TZelFormatter& F) { F.ReadWideString(); }},
      {"wide string huge", Bytes().i32(0x40000000), [](TZelFormatter& F) { F.ReadWideString(); }},
      {"lp ansi", Bytes().i32(2).raw("a"),
       [](TZelFormatter& F) {
         char b[4];
         F.ReadLPAnsiString(b, 3);
       }},
      {"lp wide", Bytes().i32(1).i8('a'),
       [](TZelFormatter& F) {
         char16_t b[4];
         F.ReadLPWideString(b, 3);
       }},
      {"lp wide to ansi", Bytes().i32(-2),
       [](TZelFormatter& F) {
         char b[4];
         F.ReadLPWideString(b, 3);
       }},
      {"zt wide unterminated", Bytes().wide(u"abc"),
       [](TZelFormatter& F) {
         char16_t b[4];
         F.ReadZTWideString(b, 3);
       }},
      {"zt wide odd byte", Bytes().i16('a').i8(0),
       [](TZelFormatter& F) {
         char b[4];
         F.ReadZTWideString(b, 3);
       }},
      {"pwidechar", Bytes().wide(u"ab"), [](TZelFormatter& F) { F.GetPWideChar(); }},
      {"pansichar", "abc", [](TZelFormatter& F) { F.GetPAnsiChar(); }},
      {"skip", "ab", [](TZelFormatter& F) { F.Skip(3); }},
  };
  for (const auto& c : cases) {
    // At offset 1 the stream's size still ends right after the message, so the junk adds no
    // readable bytes.
    for (int offset : {0, 1}) {
      Reader r(c.message, offset);
      try {
        c.read(r.f);
        // Reached only when the read returned normally.
        ADD_FAILURE() << c.what << ": no error";
      } catch (const EZelFormatterError& e) {
        EXPECT_EQ(e.Message(), u"Formatter found end of stream") << c.what;
      }
    }
  }
}

TEST(FormatterTest, EdgeCasesOfThePointerAndDataReaders) {
  // ReadData of 0 at the very end raises nothing.
  Reader end("");
  // A count of 0 or less returns 0 at the end of the stream, without touching the null buffer and
  // without raising.
  EXPECT_EQ(end.f.ReadData(nullptr, 0), 0);
  EXPECT_EQ(end.f.ReadData(nullptr, -4), 0);
  // "ab" and its terminator: 6 bytes.
  Reader ab(Bytes().zt(u"ab").i16(9), 1);
  EXPECT_EQ(ab.f.GetPWideChar(), u"ab");
  // One junk byte, then 2 characters and a terminator of 2 bytes each: 1 + 6.
  EXPECT_EQ(ab.s.Position(), 1 + 6);
  EXPECT_EQ(ab.f.ReadInt16(), 9);
  // An empty ZT string is its terminator alone.
  Reader empty(Bytes().i16(0).i8(5));
  // t[0] starts as 'x' so the check below shows that the reader wrote the terminator.
  char16_t t[4] = {u'x'};
  // The empty string consumes only its 2-byte terminator, which is why the byte 5 reads next.
  EXPECT_EQ(empty.f.ReadZTWideString(t, 3), 0);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(empty.f.ReadByte(), 5);
}

// ---- the client end of the pipe ---------------------------------------------------------------

class ClientPipeTest : public ::testing::Test {
 protected:
  // Local pipes are made in this test's temporary directory; TearDown sets the directory back to
  // empty.
  void SetUp() override { os::SetLocalPipeDirectory(dir_.Path()); }
  void TearDown() override { os::SetLocalPipeDirectory(""); }
  os::ScopedTempDir dir_ {"zelpipe"};
};

TEST_F(ClientPipeTest, NameAndRefusals) {
  TZelClientNamedPipe pipe(u".", u"VelmoDBServer6");
  EXPECT_EQ(pipe.PipeName(), u"\\\\.\\pipe\\VelmoDBServer6");
  EXPECT_EQ(pipe.ReadTimeout(), 30000);
  // No server listening.
  EXPECT_THROW(pipe.Connect(), Exception);
  EXPECT_FALSE(pipe.Connected());
  // Another machine's server is never reached directly.
  TZelClientNamedPipe remote(u"host", u"VelmoDBServer6");
  // A listener under the same name exists, yet a pipe with the server name "host" is still
  // refused, and so is a send on it.
  os::LocalPipeListener listener("VelmoDBServer6");
  EXPECT_THROW(remote.Connect(), Exception);
  EXPECT_THROW(remote.SendBuffer("x", 1), Exception);
}

TEST_F(ClientPipeTest, ExchangesAndDisconnectsOnce) {
  os::LocalPipeListener listener("VelmoDBServer6");
  TZelClientNamedPipe pipe(u".", u"VelmoDBServer6");
  // A short time-out makes the receive that gets no reply below fail quickly.
  pipe.SetReadTimeout(200);
  pipe.Connect();
  // The client connects first, then the server accepts it.
  std::unique_ptr<os::LocalPipe> server = listener.Accept(5000);
  ASSERT_TRUE(server);
  pipe.SendBuffer("hello", 5);
  char buffer[16] = {};
  // WaitMessage returns the size of the waiting message, 5 here.
  ASSERT_EQ(server->WaitMessage(5000), 5);
  EXPECT_EQ(server->Receive(buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "hello");
  // Nothing comes: the time-out's text.
  try {
    pipe.ReceiveBuffer(buffer, sizeof buffer);
    ADD_FAILURE() << "no time-out";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Timeout while waiting for response");
  }
  // A longer message than asked for gives its first bytes and goes whole.
  server->Send("abcdefgh", 8, 5000);
  server->Send("next", 4, 5000);
  // Asking for 3 bytes of an 8-byte message returns "abc" and drops the rest, so the next receive
  // gets "next".
  EXPECT_EQ(pipe.ReceiveBuffer(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(pipe.ReceiveBuffer(buffer, 16), 4);
  EXPECT_EQ(std::string(buffer, 4), "next");
  pipe.Disconnect();
  EXPECT_FALSE(pipe.Connected());
  // A second Disconnect on an unconnected pipe returns quietly.
  pipe.Disconnect();
  // The server sees -1 once the client has gone.
  EXPECT_EQ(server->WaitMessage(5000), -1);
}

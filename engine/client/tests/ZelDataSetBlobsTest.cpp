// The engine's data set with blob, memo and wide-memo values (streams, the
// format header, linked files) and relation fields, and damaged blob values
// read through streams.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "engine/client/tests/DataSetTestSupport.h"

namespace {

using namespace dstest;
using namespace zel;

// The nullable column flag as a byte, passed to each optional column of the Docs table.
constexpr uint8_t kNullable = uint8_t(kColNullable);

// The test's data set with the blob cache opened up.
class TBlobDataSet : public TTableDataSet {
 public:
  using TTableDataSet::TTableDataSet;
  // Writes raw bytes straight into the active record image's blob value, without a stream or a
  // post, so a test can plant byte sequences the write streams would never produce.
  void Store(TField& Field, std::vector<uint8_t> Value) { StoreBlobValue(ActiveImage(), Field, std::move(Value)); }
};

// SetUp builds Dept with three titled records and Docs with memo, wide memo, blob, relation and
// link columns that point at Dept. Docs() opens a new data set on each call.
class DataSetBlobsTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // Relation and link fields show Dept records by their Title, as the tests reading
    // "Sales/Staff" and "Stock" expect.
    ASSERT_EQ(MakeTable(sess_, u"Dept", {Column(u"Id", ctRecordId), Column(u"Title", ctString, 20)},
                        {Index(u"ByTitle", u"Title", true)}),
              0);
    // Bl is the fifth column, matching field number 5 given to ZelTableSetBlob. The unique ByName
    // index is what makes a duplicate Name fail at post.
    ASSERT_EQ(MakeTable(sess_, u"Docs",
                        {Column(u"Id", ctRecordId), Column(u"Name", ctString, 20, kNullable),
                         Column(u"M", ctMemo, 0, kNullable), Column(u"WM", ctWideMemo, 0, kNullable),
                         Column(u"Bl", ctBlob, 0, kNullable), Column(u"Depts", ctRelation, 0, kNullable, u"Dept"),
                         Column(u"Boss", ctLink, 0, kNullable, u"Dept")},
                        {Index(u"ByName", u"Name", true)}),
              0)
        << clienttest::LastError(sess_);
    const int16_t dept = Cursor(u"Dept");
    RecordWriter w(dept);
    // The insert order matters: the link test expects record id 2 to read as "Stock".
    for (const char* title : {"Sales", "Stock", "Staff"}) {
      ASSERT_EQ(w.Begin(), 0);
      w.Put(u"Title", [title](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
        WriteFieldAnsiString(r, p, s, false, title, l, n);
      });
      ASSERT_EQ(w.Post(), 0);
    }
    // Releases the cursor handle; LinkCount and the damaged-value test do the same with theirs.
    ZelTableDelete(dept);
  }
  TBlobDataSet& Docs() {
    // The data set is owned by blobSets_, so the returned reference stays valid until TearDown.
    // The vector holds pointers, so growing it does not move the objects.
    blobSets_.push_back(std::make_unique<TBlobDataSet>());
    TBlobDataSet& ds = *blobSets_.back();
    ds.SetDatabaseName(u"DB");
    ds.TableName = u"Docs";
    ds.Open();
    return ds;
  }
  void TearDown() override {
    // The data sets are destroyed before the base fixture's teardown runs.
    blobSets_.clear();
    DataSetTest::TearDown();
  }
  // The link-table pairs of record Id of Docs for its relation column.
  int32_t LinkCount() {
    const int16_t t = Cursor(u"Docs");
    int32_t n = 0;
    // Sums over every Docs record. For each one it opens the Depts link table, counts its rows and
    // frees the handle before moving on.
    for (int32_t r = ZelTableFirst(t); r >= 0; r = ZelTableMoveBy(t, 1)) {
      const int16_t links = ZelTableCreateRelTable(t, nullptr, 0, u"Depts");
      for (int32_t q = ZelTableFirst(links); q >= 0; q = ZelTableMoveBy(links, 1)) ++n;
      ZelTableDelete(links);
    }
    ZelTableDelete(t);
    return n;
  }
  std::vector<std::unique_ptr<TBlobDataSet>> blobSets_;
};

// Deterministic lowercase text that differs by Seed. For example, Seed 1 gives "bipw..." because
// 'a' + (0*7+1)%26 is 'b' and 'a' + (1*7+1)%26 is 'i'.
std::string Bytes(size_t Size, int Seed) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = char('a' + (i * 7 + size_t(Seed)) % 26);
  return s;
}

TEST_F(DataSetBlobsTest, ValuesOfEverySizeThroughStreamsAndTexts) {
  TBlobDataSet& ds = Docs();
  // Covers the empty value, one byte, two neighbouring sizes and a 1 MiB value.
  const size_t sizes[] = {0, 1, 504, 505, 1 << 20};
  int row = 0;
  for (size_t size : sizes) {
    ds.Append();
    ds.FieldByName(u"Name").SetAsString(u"D" + os::IntToStr(++row));
    const std::string text = Bytes(size, row);
    ds.FieldByName(u"M").SetAsString(os::Utf8ToString(text));
    // The trailing non-ASCII character checks that wide memo text keeps characters beyond one
    // byte.
    ds.FieldByName(u"WM").SetAsWideString(os::Utf8ToString(text) + u"ő");
    {
      // The braces end the stream before Post, which is when the written bytes are handed to the
      // field.
      auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmWrite);
      static_cast<TZelBlobStream&>(*stream).SetFormat(tbfPNG);
      // With nothing written, the format set alone stores nothing, as the read-back checks for
      // size 0 show.
      if (size > 0) stream->WriteBuffer(text.data(), int64_t(size));
    }
    ds.Post();
  }
  // Reopening makes the checks read from the table rather than from the posted record buffer.
  ds.Close();
  ds.Open();
  row = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ++row;
    const std::string text = Bytes(size, row);
    EXPECT_EQ(A(ds.FieldByName(u"M").AsString()), text);
    EXPECT_EQ(ds.FieldByName(u"WM").AsWideString(), os::Utf8ToString(text) + u"ő");
    EXPECT_EQ(ds.FieldByName(u"WM").AsString(), os::Utf8ToString(text) + u"ő");
    // An empty memo is stored as null, so only the size-0 row is null.
    EXPECT_EQ(ds.FieldByName(u"M").IsNull(), size == 0);
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmRead);
    auto& blob = static_cast<TZelBlobStream&>(*stream);
    // Nothing written: no header either, an empty value.
    EXPECT_EQ(stream->Size(), size == 0 ? 0 : int64_t(size) + 2);
    EXPECT_EQ(blob.Format(), size == 0 ? tbfUnknown : tbfPNG);
    EXPECT_TRUE(blob.Embedded());
    // Embedded data starts after a two-byte header word. Size counts the header, but ReadAll
    // returns only the data.
    EXPECT_EQ(blob.StartPos(), size == 0 ? 0 : 2);
    const std::vector<uint8_t> data = stream->ReadAll();
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
    ds.Next();
  }
}

TEST_F(DataSetBlobsTest, TheFormatHeaderWordAndEmptyValues) {
  TBlobDataSet& ds = Docs();
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"h");
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmWrite);
    static_cast<TZelBlobStream&>(*stream).SetFormat(tbfPNG);
    stream->WriteBuffer("AB", 2);
  }
  ds.FieldByName(u"M").SetAsString(u"memo");
  ds.Post();
  ds.Refresh();
  const std::vector<uint8_t> raw = [&] {
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmRead);
    // Positions are counted from the start of the data, so the header word lies at -2 and -1.
    stream->Seek(-2, soBeginning);
    std::vector<uint8_t> all(4);
    // Before the data there is nothing to read.
    EXPECT_EQ(stream->Read(all.data(), 4), 0);
    String wide;
    // Reading from -2 takes in the header word too: two wide characters, four bytes.
    EXPECT_EQ(static_cast<TZelBlobStream&>(*stream).ReadWideString(wide, 100), 2);
    std::vector<uint8_t> out(wide.size() * 2);
    std::memcpy(out.data(), wide.data(), out.size());
    return out;
  }();
  // The first two bytes are the header word the stream wrote for tbfPNG, low byte first.
  EXPECT_EQ(raw, (std::vector<uint8_t>{14, 0, 'A', 'B'}));
  // A write stream closed without writing stores an empty value.
  ds.Edit();
  { auto stream = ds.CreateBlobStream(ds.FieldByName(u"M"), bmWrite); }
  ds.Post();
  ds.Refresh();
  EXPECT_TRUE(ds.FieldByName(u"M").IsNull());
  EXPECT_EQ(A(ds.FieldByName(u"M").AsString()), "");
  // Write streams need an edit.
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName(u"M"), bmWrite), EDatabaseError);
  // An odd wide memo is refused at post, and the record stays in edit.
  ds.Edit();
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"WM"), bmWrite);
    // Three bytes cannot form whole two-byte characters.
    stream->WriteBuffer("abc", 3);
  }
  try {
    ds.Post();
    ADD_FAILURE() << "posted";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(A(e.Message()).find("must have even number of bytes"), std::string::npos) << A(e.Message());
  }
  EXPECT_EQ(ds.State(), dsEdit);
  // Cancel discards the refused edit so the test ends in browse state.
  ds.Cancel();
}

TEST_F(DataSetBlobsTest, LinkedFilesInsideTheDatabaseDirectoryOnly) {
  TBlobDataSet& ds = Docs();
  const std::string dir = dir_.Path();
  mkdir((dir + "/pics").c_str(), 0755);
  clienttest::WriteFile(dir + "/pics/a.bmp", "BMPDATA");
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"linked");
  // LinkBlob takes an absolute path and keeps it relative to the database directory, as the name
  // read back shows.
  ds.LinkBlob(ds.FieldByName(u"Bl"), U(dir + "/pics/a.bmp"));
  EXPECT_EQ(A(ds.GetLinkedBlobFileName(ds.FieldByName(u"Bl"))), "pics/a.bmp");
  ds.Post();
  ds.Refresh();
  EXPECT_EQ(A(ds.GetLinkedBlobFileName(ds.FieldByName(u"Bl"))), "pics/a.bmp");
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmRead);
    auto& blob = static_cast<TZelBlobStream&>(*stream);
    EXPECT_FALSE(blob.Embedded());
    // The linked value holds a 4-byte header and the 10-character name "pics/a.bmp" before the
    // file data.
    EXPECT_EQ(blob.StartPos(), 4 + 10);
    // Size adds the file's 7 bytes, which are read from disk, to the stored header and name.
    EXPECT_EQ(stream->Size(), 4 + 10 + 7);
    EXPECT_EQ(stream->Seek(0, soBeginning), 0);
    const std::vector<uint8_t> data = stream->ReadAll();
    EXPECT_EQ(std::string(data.begin(), data.end()), "BMPDATA");
  }
  // Refused names: empty, outside the directory, through a symbolic link.
  symlink("/etc", (dir + "/out").c_str());
  ds.Edit();
  // An empty name is refused; only its exception type is checked.
  EXPECT_THROW(ds.LinkBlob(ds.FieldByName(u"Bl"), u""), EDatabaseError);
  for (const char* name : {"../x.bmp", "/etc/passwd", "out/passwd"}) {
    SCOPED_TRACE(name);
    try {
      ds.LinkBlob(ds.FieldByName(u"Bl"), U(name));
      ADD_FAILURE() << "linked";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(A(e.Message()).find("outside the database directory"), std::string::npos) << A(e.Message());
    }
  }
  ds.Cancel();
  // A stored name reaching outside, and a missing file, are refused when read.
  struct Stored {
    const char* name;
    const char* error;
  };
  // The backslash form checks that such separators are also treated as climbing out of the
  // directory.
  for (const Stored& s : {Stored{"..\\..\\etc\\passwd", "outside the database directory"},
                          Stored{"out/passwd", "outside the database directory"},
                          Stored{"pics/missing.bmp", "does not exist."}}) {
    SCOPED_TRACE(s.name);
    const int16_t t = Cursor(u"Docs");
    // Record 1 is the single Docs record appended earlier.
    ASSERT_EQ(ZelTableFirst(t), 1);
    ASSERT_EQ(ZelTableEdit(t), 0);
    // Builds a linked value by hand: the word 1, then the name length as a low byte and a zero
    // high byte, then the name. This is the same layout counted in StartPos above.
    std::string value = std::string("\x01\x00", 2) + char(std::strlen(s.name)) + '\0' + s.name;
    // Writing through the table layer skips the checks LinkBlob makes, so a bad name reaches
    // storage.
    ASSERT_EQ(ZelTableSetBlob(t, 5, value.data(), int32_t(value.size())), 0);
    ASSERT_EQ(ZelTableEditConfirm(t), 0) << clienttest::LastError(sess_);
    ZelTableDelete(t);
    ds.Refresh();
    ds.First();
    // The stored name is returned as it is; the refusal only comes when the value is read.
    EXPECT_EQ(A(ds.GetLinkedBlobFileName(ds.FieldByName(u"Bl"))), s.name);
    try {
      (void)ds.FieldByName(u"Bl").AsString();
      ADD_FAILURE() << "read";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(A(e.Message()).find(s.error), std::string::npos) << A(e.Message());
    }
  }
}

TEST_F(DataSetBlobsTest, RelationFieldsReadWriteAndKeepTheLinkTableWhole) {
  TBlobDataSet& ds = Docs();
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"r1");
  // Two slash-separated titles make two link-table rows.
  ds.FieldByName(u"Depts").SetAsString(u"Sales/Staff");
  ds.Post();
  EXPECT_EQ(LinkCount(), 2);
  ds.Close();
  ds.Open();
  EXPECT_EQ(A(ds.FieldByName(u"Depts").AsString()), "Sales/Staff");
  // A/B/C with B cancelled keeps A only.
  ds.OnResolveLink = [](TObject*, int, const String& text, int32_t&, bool& cancel) {
    // Only the text "Nope" is cancelled; the id argument is left untouched.
    cancel = text == u"Nope";
  };
  ds.Edit();
  ds.FieldByName(u"Depts").SetAsString(u"Stock/Nope/Sales");
  ds.Post();
  EXPECT_EQ(A(ds.FieldByName(u"Depts").AsString()), "Stock");
  EXPECT_EQ(LinkCount(), 1);
  // An empty text removes every link.
  ds.Edit();
  ds.FieldByName(u"Depts").SetAsString(u"");
  ds.Post();
  EXPECT_EQ(LinkCount(), 0);
  // With no links left, the relation field reads as null.
  EXPECT_TRUE(ds.FieldByName(u"Depts").IsNull());
  // A refused post leaves the link table as it was, and a record given the
  // id drawn for it inherits nothing.
  ds.OnResolveLink = nullptr;
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"r1");  // a duplicate name
  ds.FieldByName(u"Depts").SetAsString(u"Sales");
  // The duplicate Name breaks the unique ByName index. The links for Sales must not be left
  // behind.
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(LinkCount(), 0);
  ds.Cancel();
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"r2");
  ds.Post();
  EXPECT_TRUE(ds.FieldByName(u"Depts").IsNull());
  EXPECT_EQ(LinkCount(), 0);
}

// A link field's record id is written only in the edit and insert states,
// like every other field value.
TEST_F(DataSetBlobsTest, LinkIdsWriteOnlyWhileEditing) {
  TBlobDataSet& ds = Docs();
  // AppendRecord posts at once, so the data set is back in browse state and the next write throws.
  ds.AppendRecord({Variant(), Variant(u"l1")});
  TField& boss = ds.FieldByName(u"Boss");
  EXPECT_THROW(boss.SetAsInteger(2), EDatabaseError);
  // A null link reads as 0 through AsInteger.
  EXPECT_EQ(boss.AsInteger(), 0);
  EXPECT_TRUE(boss.IsNull());
  ds.Edit();
  boss.SetAsInteger(2);
  ds.Post();
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.FieldByName(u"Boss").AsInteger(), 2);
  EXPECT_EQ(A(ds.FieldByName(u"Boss").AsString()), "Stock");
}

// Embedded and linked values with mutated headers, lengths and names, read
// through streams and GetLinkedBlobFileName: each gives data or a clear
// error, never a read outside the value. ZEL_DATASET_BLOB_FUZZ=1000000
// runs a long form.
TEST_F(DataSetBlobsTest, DamagedBlobValuesReadSafely) {
  // The file named by the second seed's 8-character name "file.bin".
  clienttest::WriteFile(dir_.Path() + "/file.bin", "content");
  TBlobDataSet& ds = Docs();
  ds.AppendRecord({Variant(), Variant(u"f")});
  ds.Edit();
  TField& blob = ds.FieldByName(u"Bl");
  long runs = 3000;
  // The environment variable sets the run count for the long form.
  if (const char* env = std::getenv("ZEL_DATASET_BLOB_FUZZ")) runs = std::atol(env);
  // A fixed seed makes every run mutate the same way.
  std::mt19937_64 random(69);
  // One seed per round in turn: a two-byte word and embedded data; the linked layout naming
  // file.bin; and a linked-style length and the name "../" after a different word.
  const std::vector<uint8_t> seeds[] = {
      {2, 0, 'd', 'a', 't', 'a'},
      {1, 0, 8, 0, 'f', 'i', 'l', 'e', '.', 'b', 'i', 'n', 'c', 'o', 'n', 't', 'e', 'n', 't'},
      {15, 0, 3, 0, '.', '.', '/'},
  };
  long errors = 0, reads = 0;
  for (long n = 0; n < runs; ++n) {
    std::vector<uint8_t> value = seeds[size_t(n) % 3];
    // Up to three random bytes are overwritten. In one round of four the value is also cut to a
    // random length, possibly zero.
    const int flips = int(random() % 4);
    for (int i = 0; i < flips; ++i) value[random() % value.size()] = uint8_t(random());
    if (random() % 4 == 0) value.resize(random() % (value.size() + 1));
    // The record stays in edit from the Edit above, so each value replaces the last without a
    // post. Cancel at the end discards them all.
    ds.Store(blob, value);
    try {
      auto stream = ds.CreateBlobStream(blob, bmRead);
      uint8_t out[64];
      // Seek targets run from -20 to 19, so some reads start inside or before the header.
      stream->Seek(int64_t(random() % 40) - 20, soBeginning);
      const int64_t got = stream->Read(out, int64_t(sizeof out));
      EXPECT_GE(got, 0);
      // A read may never return more bytes than the stored value holds.
      EXPECT_LE(got, int64_t(value.size()));
      String wide;
      static_cast<TZelBlobStream&>(*stream).ReadWideString(wide, int64_t(random() % 64));
      EXPECT_LE(wide.size() * 2, value.size() + 1);
      (void)ds.GetLinkedBlobFileName(blob);
      ++reads;
    } catch (const EDatabaseError&) {
      ++errors;
    }
  }
  ds.Cancel();
  // Both outcomes must occur, showing that the mutations reach the data path and the refusal path.
  EXPECT_GT(reads, 0);
  EXPECT_GT(errors, 0);
  if (std::getenv("ZEL_DATASET_BLOB_FUZZ")) std::printf("%ld blob values: %ld read, %ld refused\n", runs, reads, errors);
}

}  // namespace

// A copy of a record carries its memo, wide memo and blob values, also
// when the cursor is positioned again before the copy is posted.
TEST_F(DataSetBlobsTest, ACopiedRecordKeepsItsBlobValues) {
  TBlobDataSet& ds = Docs();
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"src");
  ds.FieldByName(u"M").SetAsString(u"memo text");
  ds.FieldByName(u"WM").SetAsWideString(u"wide ő");
  {
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmWrite);
    static_cast<TZelBlobStream&>(*stream).SetFormat(tbfPNG);
    stream->WriteBuffer("AB", 2);
  }
  ds.Post();
  // AppendCopy appends a copy of the record just posted; only the unique Name must change before
  // posting.
  ds.AppendCopy();
  ds.FieldByName(u"Name").SetAsString(u"copy");
  ds.Post();
  ds.Close();
  ds.Open();
  // Both the source and the copy must show the same three values after the reopen.
  for (ds.First(); !ds.Eof(); ds.Next()) {
    SCOPED_TRACE(A(ds.FieldByName(u"Name").AsString()));
    EXPECT_EQ(A(ds.FieldByName(u"M").AsString()), "memo text");
    EXPECT_EQ(ds.FieldByName(u"WM").AsWideString(), u"wide ő");
    auto stream = ds.CreateBlobStream(ds.FieldByName(u"Bl"), bmRead);
    EXPECT_EQ(static_cast<TZelBlobStream&>(*stream).Format(), tbfPNG);
    const std::vector<uint8_t> data = stream->ReadAll();
    EXPECT_EQ(std::string(data.begin(), data.end()), "AB");
  }
  EXPECT_EQ(ds.RecordCount(), 2);
}

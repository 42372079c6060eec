#include "engine/storage/files/ZelBPlusDataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

constexpr int32_t kNotFound = -err::kRecordNotFound;

// A table that asks for a B+tree data file: "_XXX" first, then a name and
// a number (4 + 41 + 4 bytes).
void AddBPlusColumns(TZelColumnDefs& columns) {
  AddRecordId(columns, 6, TZelBPlusDataFile::kRecordIdName);
  AddString(columns, 6, u"Name", 40);
  AddPlain(columns, 6, u"Count", ctInteger);
}

// The record with Id: its id first, then bytes that differ per id and
// version.
std::vector<uint8_t> Record(int32_t id, int32_t size, int32_t version = 0) {
  std::vector<uint8_t> out = RecordBytes(id * 7 + version, size);
  TKxMemory::WriteInt32(out.data(), 0, id);
  return out;
}

class BPlusDataFileTest : public TableFileTest {
 protected:
  std::unique_ptr<TZelBPlusDataFile> File(const String& name) {
    return std::make_unique<TZelBPlusDataFile>(services_.get(), Storage(name));
  }
  std::unique_ptr<TZelBPlusDataFile> NewBPlus(const String& name, TKxCryptor& cryptor, const TZelColumnDefs& columns) {
    auto file = File(name);
    TZelNamedDefs none;
    const int32_t r = file->NewFile(6, &cryptor, none, none, none, columns, none, String(), 1000000);
    EXPECT_EQ(r, 0) << U8(services_->LastErrorMsg());
    return file;
  }
  std::unique_ptr<TZelBPlusDataFile> NewBPlus(const String& name) {
    TZelColumnDefs columns;
    AddBPlusColumns(columns);
    return NewBPlus(name, cryptor_, columns);
  }
  // Opens into defs_; the engine error code raised, or 0.
  int Open(TZelBPlusDataFile& file, TKxCryptor& cryptor, bool readOnly = false) {
    defs_ = std::make_unique<TableDefs>();
    try {
      file.Open(readOnly, false, defs_->ForeignKeys, defs_->CandidateKeys, defs_->Checks, defs_->Columns,
                defs_->Types, defs_->Collation, defs_->Capacity, &cryptor);
    } catch (const EZelEngine& e) {
      return e.Code() == err::kAlreadyRecorded ? services_->LastErrorCode() : e.Code();
    }
    return 0;
  }
  std::unique_ptr<TZelBPlusDataFile> Reopen(const String& name) {
    auto file = File(name);
    TKxCryptor cryptor;
    const int r = Open(*file, cryptor);
    EXPECT_EQ(r, 0) << U8(services_->LastErrorMsg());
    return file;
  }
  int64_t HostSize(const std::string& name) const { return int64_t(std::filesystem::file_size(HostPath(name))); }
  // The file a tree of Pages pages makes: the host file system writes whole
  // tiles of 8192 bytes, so an odd page count leaves half a tile after the
  // last page.
  static int64_t FileSizeFor(int64_t Pages) { return (Pages * 4096 + 8191) / 8192 * 8192; }

  TKxCryptor cryptor_;
  std::unique_ptr<TableDefs> defs_;
};

// ---- layout -----------------------------------------------------------------------------------

// The tree's pages follow the header block; after every flush the file
// ends with the tree's last page, growing and shrinking with the tree.
TEST_F(BPlusDataFileTest, TreePagesFollowTheHeaderAndTheFileFitsTheTree) {
  auto file = NewBPlus(u"t.zelt");
  const int64_t headerEnd = file->HeaderEnd();
  EXPECT_EQ(headerEnd % 8192, 0);
  EXPECT_GE(headerEnd, 16384);
  const int32_t firstPage = int32_t(headerEnd / 4096);
  EXPECT_EQ(file->Tree().FirstPageNo(), firstPage);
  EXPECT_EQ(file->Tree().PageCount(), firstPage);
  EXPECT_EQ(HostSize("t.zelt"), headerEnd);

  const int32_t size = file->GetRecordSize();
  for (int32_t id = 1; id <= 2000; ++id) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  ASSERT_EQ(file->Flush(), 0);
  const int32_t pages = file->Tree().PageCount();
  EXPECT_GT(pages, firstPage + 10);
  EXPECT_EQ(HostSize("t.zelt"), FileSizeFor(pages));
  EXPECT_EQ(file->GetStorageSize(), int64_t(pages) * 4096 + 1);
  EXPECT_EQ(file->Tree().CheckPages(), u"");

  for (int32_t id = 2000; id >= 1; --id) ASSERT_EQ(file->DeleteRecord(id), 0);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(HostSize("t.zelt"), FileSizeFor(file->Tree().PageCount()));

  // The fixed fields: magic, level, next id (the record-id column's start
  // value), and the encryption byte of an unencrypted table.
  file->Close();
  const std::vector<uint8_t> disk = ReadHost("t.zelt");
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 0), 20012002);
  EXPECT_EQ(TKxMemory::ReadInt16(disk.data(), 4), 6);
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 6), 1);
  EXPECT_EQ(disk[10], uint8_t(temNone));
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 11 + 14), 4096);
}

// Clear keeps the header: the file opens again and takes new records.
TEST_F(BPlusDataFileTest, ClearKeepsTheHeader) {
  auto file = NewBPlus(u"c.zelt");
  const int32_t size = file->GetRecordSize();
  for (int32_t id = 1; id <= 500; ++id) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  file->IndexNames().push_back(u"BYNAME");
  ASSERT_EQ(file->WriteIndexNames(), 0);
  ASSERT_EQ(file->Clear(), 0);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(HostSize("c.zelt"), file->HeaderEnd());
  file->Close();
  file = Reopen(u"c.zelt");
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->IndexNames(), std::vector<String>{u"BYNAME"});
  EXPECT_EQ(defs_->Columns.Count(), 3);
  EXPECT_EQ(file->InsertRecord(Record(9, size).data()), 9);
  EXPECT_EQ(file->GetFirstRecordNo(), 9);
}

// A dropped index's name leaves the list: a name kept would send the next
// open after an index file that is gone.
TEST_F(BPlusDataFileTest, DeleteIndexNameRemovesTheName) {
  auto file = NewBPlus(u"names.zelt");
  file->IndexNames() = {u"A", u"B", u"C"};
  file->DeleteIndexName(2);
  file->DeleteIndexName(0);  // no such name: nothing happens
  file->DeleteIndexName(3);
  ASSERT_EQ(file->WriteIndexNames(), 0);
  ASSERT_EQ(file->Flush(), 0);
  file->Close();
  file = Reopen(u"names.zelt");
  EXPECT_EQ(file->IndexNames(), (std::vector<String>{u"A", u"C"}));
}

// ---- records against a model ---------------------------------------------------------------------

// Random inserts, replaces, deletes and reads over sparse ids, checked
// against a map, with walks both ways by the file's own next and prior and
// a flush, close and reopen between rounds.
TEST_F(BPlusDataFileTest, RandomOperationsAgreeWithAModel) {
  std::mt19937 random(26);
  std::map<int32_t, std::vector<uint8_t>> model;
  auto file = NewBPlus(u"m.zelt");
  const int32_t size = file->GetRecordSize();
  std::vector<uint8_t> buffer(size_t(size), 0);

  auto verifyWalks = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(file->GetRecordCount(), int32_t(model.size()));
    std::vector<int32_t> forward, backward, expected;
    for (const auto& [id, bytes] : model) expected.push_back(id);
    for (int32_t n = file->GetFirstRecordNo(); n > 0; n = file->GetNextRecordNo(n)) {
      forward.push_back(n);
      ASSERT_EQ(file->ReadRecord(n, buffer.data()), 0);
      ASSERT_EQ(buffer, model[n]) << n;
    }
    for (int32_t n = file->GetLastRecordNo(); n > 0; n = file->GetPrevRecordNo(n)) backward.insert(backward.begin(), n);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(file->Tree().CheckPages(), u"");
  };

  for (int round = 0; round < 4; ++round) {
    for (int step = 0; step < 3000; ++step) {
      const int32_t id = int32_t(random() % 6000) * 3 + 1;  // sparse: every third id, some never used
      const bool present = model.count(id) != 0;
      switch (random() % 5) {
        case 0:
        case 1: {
          const auto bytes = Record(id, size, step);
          if (present) {
            ASSERT_EQ(file->InsertRecord(bytes.data()), -err::kKeyViolation) << id;
          } else {
            ASSERT_EQ(file->InsertRecord(bytes.data()), id);
            model[id] = bytes;
          }
          break;
        }
        case 2: {
          const auto bytes = Record(id, size, step + 1);
          ASSERT_EQ(file->WriteRecord(id, bytes.data()), present ? 0 : kNotFound) << id;
          if (present) model[id] = bytes;
          break;
        }
        case 3:
          ASSERT_EQ(file->DeleteRecord(id), present ? 0 : kNotFound) << id;
          model.erase(id);
          break;
        default: {
          // Next and prior of any id, stored or not.
          auto above = model.upper_bound(id);
          ASSERT_EQ(file->GetNextRecordNo(id), above == model.end() ? kNotFound : above->first) << id;
          auto below = model.lower_bound(id);
          ASSERT_EQ(file->GetPrevRecordNo(id), below == model.begin() ? kNotFound : std::prev(below)->first) << id;
          break;
        }
      }
    }
    verifyWalks("before reopen");
    ASSERT_EQ(file->Flush(), 0);
    EXPECT_EQ(HostSize("m.zelt"), FileSizeFor(file->Tree().PageCount()));
    file->Close();
    file = Reopen(u"m.zelt");
    verifyWalks("after reopen");
  }
}

// The order of record numbers is the order of ids, whatever the order of
// inserts; a replace keeps the count.
TEST_F(BPlusDataFileTest, NumbersWalkInIdOrder) {
  auto file = NewBPlus(u"w.zelt");
  const int32_t size = file->GetRecordSize();
  EXPECT_EQ(file->GetFirstRecordNo(), kNotFound);
  EXPECT_EQ(file->GetLastRecordNo(), kNotFound);
  for (int32_t id : {5, 1, 3}) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  EXPECT_EQ(file->GetFirstRecordNo(), 1);
  EXPECT_EQ(file->GetNextRecordNo(1), 3);
  EXPECT_EQ(file->GetNextRecordNo(3), 5);
  EXPECT_EQ(file->GetNextRecordNo(5), kNotFound);
  EXPECT_EQ(file->GetLastRecordNo(), 5);
  EXPECT_EQ(file->GetPrevRecordNo(5), 3);
  EXPECT_EQ(file->GetPrevRecordNo(1), kNotFound);
  EXPECT_EQ(file->GetNextRecordNo(INT32_MAX), kNotFound);
  ASSERT_EQ(file->WriteRecord(3, Record(3, size, 1).data()), 0);
  EXPECT_EQ(file->GetRecordCount(), 3);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  ASSERT_EQ(file->ReadRecord(3, buffer.data()), 0);
  EXPECT_EQ(buffer, Record(3, size, 1));
  EXPECT_TRUE(file->GetCanDelete());
}

// ---- mends ----------------------------------------------------------------------------------------

// Ids are unique and a record's number: what names no record, or would
// make two records share an id, is refused and changes nothing.
TEST_F(BPlusDataFileTest, RecordOperationsRefuseWhatWouldBreakIds) {
  auto file = NewBPlus(u"ids.zelt");
  const int32_t size = file->GetRecordSize();
  for (int32_t id : {2, 4, 6}) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  std::vector<uint8_t> buffer(size_t(size), 0xAA);
  const std::vector<uint8_t> untouched = buffer;

  struct Case {
    const char* Name;
    std::function<int32_t()> Call;
    int32_t Result;
  } cases[] = {
      {"read of a missing id", [&] { return file->ReadRecord(3, buffer.data()); }, kNotFound},
      {"read past the last id", [&] { return file->ReadRecord(7, buffer.data()); }, kNotFound},
      {"insert of id 0", [&] { return file->InsertRecord(Record(0, size).data()); }, -err::kKeyViolation},
      {"insert of a negative id", [&] { return file->InsertRecord(Record(-5, size).data()); }, -err::kKeyViolation},
      {"insert of a stored id", [&] { return file->InsertRecord(Record(4, size, 9).data()); }, -err::kKeyViolation},
      {"write under another id", [&] { return file->WriteRecord(4, Record(6, size, 9).data()); }, -err::kAutoIncModified},
      {"write of a missing id", [&] { return file->WriteRecord(5, Record(5, size, 9).data()); }, kNotFound},
      {"delete of a missing id", [&] { return file->DeleteRecord(5); }, kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Call(), c.Result);
    EXPECT_EQ(services_->LastErrorCode(), -c.Result);
    if (c.Result == -err::kKeyViolation) EXPECT_NE(services_->LastErrorMsg().find(u"\"_XXX\""), String::npos);
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(file->GetRecordCount(), 3);
    for (int32_t id : {2, 4, 6}) {
      std::vector<uint8_t> stored(static_cast<size_t>(size));
      ASSERT_EQ(file->ReadRecord(id, stored.data()), 0);
      EXPECT_EQ(stored, Record(id, size)) << id;
    }
  }
}

// A write that fails (the page cannot be read) leaves the old record.
TEST_F(BPlusDataFileTest, FailedWriteLeavesTheOldRecord) {
  class FailingFileSystem : public TKxOSFileSystem {
   public:
    bool failReads = false;
    int32_t FileRead(int32_t h, void* b, int32_t c, int64_t p) override {
      return failReads ? -1 : TKxOSFileSystem::FileRead(h, b, c, p);
    }
  } failing;
  failing.SetBaseDirectory(dir_.Dir());
  const int32_t size = [&] {
    auto file = NewBPlus(u"f.zelt");
    for (int32_t id = 1; id <= 3000; ++id) EXPECT_EQ(file->InsertRecord(Record(id, file->GetRecordSize()).data()), id);
    EXPECT_EQ(file->Flush(), 0);
    return int32_t(file->GetRecordSize());
  }();
  auto storage = std::make_unique<TZelClientStorage>(*pm_, nullptr, kClient, &failing);
  storage->SetName(u"f.zelt");
  auto file = std::make_unique<TZelBPlusDataFile>(services_.get(), std::move(storage));
  TKxCryptor cryptor;
  ASSERT_EQ(Open(*file, cryptor), 0);
  failing.failReads = true;
  const int32_t r = file->WriteRecord(1777, Record(1777, size, 5).data());
  EXPECT_EQ(r, -err::kWriteFile);
  EXPECT_EQ(services_->LastErrorCode(), err::kWriteFile);
  failing.failReads = false;
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  ASSERT_EQ(file->ReadRecord(1777, buffer.data()), 0);
  EXPECT_EQ(buffer, Record(1777, size));
  EXPECT_EQ(file->GetRecordCount(), 3000);
}

// The storage size of a tree beyond 2 GB is counted in 64 bits (a sparse
// file stands in for the pages).
TEST_F(BPlusDataFileTest, StorageSizeBeyondTwoGigabytes) {
  int64_t headerEnd = 0;
  {
    auto file = NewBPlus(u"big.zelt");
    headerEnd = file->HeaderEnd();
  }
  constexpr int32_t kPages = 700000;  // 2.87e9 bytes
  std::filesystem::resize_file(HostPath("big.zelt"), int64_t(kPages) * 4096);
  std::vector<uint8_t> disk(static_cast<size_t>(headerEnd));
  {
    std::ifstream in(HostPath("big.zelt"), std::ios::binary);
    in.read(reinterpret_cast<char*>(disk.data()), std::streamsize(disk.size()));
  }
  TKxMemory::WriteInt32(disk.data(), 11, kPages);
  {
    std::fstream out(HostPath("big.zelt"), std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(disk.data()), 16);
  }
  auto file = Reopen(u"big.zelt");
  EXPECT_EQ(file->GetStorageSize(), int64_t(kPages) * 4096 + 1);
}

// ---- creating and opening --------------------------------------------------------------------------

TEST_F(BPlusDataFileTest, NewFileRefusesWhatTheFileCannotKeep) {
  struct Case {
    const char* Name;
    int16_t Level;
    TKxEncryptionMethod Method;
    std::function<void(TZelColumnDefs&)> Columns;
    const char16_t* What;
  } cases[] = {
      {"level 4", 4, emNone, AddBPlusColumns, u"Table level"},
      {"no record id first",
       6,
       emNone,
       [](TZelColumnDefs& c) {
         AddPlain(c, 6, u"N", ctInteger);
         AddRecordId(c, 6, u"_XXX");
       },
       u"First column must be a record id"},
      {"record larger than a tree item",
       6,
       emNone,
       [](TZelColumnDefs& c) {
         AddRecordId(c, 6, u"_XXX");
         AddString(c, 6, u"Long", 1100);
       },
       u"Record size"},
      {"Blowfish", 6, emBlowfish, AddBPlusColumns, u"Encryption"},
      {"fast encryption", 6, emFast, AddBPlusColumns, u"Encryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.Method);
    cryptor.SetKey(u"key");
    TZelColumnDefs columns;
    c.Columns(columns);
    auto file = File(u"no.zelt");
    TZelNamedDefs none;
    EXPECT_EQ(file->NewFile(c.Level, &cryptor, none, none, none, columns, none, String(), 10), -err::kFeatureNotAtLevel);
    EXPECT_NE(services_->LastErrorMsg().find(c.What), String::npos) << U8(services_->LastErrorMsg());
    EXPECT_FALSE(std::filesystem::exists(HostPath("no.zelt")));
  }
  // An existing file is never overwritten.
  NewBPlus(u"there.zelt");
  auto again = File(u"there.zelt");
  TZelColumnDefs columns;
  AddBPlusColumns(columns);
  TZelNamedDefs none;
  EXPECT_EQ(again->NewFile(6, &cryptor_, none, none, none, columns, none, String(), 10), -err::kFileOrDirectoryExists);
}

// A protected table keeps its password check; its records are in clear as
// in a heap file.
TEST_F(BPlusDataFileTest, ProtectedTableChecksItsPassword) {
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emProtection);
  cryptor.SetKey(u"secret");
  TZelColumnDefs columns;
  AddBPlusColumns(columns);
  {
    auto file = NewBPlus(u"p.zelt", cryptor, columns);
    ASSERT_EQ(file->InsertRecord(Record(1, file->GetRecordSize()).data()), 1);
    ASSERT_EQ(file->Flush(), 0);
  }
  TKxCryptor right, wrong;
  right.SetKey(u"secret");
  wrong.SetKey(u"guess");
  auto file = File(u"p.zelt");
  EXPECT_EQ(Open(*file, wrong), err::kInvalidCredentials);
  EXPECT_FALSE(file->GetIsOpen());
  ASSERT_EQ(Open(*file, right), 0);
  EXPECT_EQ(right.EncryptionMethod(), emProtection);
  EXPECT_EQ(file->GetRecordCount(), 1);
}

TEST_F(BPlusDataFileTest, SuitsOnlyUnencryptedLevelSixTablesWithSmallRecords) {
  struct Case {
    const char* Name;
    int16_t Level;
    TKxEncryptionMethod Method;
    std::function<void(TZelColumnDefs&)> Columns;
    bool Suits;
  } cases[] = {
      {"plain", 6, emNone, AddBPlusColumns, true},
      {"protected", 6, emProtection, AddBPlusColumns, true},
      {"level 5", 5, emNone, AddBPlusColumns, false},
      {"encrypted", 6, emRijndael, AddBPlusColumns, false},
      {"id not named _XXX", 6, emNone, [](TZelColumnDefs& c) { AddRecordId(c, 6, u"Id"); }, false},
      {"largest record",
       6,
       emNone,
       [](TZelColumnDefs& c) {
         AddRecordId(c, 6, u"_XXX");
         AddString(c, 6, u"Text", TZelBPlusDataFile::MaxRecordSize() - 6);
       },
       true},
      {"one byte more",
       6,
       emNone,
       [](TZelColumnDefs& c) {
         AddRecordId(c, 6, u"_XXX");
         AddString(c, 6, u"Text", TZelBPlusDataFile::MaxRecordSize() - 5);
       },
       false},
  };
  EXPECT_LT(TZelBPlusDataFile::MaxRecordSize(), 16384 / 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelColumnDefs columns;
    c.Columns(columns);
    EXPECT_EQ(TZelBPlusDataFile::SuitsTable(c.Level, columns, c.Method), c.Suits);
  }
  // The largest record that suits is one a new file keeps.
  TZelColumnDefs columns;
  AddRecordId(columns, 6, u"_XXX");
  AddString(columns, 6, u"Text", TZelBPlusDataFile::MaxRecordSize() - 6);
  ASSERT_EQ(columns.RecordSize(), TZelBPlusDataFile::MaxRecordSize());
  auto file = NewBPlus(u"large.zelt", cryptor_, columns);
  for (int32_t id = 1; id <= 50; ++id)
    ASSERT_EQ(file->InsertRecord(Record(id, columns.RecordSize()).data()), id) << U8(services_->LastErrorMsg());
}

// Files that are not B+tree data files, or whose tree would overlap the
// header, are refused with error 134 and left closed.
TEST_F(BPlusDataFileTest, OpenRefusesForeignAndOverlappingFiles) {
  int64_t headerEnd = 0;
  {
    auto file = NewBPlus(u"good.zelt");
    headerEnd = file->HeaderEnd();
    for (int32_t id = 1; id <= 300; ++id) file->InsertRecord(Record(id, file->GetRecordSize()).data());
    ASSERT_EQ(file->Flush(), 0);
  }
  TZelColumnDefs columns;
  AddBPlusColumns(columns);
  NewHeap(u"heap.zelt", 6, cryptor_, columns);
  const std::vector<uint8_t> good = ReadHost("good.zelt");
  const int32_t firstPage = int32_t(headerEnd / 4096);
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"heap file", [&](std::vector<uint8_t>& b) { b = ReadHost("heap.zelt"); }},
      {"magic", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
      {"level 7", [](std::vector<uint8_t>& b) { TKxMemory::WriteInt16(b.data(), 4, 7); }},
      {"level 4", [](std::vector<uint8_t>& b) { TKxMemory::WriteInt16(b.data(), 4, 4); }},
      {"encryption byte no method has", [](std::vector<uint8_t>& b) { b[10] = 200; }},
      {"tree pages over the header",
       [&](std::vector<uint8_t>& b) { TKxMemory::WriteInt32(b.data(), 11, firstPage - 1); }},
      {"tree of 8192-byte pages", [](std::vector<uint8_t>& b) { TKxMemory::WriteInt32(b.data(), 11 + 14, 8192); }},
      {"file cut inside the tree", [&](std::vector<uint8_t>& b) { b.resize(size_t(headerEnd) + 4096); }},
      {"file cut inside the header", [](std::vector<uint8_t>& b) { b.resize(4000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    WriteHost("bad.zelt", bytes);
    auto file = File(u"bad.zelt");
    TKxCryptor cryptor;
    EXPECT_EQ(Open(*file, cryptor), err::kUnknownTableVersion) << U8(services_->LastErrorMsg());
    EXPECT_FALSE(file->GetIsOpen());
  }
}

// A root or free list pointing into the header block is damage, reported
// as error 134 naming the file; the header is never written over.
TEST_F(BPlusDataFileTest, TreePagesInsideTheHeaderAreDamage) {
  int64_t headerEnd = 0;
  {
    auto file = NewBPlus(u"good.zelt");
    headerEnd = file->HeaderEnd();
    for (int32_t id = 1; id <= 300; ++id) file->InsertRecord(Record(id, file->GetRecordSize()).data());
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::vector<uint8_t> good = ReadHost("good.zelt");
  for (int field : {6, 10}) {  // root, free head
    SCOPED_TRACE(field);
    std::vector<uint8_t> bytes = good;
    TKxMemory::WriteInt32(bytes.data(), 11 + field, 2);
    WriteHost("bad.zelt", bytes);
    auto file = File(u"bad.zelt");
    TKxCryptor cryptor;
    ASSERT_EQ(Open(*file, cryptor), 0);
    const int32_t size = file->GetRecordSize();
    if (field == 6) EXPECT_EQ(file->GetFirstRecordNo(), -err::kUnknownTableVersion);
    EXPECT_EQ(file->InsertRecord(Record(5000, size).data()), -err::kUnknownTableVersion);
    EXPECT_NE(services_->LastErrorMsg().find(u"bad.zelt"), String::npos) << U8(services_->LastErrorMsg());
    file->Flush();
    file->Close();
    const std::vector<uint8_t> after = ReadHost("bad.zelt");
    ASSERT_GE(after.size(), size_t(headerEnd));
    EXPECT_TRUE(std::equal(bytes.begin() + 33, bytes.begin() + headerEnd, after.begin() + 33));
  }
}

// A page count damaged downwards (still past the header, the root of a
// two-level tree below it) opens. Its flush must not cut the pages past
// the count off the file, records and all: with the count put right
// again, every record is still there.
TEST_F(BPlusDataFileTest, FlushNeverCutsPagesOffADamagedTree) {
  int32_t pages = 0, firstPage = 0;
  {
    auto file = NewBPlus(u"good.zelt");
    firstPage = file->Tree().FirstPageNo();
    for (int32_t id = 1; id <= 1500; ++id) file->InsertRecord(Record(id, file->GetRecordSize()).data());
    ASSERT_EQ(file->Flush(), 0);
    pages = file->Tree().PageCount();
  }
  const std::vector<uint8_t> good = ReadHost("good.zelt");
  const int32_t root = TKxMemory::ReadInt32(good.data(), 11 + 6);
  ASSERT_GT(pages, root + 10);
  std::vector<uint8_t> bytes = good;
  TKxMemory::WriteInt32(bytes.data(), 11, std::max(root + 1, firstPage));
  WriteHost("bad.zelt", bytes);
  {
    auto file = File(u"bad.zelt");
    TKxCryptor cryptor;
    ASSERT_EQ(Open(*file, cryptor), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  bytes = ReadHost("bad.zelt");
  ASSERT_EQ(bytes.size(), good.size());
  TKxMemory::WriteInt32(bytes.data(), 11, pages);
  WriteHost("bad.zelt", bytes);
  auto file = Reopen(u"bad.zelt");
  EXPECT_EQ(file->GetRecordCount(), 1500);
  EXPECT_EQ(file->Tree().CheckPages(), u"");
}

// ---- transactions and processes ----------------------------------------------------------------------

// Undo drops what the last flush did not write.
TEST_F(BPlusDataFileTest, UndoReturnsToTheLastFlush) {
  auto file = NewBPlus(u"u.zelt");
  const int32_t size = file->GetRecordSize();
  for (int32_t id = 1; id <= 100; ++id) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  ASSERT_EQ(file->Flush(), 0);
  for (int32_t id = 101; id <= 1500; ++id) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  ASSERT_EQ(file->DeleteRecord(50), 0);
  ASSERT_EQ(file->WriteRecord(7, Record(7, size, 3).data()), 0);
  file->Undo();
  EXPECT_EQ(file->GetRecordCount(), 100);
  EXPECT_EQ(file->GetLastRecordNo(), 100);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  ASSERT_EQ(file->ReadRecord(50, buffer.data()), 0);
  ASSERT_EQ(file->ReadRecord(7, buffer.data()), 0);
  EXPECT_EQ(buffer, Record(7, size));
  EXPECT_EQ(file->Tree().CheckPages(), u"");
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(HostSize("u.zelt"), FileSizeFor(file->Tree().PageCount()));
}

// Another process changes the file; Invalidate shows its records here.
TEST_F(BPlusDataFileTest, ChangesOfAnotherProcessShowAfterInvalidate) {
  auto file = NewBPlus(u"shared.zelt");
  const int32_t size = file->GetRecordSize();
  for (int32_t id = 1; id <= 200; ++id) ASSERT_EQ(file->InsertRecord(Record(id, size).data()), id);
  ASSERT_EQ(file->Flush(), 0);
  file->Close();
  file = Reopen(u"shared.zelt");
  forktest::Child child([&](forktest::Channel& channel) {
    // A page manager and services of the child's own.
    TZelPageManager pm;
    pm.RegisterClient(kClient, 64 * 1024);
    TZelServices services(1);
    auto storage = std::make_unique<TZelClientStorage>(pm, nullptr, kClient, &fs_);
    storage->SetName(u"shared.zelt");
    TZelBPlusDataFile other(&services, std::move(storage));
    TableDefs defs;
    TKxCryptor cryptor;
    other.Open(false, false, defs.ForeignKeys, defs.CandidateKeys, defs.Checks, defs.Columns, defs.Types,
               defs.Collation, defs.Capacity, &cryptor);
    if (other.GetRecordCount() != 200) return 2;
    for (int32_t id = 201; id <= 2200; ++id)
      if (other.InsertRecord(Record(id, size).data()) != id) return 3;
    if (other.DeleteRecord(100) != 0 || other.WriteRecord(5, Record(5, size, 1).data()) != 0) return 4;
    if (other.Flush() != 0) return 5;
    other.Close();
    channel.Send('d');
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'd');
  ASSERT_EQ(child.Wait(), 0);
  file->Invalidate();
  EXPECT_EQ(file->GetRecordCount(), 2199);
  EXPECT_EQ(file->GetLastRecordNo(), 2200);
  EXPECT_EQ(file->GetNextRecordNo(99), 101);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  ASSERT_EQ(file->ReadRecord(5, buffer.data()), 0);
  EXPECT_EQ(buffer, Record(5, size, 1));
  EXPECT_EQ(file->Tree().CheckPages(), u"");
}

// Ids another process drew are not drawn again here once Invalidate has
// shown its changes, though the data file's header site still stands on
// page 0 (the tree reloads only its own sites) with the old counter.
TEST_F(BPlusDataFileTest, IdsAnotherProcessDrewAreNotDrawnAgainAfterInvalidate) {
  NewBPlus(u"ids.zelt")->Close();
  auto file = Reopen(u"ids.zelt");
  const int32_t first = file->ObtainNewRecordId();
  ASSERT_GT(first, 0);
  ASSERT_EQ(file->Flush(), 0);
  {
    TZelPageManager otherPages;
    otherPages.RegisterClient(kClient, 64 * 1024);
    auto storage = std::make_unique<TZelClientStorage>(otherPages, nullptr, kClient, &fs_);
    storage->SetName(u"ids.zelt");
    TZelBPlusDataFile other(services_.get(), std::move(storage));
    TKxCryptor cryptor;
    ASSERT_EQ(Open(other, cryptor), 0) << U8(services_->LastErrorMsg());
    EXPECT_EQ(other.ObtainNewRecordId(), first + 1);
    EXPECT_EQ(other.ObtainNewRecordId(), first + 2);
    ASSERT_EQ(other.Flush(), 0);
    other.Close();
  }
  file->Invalidate();
  EXPECT_EQ(file->ObtainNewRecordId(), first + 3);
  ASSERT_EQ(file->Flush(), 0);
  file->Close();
  file = Reopen(u"ids.zelt");
  EXPECT_EQ(file->ReadNextRecordId(), first + 4);
}

// ---- damaged files ----------------------------------------------------------------------------------

// Truncated and bit-flipped copies are opened, walked and changed: the
// answer is an engine error or data, never a crash, a read outside a buffer
// (the sanitizers watch) or a write into the header block.
TEST_F(BPlusDataFileTest, DamagedCopiesGiveErrors) {
  const int iterations = 120;
  int64_t headerEnd = 0;
  {
    auto file = NewBPlus(u"source.zelt");
    headerEnd = file->HeaderEnd();
    const int32_t size = file->GetRecordSize();
    for (int32_t id = 1; id <= 1500; ++id) file->InsertRecord(Record(id * 2, size).data());
    for (int32_t id = 1; id <= 1500; id += 4) file->DeleteRecord(id * 2);  // free pages too
    file->IndexNames().push_back(u"BYNAME");
    file->WriteIndexNames();
    ASSERT_EQ(file->Flush(), 0);
  }
  const std::vector<uint8_t> source = ReadHost("source.zelt");
  std::mt19937 random(1226);
  int opened = 0, metDamage = 0;
  for (int i = 0; i < iterations; ++i) {
    std::vector<uint8_t> bytes = source;
    if (random() % 4 == 0) {
      bytes.resize(random() % (bytes.size() + 1));
    } else {
      const int flips = 1 + int(random() % 8);
      for (int f = 0; f < flips; ++f) {
        // Half into the fixed fields and the tree header, half anywhere
        // (mostly the tree's pages).
        const size_t range = random() % 2 == 0 ? 33 : bytes.size();
        bytes[random() % range] ^= uint8_t(1u << (random() % 8));
      }
    }
    WriteHost("damaged.zelt", bytes);
    auto file = File(u"damaged.zelt");
    TKxCryptor cryptor;
    if (Open(*file, cryptor) != 0) {
      EXPECT_FALSE(file->GetIsOpen());
      continue;
    }
    ++opened;
    // A damaged tree met by an operation is error 134 naming the file.
    bool damageMet = false;
    auto note = [&](int32_t r) {
      if (r != -err::kUnknownTableVersion) return r;
      damageMet = true;
      EXPECT_NE(services_->LastErrorMsg().find(u"damaged.zelt"), String::npos) << U8(services_->LastErrorMsg());
      return r;
    };
    const int32_t size = file->GetRecordSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    int32_t n = note(file->GetFirstRecordNo());
    for (int steps = 0; n > 0 && steps < 2000; ++steps) {
      if (note(file->ReadRecord(n, buffer.data())) < 0) break;
      n = note(file->GetNextRecordNo(n));
    }
    n = note(file->GetLastRecordNo());
    for (int steps = 0; n > 0 && steps < 50; ++steps) n = note(file->GetPrevRecordNo(n));
    for (int32_t id = 3; id < 200; id += 7) {
      const int32_t r = note(file->InsertRecord(Record(id, size).data()));
      EXPECT_TRUE(r == id || r < 0) << r;
      if (r < 0) EXPECT_NE(services_->LastErrorCode(), 0);
    }
    for (int32_t id = 2; id < 400; id += 6) note(file->DeleteRecord(id));
    note(file->WriteRecord(1000, Record(1000, size, 1).data()));
    metDamage += damageMet;
    file->Flush();
    file->Close();
    // Whatever the tree did, the index names and the header block stand.
    const std::vector<uint8_t> after = ReadHost("damaged.zelt");
    ASSERT_GE(after.size(), size_t(headerEnd));
    ASSERT_TRUE(std::equal(bytes.begin() + 33, bytes.begin() + headerEnd, after.begin() + 33)) << i;
  }
  EXPECT_GT(opened, iterations / 4);
  // The copies reach damaged trees, not only refused headers.
  EXPECT_GT(metDamage, iterations / 20) << metDamage;
}

}  // namespace

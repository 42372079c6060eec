// Damaged table files: truncated and bit-flipped copies of data files and
// index files are opened and walked. Whatever the damage, the answer is an
// engine error or data, never a crash or a read outside a buffer (the
// sanitizers watch).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/trees/ZelBTree.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

constexpr int kIterations = 60;
constexpr int kMaxSteps = 600;

bool EntryLess(const void* X, const void* Y, void*, uint8_t, bool&) {
  const int32_t kx = TKxMemory::ReadInt32(X, 4), ky = TKxMemory::ReadInt32(Y, 4);
  if (kx != ky) return kx < ky;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

class DamagedFiles : public TableFileTest {
 protected:
  // A damaged copy: cut at a random length, or a few bits flipped, mostly
  // in the first Hot bytes (where the headers are).
  std::vector<uint8_t> Damage(const std::vector<uint8_t>& bytes, size_t hot, std::mt19937& random) {
    std::vector<uint8_t> out = bytes;
    if (random() % 3 == 0) {
      out.resize(random() % (bytes.size() + 1));
      return out;
    }
    const int flips = 1 + int(random() % 6);
    for (int i = 0; i < flips; ++i) {
      const size_t range = random() % 4 == 0 ? out.size() : std::min(hot, out.size());
      if (range == 0) break;
      out[random() % range] ^= uint8_t(1u << (random() % 8));
    }
    return out;
  }

  // Opens a damaged data file and reads what it offers.
  void WalkDataFile(const std::string& name, TKxCryptor& cryptor) {
    auto file = HeapFile(os::Utf8ToString(name));
    TableDefs defs;
    if (OpenHeap(*file, defs, cryptor) != 0) {
      EXPECT_FALSE(file->GetIsOpen());
      return;
    }
    std::vector<uint8_t> buffer(file->GetRecordSize());
    int32_t n = file->GetFirstRecordNo();
    for (int steps = 0; n > 0 && steps < kMaxSteps; ++steps) {
      if (file->ReadRecord(n, buffer.data()) < 0) break;
      n = file->GetNextRecordNo(n);
    }
    file->ReadNextRecordId();
    file->ReadIndexNames();
  }

  void WalkIndex(const std::string& name) {
    auto index = std::make_unique<TZelIndexFile>(services_.get(), Storage(os::Utf8ToString(name)), 6);
    index->SetName(u"fuzz");
    index->SetFileName(os::Utf8ToString(name));
    index->SetCompareFunction(EntryLess);
    if (index->Open() != 0) {
      EXPECT_TRUE(index->IsLost);
      return;
    }
    std::vector<uint8_t> entry(size_t(std::max(index->IndSize(), 8)), 0);
    int32_t r = index->Erster_Index(entry.data());
    for (int steps = 0; r == 0 && steps < kMaxSteps; ++steps) r = index->Naechster_Index(entry.data());
    r = index->Letzter_Index(entry.data());
    for (int steps = 0; r == 0 && steps < 20; ++steps) r = index->Vorheriger_Index(entry.data());
    std::vector<uint8_t> probe(entry.size(), 0);
    TKxMemory::WriteInt32(probe.data(), 4, 250);
    index->Suche_Index(probe.data());
    TKxMemory::WriteInt32(probe.data(), 0, 9999);
    index->Add_Index(probe.data(), 8);
    index->Loesche_Index(probe.data());
    index->BTree->CheckPages();
    index->ItemCount();
  }
};

TEST_F(DamagedFiles, DataFiles) {
  struct Case {
    int16_t Level;
    TKxEncryptionMethod Method;
  } cases[] = {{6, emNone}, {5, emFast}, {4, emProtection}, {3, emNone}, {1, emNone}};
  std::mt19937 random(20240611);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.Method);
    cryptor.SetKey(u"fuzz");
    TZelColumnDefs columns;
    AddCommonColumns(columns, c.Level);
    TZelNamedDefs keys, checks, fks, none;
    if (c.Level >= 4) {
      keys.Add(std::make_unique<TZelCandidateKeyDef>(u"pk", true, u"Id"));
      checks.Add(std::make_unique<TZelCheckDef>(u"c", std::make_unique<FakeCondition>(tesVelmoSQL, u"Small > 0")));
      fks.Add(TZelForeignKeyDef::CreateStr(u"fk", traNone, traCascade, u"Id", u"People", u"Owner"));
    }
    {
      auto file = HeapFile(u"source.dat");
      ASSERT_EQ(file->NewFile(c.Level, &cryptor, fks, keys, checks, columns, none, String(), 100000), 0);
      for (int n = 1; n <= 40; ++n) file->InsertRecord(RecordBytes(n, columns.RecordSize()).data());
      file->IndexNames().push_back(u"BYNAME");
      file->WriteIndexNames();
      file->Flush();
    }
    const std::vector<uint8_t> source = ReadHost("source.dat");
    const size_t hot = c.Level >= 5 ? size_t(TZelHeapDataFile::kHeaderPosition56) + 700 : 1200;
    for (int i = 0; i < kIterations; ++i) {
      WriteHost("damaged.dat", Damage(source, hot, random));
      TKxCryptor again;
      again.SetKey(u"fuzz");
      WalkDataFile("damaged.dat", again);
    }
    std::filesystem::remove(HostPath("source.dat"));
  }
}

TEST_F(DamagedFiles, IndexFiles) {
  struct Case {
    uint16_t Version;
    bool Var;
  } cases[] = {{6, false}, {6, true}, {3, false}, {4, false}};
  std::mt19937 random(777);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version * 10 + c.Var);
    {
      auto index = std::make_unique<TZelIndexFile>(services_.get(), Storage(u"source.zeli"), c.Version);
      index->SetName(u"fuzz");
      index->SetFileName(u"source.zeli");
      index->SetCompareFunction(EntryLess);
      auto def = std::make_unique<TZelSortDef>(u"fuzz");
      def->AddLevel(1, ctInteger, 4);
      def->IsVarSize = c.Var;
      def->SetSize(8);
      ASSERT_EQ(index->SetIndexDefinition(std::move(def)), 0);
      ASSERT_EQ(index->NewStorage(c.Version, c.Version <= 3 ? 1024 : 4096), 0);
      std::vector<uint8_t> entry(8);
      for (int32_t i = 0; i < 1500; ++i) {
        TKxMemory::WriteInt32(entry.data(), 0, i + 1);
        TKxMemory::WriteInt32(entry.data(), 4, (i * 17) % 500);
        ASSERT_EQ(index->Add_Index(entry.data(), 8), 0);
      }
      // Deletes leave free pages, so damage meets the free list too.
      for (int32_t i = 0; i < 1500; i += 3) {
        TKxMemory::WriteInt32(entry.data(), 0, i + 1);
        TKxMemory::WriteInt32(entry.data(), 4, (i * 17) % 500);
        ASSERT_EQ(index->Loesche_Index(entry.data()), 0);
      }
      ASSERT_EQ(index->Close(true), 0);
    }
    const std::vector<uint8_t> source = ReadHost("source.zeli");
    for (int i = 0; i < kIterations; ++i) {
      WriteHost("damaged.zeli", Damage(source, 4096, random));
      WalkIndex("damaged.zeli");
    }
    std::filesystem::remove(HostPath("source.zeli"));
  }
}

}  // namespace

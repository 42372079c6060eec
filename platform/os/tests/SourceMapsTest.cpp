// The folder READMEs ("concept → file" tables) and docs/ARCHITECTURE.md are
// the map of the tree; this check keeps every file they name in existence, so
// a moved or renamed unit cannot leave the map pointing at nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/testsupport/ZelSourceRoot.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot{zeltest::SourceRoot()};

std::string Trim(std::string s) {
  const char* blanks = " \t\r";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool HasSourceExtension(const std::string& name) {
  static const std::regex ext(R"(\.(h|cpp|inc|py|md|txt|sh|cmake|qrc|qss)$)");
  return std::regex_search(name, ext);
}

// A unit named without an extension is its header, its source or both.
bool UnitExists(const fs::path& base) {
  if (HasSourceExtension(base.filename().string())) return fs::is_regular_file(base);
  return fs::is_regular_file(base.string() + ".h") || fs::is_regular_file(base.string() + ".cpp");
}

std::vector<std::string> SplitList(const std::string& cell) {
  std::vector<std::string> out;
  std::stringstream in(cell);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = Trim(item);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// The file cell of a table row: the last cell, backticks dropped.
std::string FileCell(std::string row) {
  row = Trim(row);
  if (!row.empty() && row.back() == '|') row.pop_back();
  std::string cell = row.substr(row.rfind('|') + 1);
  std::erase(cell, '`');
  return Trim(cell);
}

// Every file a README's "concept → file" table names, as missing entries
// "README: entry" (empty when all exist). A cell lists units relative to the
// README's folder, or "other/folder (A, B)" for units of another folder.
std::vector<std::string> MissingInReadme(const fs::path& readme) {
  std::vector<std::string> missing;
  const fs::path dir = readme.parent_path();
  std::istringstream lines(ReadText(readme));
  std::string line;
  bool inTable = false;
  static const std::regex header(R"(^\|\s*concept\s*\|\s*file\s*\|)", std::regex::icase);
  static const std::regex elsewhere(R"(^([A-Za-z0-9_./-]+)\s*\((.*)\)$)");
  while (std::getline(lines, line)) {
    if (std::regex_search(line, header)) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (Trim(line).empty() || Trim(line)[0] != '|') {
      inTable = false;
      continue;
    }
    if (line.find("---") != std::string::npos && line.find_first_not_of("|- ") == std::string::npos) continue;
    std::string cell = FileCell(line);
    fs::path base = dir;
    std::smatch m;
    if (std::regex_match(cell, m, elsewhere)) {
      base = kRoot / m[1].str();
      cell = m[2].str();
    }
    for (const std::string& name : SplitList(cell))
      if (!UnitExists(base / name))
        missing.push_back(fs::relative(readme, kRoot).string() + ": " + name);
  }
  return missing;
}

bool IsSourceFolder(const fs::path& p) {
  const std::string name = p.filename().string();
  return !(name.starts_with(".") || name.starts_with("build") || name == "tests");
}

std::vector<fs::path> FolderReadmes() {
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !IsSourceFolder(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().filename() == "README.md") found.push_back(it->path());
  }
  return found;
}

std::set<std::string> SourceFileNames() {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && !IsSourceFolder(it->path())) {
      if (it->path().filename() != "tests") it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) names.insert(it->path().filename().string());
  }
  return names;
}

TEST(SourceMaps, AReadmeEntryWithoutItsFileIsReported) {
  const fs::path dir = fs::temp_directory_path() / ("zel-maps-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "There.h") << "";
  std::ofstream(dir / "README.md") << "# x\n\n| concept | file |\n|---|---|\n"
                                      "| here | sub/There |\n| gone | sub/There, sub/Gone.cpp |\n"
                                      "| other | platform/os (OsString, NoSuchUnit) |\n\nprose | Missing\n";
  std::vector<std::string> missing = MissingInReadme(dir / "README.md");
  fs::remove_all(dir);
  ASSERT_EQ(missing.size(), 2u) << ::testing::PrintToString(missing);
  EXPECT_TRUE(missing[0].ends_with("README.md: sub/Gone.cpp"));
  EXPECT_TRUE(missing[1].ends_with("README.md: NoSuchUnit"));
}

TEST(SourceMaps, EveryFileAFolderReadmeNamesExists) {
  std::vector<fs::path> readmes = FolderReadmes();
  ASSERT_FALSE(readmes.empty()) << "no README under " << kRoot;
  std::vector<std::string> missing;
  for (const fs::path& readme : readmes)
    for (std::string& entry : MissingInReadme(readme)) missing.push_back(std::move(entry));
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// The architecture page names files by their path from the root, or by their
// bare name where the walk has just said which folder it is in.
TEST(SourceMaps, EveryFileTheArchitecturePageNamesExists) {
  const fs::path page = kRoot / "docs" / "ARCHITECTURE.md";
  const std::string text = ReadText(page);
  ASSERT_FALSE(text.empty()) << page;
  const std::set<std::string> names = SourceFileNames();
  static const std::regex mention(R"([A-Za-z0-9_./-]+\.(h|cpp)\b)");
  std::vector<std::string> missing;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), mention); it != std::sregex_iterator(); ++it) {
    const std::string name = it->str();
    const bool exists = name.find('/') != std::string::npos ? fs::is_regular_file(kRoot / name)
                                                            : names.count(name) > 0;
    if (!exists) missing.push_back(name);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace

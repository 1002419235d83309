// Replays every seed file of fuzz/corpus/<target>/ through its fuzz target,
// so the properties the targets check, and the crashers kept in the corpus,
// are tested by every ordinary run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;

namespace loomwire_fuzz {
namespace {
// Holds the label of the input being run: RunInput sets it and CheckFailed reads it, because a
// target receives only bytes and can't name their source.
std::string& CurrentInput() {
  static std::string name;
  return name;
}
}  // namespace

// Adds a non-fatal failure at the place of the broken check, so the remaining seeds still run.
void CheckFailed(const char* expression,
                 const char* file,
                 int line,
                 const std::string& detail) {
  ADD_FAILURE_AT(file, line) << "property broken: " << expression << " "
                             << detail << "\n  input: " << CurrentInput();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Target.
void PrintTo(const Target& target, std::ostream* os) {
  *os << target.name;
}
}  // namespace loomwire_fuzz

namespace {

using loomwire_fuzz::Target;

fs::path CorpusDir(const Target& target) {
  const char* source = std::getenv("LOOMWIRE_SOURCE_DIR");
  // Without the variable, the path is relative to the working directory.
  return fs::path(source ? source : ".") / "fuzz" / "corpus" / target.name;
}

std::string ReadBytes(const fs::path& path) {
  // Binary mode keeps the seed bytes unchanged on platforms that translate line ends.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void RunInput(const Target& target,
              const std::string& label,
              const std::string& bytes) {
  loomwire_fuzz::CurrentInput() = label;
  target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EverySeedKeepsTheTargetsProperties) {
  const Target& target = GetParam();
  const fs::path dir = CorpusDir(target);
  // Checked first because directory_iterator throws when the directory is missing.
  ASSERT_TRUE(fs::is_directory(dir)) << "no seed corpus at " << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "empty seed corpus at " << dir;

  RunInput(target, "(empty input)", std::string());
  for (const fs::path& file : files)
    RunInput(target, file.string(), ReadBytes(file));
}

INSTANTIATE_TEST_SUITE_P(Fuzz,
                         CorpusReplay,
                         testing::ValuesIn(loomwire_fuzz::Targets()),
                         [](const testing::TestParamInfo<Target>& info) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores, which limits what a target may be called.
                           return std::string(info.param.name);
                         });

TEST(CorpusReplay, EveryTargetIsRegistered) {
  // A fuzzer source that failed to register would silently skip its corpus.
  const char* source = std::getenv("LOOMWIRE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  size_t sources = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(source) / "fuzz")) {
    const std::string name = entry.path().filename().string();
    // The suffix has 10 characters. Requiring a longer name keeps size() - 10 from wrapping around
    // and skips a file named just "_fuzzer.cc".
    if (name.size() > 10 &&
        name.compare(name.size() - 10, 10, "_fuzzer.cc") == 0)
      ++sources;
  }
  // Compares counts, not names.
  EXPECT_EQ(loomwire_fuzz::Targets().size(), sources);
}

}  // namespace

// Replace-on-success writes: a failed write keeps the old file, leaves no
// temporary file behind and logs the one error message.
#include "xml/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/utilities.h"
#include "tests/support/test_server.h"
#include "xml/factories.h"

namespace veltro {
namespace {

using loomwire_test::ReadFileText;
using loomwire_test::TempDir;
using loomwire_test::WriteFileText;

// Collects what the library logs while alive.
class LogCapture {
 public:
  LogCapture()
      : previous_(debug::SetLogSink(
            [this](const std::string& m) { messages_.push_back(m); })) {}
  ~LogCapture() { debug::SetLogSink(previous_); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  debug::LogSink previous_;
};

const std::vector<std::string> kWriteError = {"Error: Unable to write file"};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Writes a document of a few kilobytes through a file-mode writer.
void WriteDocument(const std::string& path) {
  IXMLOutput* writer =
      Get_IXMLOutput(utils::veltro_ustring(path), u"Root", u"", u"");
  for (int i = 0; i < 200; ++i)
    writer->WriteValue(u"Item", i);
  End_IXMLOutput(&writer);
}

TEST(AtomicFileTest, ReplacesContentAndKeepsTheFilesMode) {
  TempDir dir;
  const std::string path = dir.File("jar.xml");
  LogCapture log;
  ASSERT_TRUE(WriteFileAtomically(path, "first", 0600));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(WriteFileAtomically(path, "second", 0600));
  EXPECT_EQ(ReadFileText(path), "second");

  // The writer keeps the permissions of the file it replaces.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  WriteDocument(path);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_NE(ReadFileText(path).find("<Item>199</Item>"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"jar.xml"});
  EXPECT_TRUE(log.messages().empty());
}

TEST(AtomicFileTest, WritesThroughASymbolicLink) {
  TempDir dir;
  WriteFileText(dir.File("target.xml"), "old");
  ASSERT_EQ(symlink("target.xml", dir.File("link.xml").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.File("link.xml"), "new", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
  EXPECT_EQ(ReadFileText(dir.File("target.xml")), "new");
}

TEST(AtomicFileTest, FolderThatDoesNotExist) {
  TempDir dir;
  const std::string path = dir.File("missing/out.xml");
  LogCapture log;
  WriteDocument(path);
  EXPECT_EQ(log.messages(), kWriteError);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(WriteFileAtomically("", "x", 0600));
}

TEST(AtomicFileTest, DestinationThatCannotBeReplaced) {
  // A folder with content stands where the file should go: the rename
  // fails and the folder keeps what it holds.
  TempDir dir;
  const std::string path = dir.File("out.xml");
  ASSERT_TRUE(std::filesystem::create_directory(path));
  WriteFileText(path + "/keep", "kept");
  LogCapture log;
  WriteDocument(path);
  EXPECT_EQ(log.messages(), kWriteError);
  EXPECT_EQ(ReadFileText(path + "/keep"), "kept");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.xml"});
}

TEST(AtomicFileTest, WriteErrorKeepsTheOldContent) {
  // A file size limit makes the write itself fail part way, as a full disk
  // would (root is not exempt from it).
  TempDir dir;
  const std::string path = dir.File("out.xml");
  WriteFileText(path, "old content");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  LogCapture log;
  WriteDocument(path);
  const bool direct = WriteFileAtomically(path, std::string(4096, 'x'), 0600);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(direct);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>(2, "Error: Unable to write file"));
  EXPECT_EQ(ReadFileText(path), "old content");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.xml"});
}

}  // namespace
}  // namespace veltro

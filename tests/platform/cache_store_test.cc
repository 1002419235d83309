// The protocol cache's stores: memory, and the SQLite index with body
// files on real files in a temporary folder. The same cases run on both;
// then what only the disk store promises, with real child processes: a
// process killed while it writes a body leaves nothing to serve, and two
// processes on one folder never hand each other a partial body.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/disk_cache_store.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/platform/memory_cache_store.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace platform {
namespace {

using loomwire_test::TempDir;

constexpr uint64_t kLarge = uint64_t{1} << 30;

// Byte i of a body of `size` bytes: differs from one size to the next, so
// a body of one size read as another shows.
std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>('a' + (i + size) % 26);
  return body;
}

CacheRecord Record(const std::string& key, const std::string& fields = "") {
  CacheRecord r;
  r.key = key;
  r.status = 200;
  r.status_line = "HTTP/1.1 200 OK";
  r.field_lines = fields.empty() ? "Cache-Control: max-age=60\n" : fields;
  r.expected_length = -1;
  r.freshness.response_time = CacheClock::time_point(std::chrono::seconds(1));
  r.freshness.lifetime = std::chrono::seconds(60);
  r.freshness.has_validator = true;
  return r;
}

bool Put(CacheStore& store,
         const std::string& key,
         const std::string& body,
         const std::string& fields = "") {
  auto sink = store.NewBody(kLarge);
  if (!sink->Append(reinterpret_cast<const unsigned char*>(body.data()),
                    body.size()))
    return false;
  return store.Put(Record(key, fields), std::move(sink));
}

// The whole body of a hit, read in pieces of `piece` bytes; "(unreadable)"
// when a read fails.
std::string ReadAll(CachedBody& body, std::size_t piece = 7000) {
  std::string out;
  std::vector<unsigned char> buffer(piece);
  for (;;) {
    std::size_t copied = 0;
    if (!body.Read(out.size(), buffer.data(), buffer.size(), &copied))
      return "(unreadable)";
    if (copied == 0)
      return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), copied);
  }
}

std::string Found(CacheStore& store, const std::string& key) {
  std::optional<CacheHit> hit = store.Find(key);
  if (!hit)
    return "(none)";
  if (hit->body->Size() != hit->record.body_size)
    return "(size differs)";
  return ReadAll(*hit->body);
}

std::vector<std::string> FilesIn(const std::string& folder,
                                 const std::string& prefix = "") {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && name.rfind(prefix, 0) == 0 &&
          name.find("index.sqlite") == std::string::npos)
        names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

struct StoreKind {
  const char* name;
  bool disk;
};

class CacheStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  std::unique_ptr<CacheStore> Open(uint64_t max_bytes = kLarge) {
    if (GetParam().disk)
      return DiskCacheStore::Open(folder(), max_bytes);
    return std::make_unique<MemoryCacheStore>(max_bytes);
  }
  std::string folder() const { return dir_.File("http-cache"); }

  TempDir dir_;
};

TEST_P(CacheStoreTest, StoresFindsAndReplaces) {
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(Found(*store, "http://h/a"), "(none)");
  // Small and large bodies, empty too: inline and in a file on disk.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{10}, DiskCacheStore::kInlineBodyBytes,
        DiskCacheStore::kInlineBodyBytes + 1, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(Put(*store, "http://h/a", Body(size), "X-Size: 1\n"));
    std::optional<CacheHit> hit = store->Find("http://h/a");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->record.field_lines, "X-Size: 1\n");
    EXPECT_EQ(hit->record.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(hit->record.freshness.lifetime, std::chrono::seconds(60));
    EXPECT_TRUE(hit->record.freshness.has_validator);
    EXPECT_EQ(hit->record.body_size, size);
    EXPECT_TRUE(ReadAll(*hit->body) == Body(size));
  }
  EXPECT_EQ(store->Count(), 1u);
  if (GetParam().disk) {
    // One body file at most: each replaced one is gone.
    EXPECT_EQ(FilesIn(folder()).size(), 1u);
  }
  store->Remove("http://h/a");
  EXPECT_EQ(Found(*store, "http://h/a"), "(none)");
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_EQ(store->Bytes(), 0u);
}

TEST_P(CacheStoreTest, EvictsLeastRecentlyUsed) {
  // Bodies in files on disk, so that evicting removes them.
  const std::string body = Body(DiskCacheStore::kInlineBodyBytes + 5000);
  const uint64_t each = [&] {
    CacheRecord r = Record("http://h/0");
    r.body_size = body.size();
    return r.Bytes();
  }();
  auto store = Open(each * 3 + each / 2);
  ASSERT_TRUE(store);
  for (const char* key : {"http://h/0", "http://h/1", "http://h/2"})
    ASSERT_TRUE(Put(*store, key, body));
  ASSERT_NE(Found(*store, "http://h/0"), "(none)");  // now the most recent
  ASSERT_TRUE(Put(*store, "http://h/3", body));
  EXPECT_EQ(Found(*store, "http://h/1"), "(none)");
  for (const char* key : {"http://h/0", "http://h/2", "http://h/3"})
    EXPECT_TRUE(Found(*store, key) == body) << key;
  EXPECT_LE(store->Bytes(), each * 3 + each / 2);

  // A lower limit evicts at once.
  store->SetMaxBytes(each + each / 2);
  EXPECT_EQ(store->Count(), 1u);
  EXPECT_TRUE(Found(*store, "http://h/3") == body);
  if (GetParam().disk) {
    EXPECT_EQ(FilesIn(folder()).size(), 1u);
  }
}

TEST_P(CacheStoreTest, BodyPastItsLimitOrAbandonedIsNotStored) {
  auto store = Open();
  ASSERT_TRUE(store);
  const std::string body = Body(100000);
  auto sink = store->NewBody(body.size() - 1);
  EXPECT_FALSE(sink->Append(reinterpret_cast<const unsigned char*>(body.data()),
                            body.size()));
  EXPECT_FALSE(store->Put(Record("http://h/big"), std::move(sink)));
  EXPECT_EQ(Found(*store, "http://h/big"), "(none)");

  // A sink dropped half way, as when a transfer fails, leaves no file.
  sink = store->NewBody(kLarge);
  ASSERT_TRUE(sink->Append(reinterpret_cast<const unsigned char*>(body.data()),
                           body.size()));
  sink.reset();
  EXPECT_EQ(store->Count(), 0u);
  if (GetParam().disk) {
    EXPECT_TRUE(FilesIn(folder()).empty());
  }

  // A record larger than the whole limit is refused.
  auto small = Open(1000);
  EXPECT_FALSE(Put(*small, "http://h/x", body));
}

TEST_P(CacheStoreTest, UpdatesTheHeadOfTheSameResponseOnly) {
  auto store = Open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(Put(*store, "http://h/a", "body"));
  CacheRecord stored = store->Find("http://h/a")->record;
  stored.field_lines = "Cache-Control: max-age=99\n";
  stored.freshness.lifetime = std::chrono::seconds(99);
  EXPECT_TRUE(store->UpdateHead(stored));
  std::optional<CacheHit> hit = store->Find("http://h/a");
  EXPECT_EQ(hit->record.field_lines, "Cache-Control: max-age=99\n");
  EXPECT_EQ(hit->record.freshness.lifetime, std::chrono::seconds(99));
  EXPECT_EQ(ReadAll(*hit->body), "body");

  // Another response took the key meanwhile: the old head does not land.
  ASSERT_TRUE(Put(*store, "http://h/a", "newer"));
  stored.field_lines = "X-Old: 1\n";
  EXPECT_FALSE(store->UpdateHead(stored));
  EXPECT_EQ(store->Find("http://h/a")->record.field_lines,
            "Cache-Control: max-age=60\n");
  store->Clear();
  EXPECT_EQ(store->Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores,
                         CacheStoreTest,
                         ::testing::Values(StoreKind{"Memory", false},
                                           StoreKind{"Disk", true}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// --- The disk store alone.

class DiskCacheStoreTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.File("http-cache"); }
  TempDir dir_;
};

TEST_F(DiskCacheStoreTest, KeepsEntriesAndUsesAcrossReopening) {
  const std::string big = Body(100000);
  {
    auto store = DiskCacheStore::Open(folder(), kLarge);
    ASSERT_TRUE(store);
    ASSERT_TRUE(Put(*store, "http://h/old", "o"));
    ASSERT_TRUE(Put(*store, "http://h/new", big));
    // Found once: a use recorded in memory, written when the store closes.
    ASSERT_EQ(Found(*store, "http://h/old"), "o");
  }
  struct stat st {};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder() + "/index.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto store = DiskCacheStore::Open(folder(), kLarge);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Count(), 2u);
  // "new" was used longer ago than "old": it goes first.
  CacheRecord probe = Record("http://h/new");
  probe.body_size = big.size();
  store->SetMaxBytes(probe.Bytes());
  EXPECT_EQ(Found(*store, "http://h/new"), "(none)");
  EXPECT_EQ(Found(*store, "http://h/old"), "o");
  store->SetMaxBytes(kLarge);
  ASSERT_TRUE(Put(*store, "http://h/new", big));
  EXPECT_TRUE(Found(*store, "http://h/new") == big);
}

TEST_F(DiskCacheStoreTest, BodyFileCutShortIsNeverServed) {
  auto store = DiskCacheStore::Open(folder(), kLarge);
  ASSERT_TRUE(store);
  ASSERT_TRUE(Put(*store, "http://h/a", Body(100000)));
  std::vector<std::string> files = FilesIn(folder(), "");
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(truncate((folder() + "/" + files[0]).c_str(), 5000), 0);
  EXPECT_EQ(Found(*store, "http://h/a"), "(none)");
  // The row went with it.
  EXPECT_EQ(store->Count(), 0u);
}

TEST_F(DiskCacheStoreTest, OpenBodyStaysWholeWhenEvicted) {
  auto store = DiskCacheStore::Open(folder(), kLarge);
  ASSERT_TRUE(store);
  const std::string body = Body(200000);
  ASSERT_TRUE(Put(*store, "http://h/a", body));
  std::optional<CacheHit> hit = store->Find("http://h/a");
  ASSERT_TRUE(hit);
  // Another response in its place removes the file under the reader.
  ASSERT_TRUE(Put(*store, "http://h/a", "other"));
  EXPECT_TRUE(ReadAll(*hit->body) == body);
}

TEST_F(DiskCacheStoreTest, OldOrphansGoWhenTheStoreOpens) {
  ASSERT_TRUE(DiskCacheStore::Open(folder(), kLarge));
  const std::string old_temp = folder() + "/.tmp-abcdef";
  const std::string old_body = folder() + "/00000000000000ab.body";
  const std::string young_temp = folder() + "/.tmp-young1";
  const std::string other = folder() + "/notes.txt";
  for (const std::string& path : {old_temp, old_body, young_temp, other})
    loomwire_test::WriteFileText(path, "x");
  const time_t long_ago = time(nullptr) - 3600;
  struct utimbuf times {
    long_ago, long_ago
  };
  for (const std::string& path : {old_temp, old_body, other})
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  ASSERT_TRUE(DiskCacheStore::Open(folder(), kLarge));
  std::vector<std::string> left = FilesIn(folder());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmp-young1", "notes.txt"}));
}

TEST_F(DiskCacheStoreTest, UnusableIndexIsMovedAside) {
  ASSERT_TRUE(CreateFolders(folder(), 0700));
  loomwire_test::WriteFileText(folder() + "/index.sqlite",
                               std::string(8192, 'x') + "not sqlite");
  auto store = DiskCacheStore::Open(folder(), kLarge);
  ASSERT_TRUE(store);
  ASSERT_TRUE(Put(*store, "http://h/a", "fresh"));
  EXPECT_EQ(Found(*store, "http://h/a"), "fresh");
  std::vector<std::string> all;
  if (DIR* dir = opendir(folder().c_str())) {
    while (dirent* e = readdir(dir))
      all.push_back(e->d_name);
    closedir(dir);
  }
  EXPECT_NE(std::find_if(all.begin(), all.end(),
                         [](const std::string& n) {
                           return n.rfind("index.sqlite.corrupt-", 0) == 0;
                         }),
            all.end());
}

// Waits for a child's exit, for at most 30 s.
int WaitChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(child, &status, WNOHANG) == child)
      return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

TEST_F(DiskCacheStoreTest, ProcessKilledWhileWritingLeavesNothingToServe) {
  ASSERT_TRUE(DiskCacheStore::Open(folder(), kLarge));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto store = DiskCacheStore::Open(folder(), kLarge);
    if (!store)
      _exit(2);
    // An earlier response of the key, whole.
    Put(*store, "http://h/a", "whole");
    const std::string piece = Body(100000);
    auto sink = store->NewBody(kLarge);
    for (int i = 0; i < 5; ++i)
      sink->Append(reinterpret_cast<const unsigned char*>(piece.data()),
                   piece.size());
    // Half a body written; killed before it is put.
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  WaitChild(child);

  EXPECT_EQ(FilesIn(folder(), ".tmp-").size(), 1u);
  auto store = DiskCacheStore::Open(folder(), kLarge);
  ASSERT_TRUE(store);
  EXPECT_EQ(Found(*store, "http://h/a"), "whole");
  EXPECT_EQ(store->Count(), 1u);
}

TEST_F(DiskCacheStoreTest, TwoProcessesNeverSeeEachOthersPartialBodies) {
  ASSERT_TRUE(DiskCacheStore::Open(folder(), kLarge));
  constexpr int kKeys = 4;
  const auto limit = std::chrono::seconds(10);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: bodies of many sizes, inline and in files, replacing one
    // another under a few keys, with a limit that keeps evicting.
    auto store = DiskCacheStore::Open(folder(), 2 << 20);
    if (!store)
      _exit(2);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline;
         ++i) {
      const std::size_t size = 1000 + (i * 37777) % 400000;
      Put(*store, "http://h/" + std::to_string(i % kKeys), Body(size),
          "X-Size: " + std::to_string(size) + "\n");
    }
    _exit(0);
  }
  // The reader, at the same time: whatever it finds is whole and the body
  // of the size its head names.
  auto store = DiskCacheStore::Open(folder(), 2 << 20);
  ASSERT_TRUE(store);
  int hits = 0, bad = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool done = false;
  for (int i = 0;
       i < 20000 && !done && std::chrono::steady_clock::now() < deadline; ++i) {
    done = waitpid(child, &status, WNOHANG) == child;
    std::optional<CacheHit> hit =
        store->Find("http://h/" + std::to_string(i % kKeys));
    if (!hit)
      continue;
    ++hits;
    const std::string& fields = hit->record.field_lines;
    const std::size_t size = std::stoul(fields.substr(fields.find(' ') + 1));
    if (hit->record.body_size != size ||
        ReadAll(*hit->body, 65536) != Body(size))
      ++bad;
  }
  if (!done)
    status = WaitChild(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0);
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace platform
}  // namespace veltro

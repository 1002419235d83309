// Concurrent use of the process-wide state: worker threads run blocking and
// delegate-driven transfers on their own run loops against the test server,
// with response cookies going into the jar through the bridge, while they
// and one more thread use the jar, the notification center, the class
// registry, the online-test URL, the user agent and the log sink. Under the
// tsan preset any data race fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/online.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/utilities.h"
#include "loomwire/xml/class_registry.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::TempDir;
using loomwire_test::TestServer;
using utils::CNotificationCenter;
using utils::veltro_ustring;

constexpr int kWorkers = 8;
constexpr int kRounds = 20;
constexpr char kFinished[] = "threads.finished";
constexpr char kItemName[] = "urn:threads:Item";

// A registered class whose objects carry a number, read back by type.
class Item : public IXMLSerializableObject {
 public:
  static const XMLClassInfo kInfo;
  const XMLClassInfo* GetClassInfo() override { return &kInfo; }
  bool Write(IXMLOutput* out) override {
    out->WriteValue(u"v", value);
    return true;
  }
  bool Read(IXMLInput* in) override { return in->ReadValue(u"v", value); }
  double value = 0;
};
const XMLClassInfo Item::kInfo("Item", "Item", "urn:threads", nullptr, 7, [] {
  return static_cast<IXMLSerializableObject*>(new Item);
});

// Writes an Item to a string and reads it back through the registry; the
// value read, or -1 when anything failed.
double RoundTrip(double value) {
  Item item;
  item.value = value;
  IXMLOutput* writer =
      Get_IXMLOutput(static_cast<std::ostream*>(nullptr), u"R", u"", u"");
  writer->Write(&item);
  const std::string text = writer->GetXMLString().utf8();
  End_IXMLOutput(&writer);
  IXMLInput* reader =
      Get_IXMLInput(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  double read = -1;
  IXMLSerializableObject* object = nullptr;
  if (reader->BeginNode(u"R") && reader->ReadByType(&object) && object)
    read = static_cast<Item*>(object)->value;
  delete object;
  End_IXMLInput(&reader);
  return read;
}

class CountingDelegate : public InternetDataDelegate {
 public:
  CountingDelegate()
      : InternetDataDelegate(nullptr, 1, kFinished, 2, nullptr) {}
  void ConnectionDidComplete(InternetData* /*data*/,
                             void* /*context*/) override {
    ++completed;
  }
  int completed = 0;
};

// Serves this thread's run loop until `done` holds or ten seconds pass.
bool RunUntil(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  platform::RunLoop& loop = platform::RunLoop::Current();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    loop.RunOnce(std::min(deadline, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(100)));
  }
  return true;
}

std::string CookieUrl(const std::string& name, int value, bool persistent) {
  std::string path = "/cookie?name=" + name + "&value=" + std::to_string(value);
  if (persistent)
    path += "&attrs=Path%3D/%3B%20Max-Age%3D600";
  return TestServer::Get().HttpUrl(path);
}

// What one worker saw go wrong; empty when all went well.
struct Outcome {
  std::vector<std::string> faults;
  void Check(bool ok, const std::string& what) {
    if (!ok)
      faults.push_back(what);
  }
};

void Work(int id, Outcome* out) {
  const std::string sync_name = "s" + std::to_string(id);
  const std::string async_name = "a" + std::to_string(id);
  const URL server_url(veltro_ustring(TestServer::Get().HttpUrl("/")));
  const URL own_site(
      veltro_ustring("http://t" + std::to_string(id) + ".example/"));
  for (int round = 0; round < kRounds; ++round) {
    const std::string tag = "#" + std::to_string(round) + " ";
    // A blocking transfer whose persistent cookie reaches the jar.
    {
      InternetData d(veltro_ustring(CookieUrl(sync_name, round, true)));
      d.use_cookie_jar_ = true;
      out->Check(d.Download() && d.status_code_ == 200, tag + "Download");
    }
    // The jar's line for the server holds this thread's latest value: no
    // other thread sets a cookie of that name.
    const std::string line =
        CookieJar::Get()->GetCookieHeaderForURL(server_url).utf8();
    out->Check(line.find(" " + sync_name + "=" + std::to_string(round)) !=
                   std::string::npos,
               tag + "line " + line);

    // A transfer driven by this thread's run loop; its delegate posts.
    {
      InternetData d(veltro_ustring(CookieUrl(async_name, round, false)));
      d.use_cookie_jar_ = true;
      CountingDelegate delegate;
      d.DownloadWithDelegate(&delegate, nullptr);
      out->Check(RunUntil([&] { return delegate.completed > 0; }) &&
                     d.status_code_ == 200,
                 tag + "DownloadWithDelegate");
    }

    // Direct use of the jar.
    veltro_ustring text("Set-Cookie: j=" + std::to_string(round) + "; Path=/");
    out->Check(CookieJar::Get()->AddCookieToJar(own_site, text),
               tag + "AddCookieToJar");
    out->Check(CookieJar::Get()->GetCookieHeaderForURL(own_site).utf8() ==
                   "Cookie: j=" + std::to_string(round) + "\r\n",
               tag + "own site line");
    bool found = false;
    for (const Cookie& c : CookieJar::Get()->CopyCookies())
      found |= c.name_.utf8() == async_name;
    out->Check(found, tag + "snapshot lacks " + async_name);
    if (id == 0)
      CookieJar::Get()->Save();

    // An observer that comes and goes while other threads post.
    std::atomic<int> mine{0};
    const std::string name = "threads.own." + std::to_string(id);
    const int observer = CNotificationCenter::Default().AddObserver(
        name.c_str(), [&mine](const char*, void*) { ++mine; });
    CNotificationCenter::Default().SendNotification(name.c_str(), nullptr);
    CNotificationCenter::Default().RemoveObserver(observer);
    CNotificationCenter::Default().SendNotification(name.c_str(), nullptr);
    out->Check(mine == 1, tag + "own observer");

    out->Check(XMLClassInfo::Lookup(kItemName) == &Item::kInfo, tag + "Lookup");
    const double value = id + round / 8.0;
    out->Check(RoundTrip(value) == value, tag + "XML round trip");
    debug::LogError("worker %d round %d", id, round);
  }
}

class ThreadsItest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestServer::Get().Available()) << "test server not running";
    // Start-up: the settings a host makes before its threads run.
    CookieJar::Terminate();
    CookieJar::cookie_jar_path_ = veltro_ustring(dir_.File("jar.xml"));
    UserAgent::default_user_agent_ = veltro_ustring("Host/1.0");
    UserAgent::additional_user_agent_ = veltro_ustring("Loomwire");
    previous_sink_ =
        debug::SetLogSink([this](const std::string&) { ++logged_; });
  }
  void TearDown() override {
    debug::SetLogSink(previous_sink_);
    CookieJar::Terminate();
    CookieJar::cookie_jar_path_.clear();
    UserAgent::default_user_agent_.clear();
    UserAgent::additional_user_agent_.clear();
    SetIsOnlineTestUrl(veltro_ustring("http://example.com/"));
  }

  TempDir dir_;
  debug::LogSink previous_sink_;
  std::atomic<int> logged_{0};
};

TEST_F(ThreadsItest, EightThreadsShareTheProcessWideState) {
  std::atomic<int> finished{0};
  const int observer = CNotificationCenter::Default().AddObserver(
      kFinished, [&finished](const char*, void*) { ++finished; });

  std::vector<Outcome> outcomes(kWorkers);
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back([i, &outcomes, &running] {
      Work(i, &outcomes[i]);
      --running;
    });
  }

  // The reading thread: what a host's main thread looks at meanwhile.
  int reads = 0;
  std::string reader_fault;
  std::thread reader([&] {
    const URL server_url(veltro_ustring(TestServer::Get().HttpUrl("/")));
    const veltro_ustring probe(TestServer::Get().HttpUrl("/cookie"));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; running > 0 && reads < 1000000 &&
           std::chrono::steady_clock::now() < deadline;
         ++reads) {
      CookieJar::Get()->GetCookieHeaderForURL(server_url);
      CookieJar::Get()->CopyCookies();
      IsSessionCookieValid(probe);
      SetIsOnlineTestUrl(
          veltro_ustring("http://127.0.0.1:1/" + std::to_string(reads % 3)));
      if (GetIsOnlineTestURL().utf8().rfind("http://127.0.0.1:1/", 0) != 0)
        reader_fault = "online-test URL";
      if (UserAgent::GetUserAgent().utf8() != "Host/1.0 Loomwire")
        reader_fault = "user agent";
      if (XMLClassInfo::Lookup(kItemName) != &Item::kInfo)
        reader_fault = "registry";
      std::this_thread::yield();
    }
  });

  for (std::thread& t : threads)
    t.join();
  reader.join();
  CNotificationCenter::Default().RemoveObserver(observer);

  for (int i = 0; i < kWorkers; ++i) {
    for (const std::string& fault : outcomes[i].faults)
      ADD_FAILURE() << "worker " << i << ": " << fault;
  }
  EXPECT_EQ(reader_fault, "");
  EXPECT_GT(reads, 0);
  EXPECT_EQ(finished, kWorkers * kRounds);
  EXPECT_EQ(logged_, kWorkers * kRounds);

  // Every thread's cookies are in the jar with their last values: none was
  // lost to a concurrent addition.
  std::map<std::string, std::string> jar;
  for (const Cookie& c : CookieJar::Get()->CopyCookies())
    jar[c.name_.utf8() + "@" + c.domain_.utf8()] = c.value_.utf8();
  const std::string last = std::to_string(kRounds - 1);
  for (int i = 0; i < kWorkers; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(jar["s" + n + "@127.0.0.1"], last) << n;
    EXPECT_EQ(jar["a" + n + "@127.0.0.1"], last) << n;
    EXPECT_EQ(jar["j@t" + n + ".example"], last) << n;
  }

  // The saved file, reloaded, holds the persistent cookies as they ended.
  CookieJar::Terminate();
  std::map<std::string, std::string> saved;
  for (const Cookie& c : CookieJar::Get()->CopyCookies())
    saved[c.name_.utf8()] = c.value_.utf8();
  EXPECT_EQ(saved.size(), static_cast<std::size_t>(kWorkers));
  for (int i = 0; i < kWorkers; ++i)
    EXPECT_EQ(saved["s" + std::to_string(i)], last) << i;
}

}  // namespace
}  // namespace internet
}  // namespace veltro

// Reading XML through IXMLInput beside raw TinyXML, in one run.
//
// 1. A cookie-jar-shaped file of 100,000 elements with six attributes each:
//    Get_IXMLInput, BeginNode, NextSibling and six ReadAttribute calls per
//    element, against TiXmlDocument::LoadFile and a walk reading the same six
//    attributes. Time is the median of alternating runs; peak resident memory
//    is measured in a forked child per side (ru_maxrss), and also given net
//    of an idle child's.
// 2. Walking a million siblings, and a quarter and a half of that, to show
//    that the cursor costs the same per element at every size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace {

using veltro::utils::veltro_ustring;
using Clock = std::chrono::steady_clock;

constexpr int kElements = 100000;
constexpr int kTimedRuns = 7;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." +
         std::to_string(::getpid()) + ".xml";
}

// The cookie jar's layout, as the writer prints it.
bool WriteCookieFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    return false;
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" "
               "?>\n<CookieJar>\n");
  for (int i = 0; i < kElements; ++i) {
    std::fprintf(f,
                 "    <Cookie secure=\"%d\" expires=\"Wed, 09 Jun 2031 "
                 "10:18:14 GMT\" path=\"/account/%d\" "
                 "value=\"v%08d&amp;session=a1b2c3d4e5f6\" name=\"cookie%d\" "
                 "domain=\".host%d.example.com\" />\n",
                 i % 2, i % 100, i, i, i % 1000);
  }
  std::fprintf(f, "</CookieJar>\n");
  return std::fclose(f) == 0;
}

// Both sides add up what they read, so nothing can be optimised away and the
// two can be checked against each other.
struct Totals {
  long elements = 0;
  long characters = 0;
  long secure = 0;
};

Totals ReadThroughInterface(const std::string& path) {
  Totals t;
  veltro::IXMLInput* reader = veltro::Get_IXMLInput(veltro_ustring(path));
  if (!reader)
    return t;
  const veltro_ustring names[] = {u"name", u"value", u"path", u"domain",
                                  u"expires"};
  if (reader->BeginNode(u"CookieJar")) {
    if (reader->BeginNode(u"Cookie")) {
      veltro_ustring text;
      bool secure = false;
      do {
        ++t.elements;
        for (const veltro_ustring& name : names) {
          if (reader->ReadAttribute(name, text))
            t.characters += static_cast<long>(text.size());
        }
        if (reader->ReadAttribute(u"secure", secure) && secure)
          ++t.secure;
      } while (reader->NextSibling());
      reader->EndNode(u"Cookie");
    }
    reader->EndNode(u"CookieJar");
  }
  veltro::End_IXMLInput(&reader);
  return t;
}

Totals ReadRawTinyXml(const std::string& path) {
  Totals t;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str()))
    return t;
  const char* names[] = {"name", "value", "path", "domain", "expires"};
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e;
       e = e->NextSiblingElement()) {
    ++t.elements;
    for (const char* name : names) {
      const char* text = e->Attribute(name);
      if (text)
        t.characters += static_cast<long>(std::char_traits<char>::length(text));
    }
    int secure = 0;
    if (e->Attribute("secure", &secure) && secure)
      ++t.secure;
  }
  return t;
}

// Peak resident set of a child that runs `work` once, in KiB.
long PeakKiB(const std::function<void()>& work) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
    return -1;
  return usage.ru_maxrss;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int CookieDocument() {
  const std::string path = TempPath("loomwire-read-bench");
  if (!WriteCookieFile(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const double megabytes = std::ftell(f) / 1e6;
  std::fclose(f);

  // Memory first, while this process is still small: a forked child starts
  // with its parent's resident pages.
  const long idle_kib = PeakKiB([] {});
  const long ours_kib = PeakKiB([&path] { ReadThroughInterface(path); });
  const long raw_kib = PeakKiB([&path] { ReadRawTinyXml(path); });

  const Totals ours = ReadThroughInterface(path);
  const Totals raw = ReadRawTinyXml(path);
  if (ours.elements != kElements || ours.characters != raw.characters ||
      ours.secure != raw.secure || raw.elements != kElements) {
    std::fprintf(stderr, "the two sides read different things\n");
    std::remove(path.c_str());
    return 1;
  }

  std::vector<double> ours_s, raw_s;
  for (int run = 0; run < kTimedRuns; ++run) {
    auto start = Clock::now();
    ReadThroughInterface(path);
    ours_s.push_back(Seconds(start));
    start = Clock::now();
    ReadRawTinyXml(path);
    raw_s.push_back(Seconds(start));
  }
  std::remove(path.c_str());

  const double t_ours = Median(ours_s);
  const double t_raw = Median(raw_s);
  std::printf("%d elements x 6 attributes, %.1f MB file, median of %d runs\n",
              kElements, megabytes, kTimedRuns);
  std::printf("  IXMLInput (load + walk)   %8.1f ms  %6.1f MB/s\n",
              t_ours * 1e3, megabytes / t_ours);
  std::printf("  raw TinyXML (load + walk) %8.1f ms  %6.1f MB/s\n", t_raw * 1e3,
              megabytes / t_raw);
  std::printf("  time ratio                %8.2f x   (limit 1.5)\n",
              t_ours / t_raw);
  std::printf("  peak RSS IXMLInput        %8ld KiB (net %ld)\n", ours_kib,
              ours_kib - idle_kib);
  std::printf("  peak RSS raw TinyXML      %8ld KiB (net %ld)\n", raw_kib,
              raw_kib - idle_kib);
  std::printf("  memory ratio              %8.2f x   net %.2f x (limit 1.2)\n",
              static_cast<double>(ours_kib) / raw_kib,
              static_cast<double>(ours_kib - idle_kib) / (raw_kib - idle_kib));
  std::printf("  raw TinyXML's net peak    %8.1f x the file size\n",
              (raw_kib - idle_kib) * 1024.0 / (megabytes * 1e6));
  return t_ours / t_raw <= 1.5 &&
                 ours_kib - idle_kib <= 1.2 * (raw_kib - idle_kib)
             ? 0
             : 2;
}

// A flat document of `count` empty siblings, as a buffer reader.
veltro::IXMLInput* Siblings(int count) {
  std::string text = "<r>";
  text.reserve(count * 4 + 8);
  for (int i = 0; i < count; ++i)
    text += "<e/>";
  text += "</r>";
  return veltro::Get_IXMLInput(
      reinterpret_cast<const unsigned char*>(text.data()),
      static_cast<int>(text.size()));
}

int SiblingWalk() {
  std::printf("\nwalking siblings (buffer reader, walk only)\n");
  std::printf("  %9s %12s %12s %14s\n", "siblings", "NextSibling()",
              "NextSibling(n)", "ns/element");
  for (int count : {250000, 500000, 1000000}) {
    veltro::IXMLInput* reader = Siblings(count);
    std::vector<double> plain, named;
    for (int run = 0; run < 3; ++run) {
      reader->BeginNode(u"r");
      reader->BeginNode(u"e");
      int seen = 1;
      auto start = Clock::now();
      while (reader->NextSibling())
        ++seen;
      plain.push_back(Seconds(start));
      reader->EndNode(u"e");
      reader->BeginNode(u"e");
      start = Clock::now();
      while (reader->NextSibling(u"e"))
        ++seen;
      named.push_back(Seconds(start));
      reader->EndNode(u"e");
      reader->EndNode(u"r");
      if (seen != 2 * count - 1) {
        std::fprintf(stderr, "walk saw %d elements\n", seen);
        return 1;
      }
    }
    veltro::End_IXMLInput(&reader);
    const double p = Median(plain);
    const double n = Median(named);
    std::printf("  %9d %10.1f ms %12.1f ms %8.1f %5.1f\n", count, p * 1e3,
                n * 1e3, p / count * 1e9, n / count * 1e9);
  }
  return 0;
}

}  // namespace

int main() {
  const int cookies = CookieDocument();
  const int walk = SiblingWalk();
  return cookies ? cookies : walk;
}

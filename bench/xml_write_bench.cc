// Writing a cookie-jar-shaped document (100,000 elements with six
// attributes) through IXMLOutput, beside building the same document with
// raw TinyXML calls. Both run in one program; the ratios are printed at the
// end.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/aggregate_reporter.h"
#include "loomwire/platform/utilities.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace {

using veltro::utils::veltro_ustring;

constexpr int kElements = 100000;

// Each text is held twice, as std::string for raw TinyXML and as veltro_ustring for the writer, so
// that neither side has to convert its input inside a timed loop.
struct Record {
  bool secure;
  std::string expires, path, value, name, domain;
  veltro_ustring u_expires, u_path, u_value, u_name, u_domain;
};

// Built on the first call and kept until the process exits. The build benchmarks call it once
// before their loops, so that this cost isn't timed.
const std::vector<Record>& Records() {
  static const std::vector<Record>* records = [] {
    auto* r = new std::vector<Record>();
    r->reserve(kElements);
    for (int i = 0; i < kElements; ++i) {
      Record c;
      c.secure = i % 3 == 0;
      c.expires = "Wed, 09 Jun 2038 10:18:14 GMT";
      c.path = "/path/" + std::to_string(i % 50);
      // The ampersand has to be escaped in printed XML, so every value takes that path; for i = 2
      // the text is "v15838&x=2".
      c.value = "v" + std::to_string(i * 7919) + "&x=" + std::to_string(i);
      c.name = "cookie" + std::to_string(i);
      c.domain = ".host" + std::to_string(i % 1000) + ".example";
      c.u_expires = c.expires;
      c.u_path = c.path;
      c.u_value = c.value;
      c.u_name = c.name;
      c.u_domain = c.domain;
      r->push_back(std::move(c));
    }
    return r;
  }();
  return *records;
}

// Names prepared once, as a caller's constants would be.
const veltro_ustring kCookie(u"Cookie"), kSecure(u"secure"),
    kExpires(u"expires"), kPath(u"path"), kValue(u"value"), kName(u"name"),
    kDomain(u"domain"), kJar(u"CookieJar");
const std::string sCookie("Cookie"), sSecure("secure"), sExpires("expires"),
    sPath("path"), sValue("value"), sName("name"), sDomain("domain"),
    sJar("CookieJar"), sOne("1"), sZero("0");

// The caller owns the result and must release it with End_IXMLOutput. Elements and attributes have
// to stay in step with BuildRaw, in number and order, or the ratio would compare different
// documents.
veltro::IXMLOutput* BuildWithWriter() {
  // The cast gives the null pointer its stream type, which settles the overload. The root name is
  // passed here, so the loop begins only the Cookie elements.
  veltro::IXMLOutput* out =
      veltro::Get_IXMLOutput(static_cast<std::ostream*>(nullptr), kJar,
                             veltro_ustring(), veltro_ustring());
  for (const Record& c : Records()) {
    out->BeginNode(kCookie);
    out->WriteAttribute(kSecure, c.secure);
    out->WriteAttribute(kExpires, c.u_expires);
    out->WriteAttribute(kPath, c.u_path);
    out->WriteAttribute(kValue, c.u_value);
    out->WriteAttribute(kName, c.u_name);
    out->WriteAttribute(kDomain, c.u_domain);
    // Closing each element before the next begins makes them siblings under the root instead of
    // nesting them ever deeper.
    out->EndNode(kCookie);
  }
  return out;
}

// LinkEndChild takes over the node it is given, without the copy InsertEndChild would make, so
// deleting the returned document frees the whole tree. That delete is left to the caller.
TiXmlDocument* BuildRaw() {
  auto* doc = new TiXmlDocument();
  doc->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "no"));
  auto* root = new TiXmlElement(sJar);
  doc->LinkEndChild(root);
  for (const Record& c : Records()) {
    auto* e = new TiXmlElement(sCookie);
    root->LinkEndChild(e);
    e->SetAttribute(sSecure, c.secure ? sOne : sZero);
    e->SetAttribute(sExpires, c.expires);
    e->SetAttribute(sPath, c.path);
    e->SetAttribute(sValue, c.value);
    e->SetAttribute(sName, c.name);
    e->SetAttribute(sDomain, c.domain);
  }
  return doc;
}

// Building includes freeing the document again.
void BM_Build_IXMLOutput(benchmark::State& state) {
  Records();
  for (auto _ : state) {
    veltro::IXMLOutput* out = BuildWithWriter();
    // Released in every iteration, since otherwise each one would leave a document of 100,000
    // elements in memory.
    veltro::End_IXMLOutput(&out);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_Build_RawTinyXml(benchmark::State& state) {
  Records();
  for (auto _ : state) {
    TiXmlDocument* doc = BuildRaw();
    benchmark::DoNotOptimize(doc);
    delete doc;
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_String_IXMLOutput(benchmark::State& state) {
  // Built once outside the loop, so that only the making of the string is timed.
  veltro::IXMLOutput* out = BuildWithWriter();
  for (auto _ : state) {
    veltro_ustring text = out->GetXMLString();
    benchmark::DoNotOptimize(text.data());
  }
  veltro::End_IXMLOutput(&out);
}

// The raw counterpart of GetXMLString: the same stream printing, kept as
// UTF-8.
void BM_String_RawTinyXml(benchmark::State& state) {
  TiXmlDocument* doc = BuildRaw();
  for (auto _ : state) {
    // A new string for each iteration, because TinyXML's operator appends to its target and a
    // reused one would grow with every pass.
    std::string text;
    text << *doc;
    benchmark::DoNotOptimize(text.data());
  }
  delete doc;
}

// The machine is shared: repetitions are interleaved at random between the
// four benchmarks (see main) and compared by their fastest repetition,
// the one least disturbed by other work.
double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// The statistic's name "min" is the one main gives to the reporter, and the printed summary says
// "fastest of 10", so both have to change along with this macro.
#define XML_BENCH(name)               \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->MinTime(0.5)                  \
      ->Repetitions(10)               \
      ->ComputeStatistics("min", Fastest)
XML_BENCH(BM_Build_IXMLOutput);
XML_BENCH(BM_Build_RawTinyXml);
XML_BENCH(BM_String_IXMLOutput);
XML_BENCH(BM_String_RawTinyXml);

}  // namespace

int main(int argc, char** argv) {
  loomwire_bench::AggregateReporter reporter("min");
  return loomwire_bench::RunInterleaved(
      argc, argv, reporter, [](const loomwire_bench::AggregateReporter& r) {
        auto print = [&r](const char* label, const char* ours,
                          const char* raw) {
          // The benchmarks are looked up by name, so the strings passed below must match the
          // registered functions exactly. Nothing is printed for a ratio of zero or less; 39 ms
          // against 30 ms would print 1.30, just on target.
          const double ratio = r.Ratio(ours, raw);
          if (ratio > 0)
            std::printf(
                "%s: IXMLOutput / raw TinyXML = %.2f (fastest of 10 each; "
                "target <= 1.30)\n",
                label, ratio);
        };
        print("build", "BM_Build_IXMLOutput", "BM_Build_RawTinyXml");
        print("GetXMLString", "BM_String_IXMLOutput", "BM_String_RawTinyXml");
      });
}

// The cookie jar file: arbitrary bytes as the jar's file, loaded when the
// jar is created, then saved and loaded again.
//
// Properties: saving writes exactly the persistent cookies that have not
// expired, and loading that file gives each of them back with every field
// unchanged (no cookie lost, none invented, no text altered by escaping).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/cookies/cookie.h"
#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::internet::Cookie;
using veltro::internet::CookieJar;
using veltro::utils::Time;
using veltro::utils::veltro_ustring;

using Fields = std::tuple<veltro_ustring,
                          veltro_ustring,
                          veltro_ustring,
                          veltro_ustring,
                          veltro_ustring,
                          bool>;

Fields FieldsOf(const Cookie& c) {
  return {c.name_, c.value_, c.domain_, c.path_, c.expires_, c.secure_};
}

const std::string& JarPath() {
  static const std::string path =
      loomwire_fuzz::ScratchFilePath("jar", "jar.xml");
  return path;
}

// The reader turns a written "&lt;" or "&gt;" into "<" or ">" on purpose
// (texts escaped twice by older writers); such texts do not come back as
// they went in.
bool HasLegacyEntity(const veltro_ustring& s) {
  return s.find(u"&lt;") != veltro_ustring::npos ||
         s.find(u"&gt;") != veltro_ustring::npos;
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(cookie_jar_file) {
  const std::string& path = JarPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CookieJar::cookie_jar_path_ = veltro_ustring(path);
  CookieJar* jar = CookieJar::Get();

  // What the save must keep. A cookie whose expiry lies within a few
  // seconds of now may or may not outlive the save; it is not judged.
  const int64_t now = Time::Now().time_;
  std::map<veltro_ustring, Fields> kept, undecided;
  for (const auto& [key, cookie] : jar->cookies()) {
    FUZZ_CHECK(cookie != nullptr);
    FUZZ_CHECK(key == cookie->UniqueName());
    if (cookie->expires_.empty())
      continue;
    const int64_t expiry = cookie->expiry_.time_;
    if (expiry >= now - 2 && expiry <= now + 2)
      undecided[key] = FieldsOf(*cookie);
    else if (expiry > now)
      kept[key] = FieldsOf(*cookie);
  }
  CookieJar::Terminate();

  jar = CookieJar::Get();
  std::map<veltro_ustring, Fields> reloaded;
  for (const auto& [key, cookie] : jar->cookies())
    reloaded[key] = FieldsOf(*cookie);
  for (const auto& [key, fields] : kept) {
    auto it = reloaded.find(key);
    FUZZ_CHECK_MSG(it != reloaded.end(), key.utf8());
    if (it == reloaded.end())
      continue;
    bool legacy = false;
    for (const veltro_ustring* s :
         {&std::get<0>(fields), &std::get<1>(fields), &std::get<2>(fields),
          &std::get<3>(fields), &std::get<4>(fields)})
      legacy = legacy || HasLegacyEntity(*s);
    if (!legacy)
      FUZZ_CHECK_MSG(it->second == fields, key.utf8());
  }
  for (const auto& [key, fields] : reloaded) {
    const bool expected = kept.count(key) || undecided.count(key);
    // Keys of legacy texts change with them.
    bool legacy = false;
    for (const veltro_ustring* s :
         {&std::get<0>(fields), &std::get<1>(fields), &std::get<2>(fields),
          &std::get<3>(fields), &std::get<4>(fields)})
      legacy = legacy || s->find(u'<') != veltro_ustring::npos ||
               s->find(u'>') != veltro_ustring::npos;
    FUZZ_CHECK_MSG(expected || legacy, key.utf8());
  }
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_ = veltro_ustring();
  return 0;
}

// The cookie jar file: an XML document whose root "CookieJar" holds one
// "Cookie" element per persistent, unexpired cookie, with the attributes
// secure, expires, path, value, name and domain.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/xml/factories.h"
#include "loomwire/xml/serialization.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// The file holds session tokens, so it is its owner's alone.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

}  // namespace

void CookieJar::Save() {
  std::lock_guard<std::recursive_mutex> file(FileMutex());
  if (cookie_jar_path_.empty())
    return;
  const std::string path = cookie_jar_path_.utf8();
  // The writer gives the new file the permissions of the one it replaces,
  // so an existing file is narrowed first and a missing one (the target of
  // a dangling link too) is created empty with them.
  std::string created;
  if (!platform::CreateFileExclusively(path, kOwnerOnly, &created))
    platform::SetRegularFileMode(path, kOwnerOnly);

  IXMLOutput* output = Get_IXMLOutput(cookie_jar_path_, u"CookieJar",
                                      veltro_ustring(), veltro_ustring());
  if (output) {
    // A snapshot: other threads go on using the jar while the file is
    // written.
    for (const Cookie& cookie : CopyCookies()) {
      // Session cookies end with the process; expired ones are gone.
      if (cookie.expires_.empty() || cookie.IsExpired())
        continue;
      output->BeginNode(u"Cookie");
      output->WriteAttribute(u"secure", cookie.secure_);
      output->WriteAttribute(u"expires", cookie.expires_);
      output->WriteAttribute(u"path", cookie.path_);
      output->WriteAttribute(u"value", cookie.value_);
      output->WriteAttribute(u"name", cookie.name_);
      output->WriteAttribute(u"domain", cookie.domain_);
      output->EndNode(u"Cookie");
    }
    output->EndNode(u"CookieJar");
    // Releasing the writer replaces the file, only once the new content is
    // complete.
    End_IXMLOutput(&output);
  }

  // A failed first save leaves no empty file behind.
  if (!created.empty())
    platform::RemoveIfEmpty(created);
}

void CookieJar::Load() {
  std::lock_guard<std::recursive_mutex> file(FileMutex());
  std::vector<Cookie> loaded = ReadFile(cookie_jar_path_);
  std::lock_guard<std::mutex> lock(Mutex());
  StoreLoaded(loaded);
}

std::vector<Cookie> CookieJar::ReadFile(const veltro_ustring& file_path) {
  std::vector<Cookie> cookies;
  if (file_path.empty())
    return cookies;
  // Missing, unreadable and malformed files give no reader: the jar starts
  // empty.
  IXMLInput* input = Get_IXMLInput(file_path);
  if (!input)
    return cookies;
  if (input->BeginNode(u"CookieJar")) {
    if (input->BeginNode(u"Cookie")) {
      // Every element from the first "Cookie" on is read as a cookie.
      do {
        veltro_ustring name, value, path, domain, expires;
        bool secure = false;
        input->ReadAttribute(u"name", name);
        input->ReadAttribute(u"value", value);
        input->ReadAttribute(u"path", path);
        input->ReadAttribute(u"domain", domain);
        input->ReadAttribute(u"expires", expires);
        input->ReadAttribute(u"secure", secure);
        // Stored as saved, with no expiry check and no defaults; a later
        // element with the same unique name replaces an earlier one.
        cookies.emplace_back(std::move(name), std::move(value),
                             std::move(domain), std::move(path),
                             std::move(expires), secure);
      } while (input->NextSibling());
      input->EndNode(u"Cookie");
    }
    input->EndNode(u"CookieJar");
  }
  End_IXMLInput(&input);
  return cookies;
}

}  // namespace internet
}  // namespace veltro

// CookieJar: the library's own process-wide cookie store. Set-Cookie texts
// go in with the URL they came from; the Cookie request line for a URL comes
// out. Persistent cookies survive in an XML file at cookie_jar_path_: loaded
// when the jar is created, saved when it is terminated.
//
// Threads: Get and every operation of the jar may be called from any
// thread, the cookie bridge's additions from each thread's run loop
// included. One lock guards the jar; no operation holds it while the file
// is written. Three things are left to the host: cookie_jar_path_ is set
// while no other thread uses the jar, Terminate is called once no other
// thread uses the jar (every pointer from Get becomes invalid), and
// cookies() is read only while no other thread can change the jar
// (CopyCookies is the snapshot for everyone else).
#ifndef LOOMWIRE_INTERNET_COOKIES_COOKIE_JAR_H_
#define LOOMWIRE_INTERNET_COOKIES_COOKIE_JAR_H_

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include <loomwire/internet/cookies/cookie.h>
#include <loomwire/internet/url/url.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class LOOMWIRE_EXPORT CookieJar {
 public:
  // Keys are unique names (Cookie::UniqueName), ordered code unit by code
  // unit. This order is the order of the Cookie line and of the file.
  using CookieMap = std::map<utils::veltro_ustring, Cookie*>;

  // The jar, created (and filled from the file) on first use and on the
  // first use after Terminate.
  static CookieJar* Get();
  // Saves the file, destroys every cookie and the jar. Without a jar it does
  // nothing. Only while no other thread uses the jar.
  static void Terminate();

  // Takes ownership: the caller must not touch `cookie` afterwards, since
  // another thread may replace and destroy it at once. A stored cookie of the
  // same unique name is replaced; an expired cookie is not stored, so it
  // deletes its stored namesake. True when the cookie was stored; false for
  // null and for an expired cookie.
  bool AddCookie(Cookie* cookie);

  // Parses one Set-Cookie text received from `url` and stores its cookie;
  // true when one was stored. An optional "Set-Cookie: " prefix (any letter
  // case) is removed from `text` and `text` is trimmed, in place. Only
  // Domain, Path, Expires and Secure are read; a Domain that `url`'s host
  // does not domain-match, or that is a public suffix other than the host
  // itself, refuses the cookie. Without Domain the host is the domain; a
  // leading "www." label is dropped from the domain unless the rest is a
  // public suffix; Path defaults to "/".
  // A cookie named "ticket" with an empty value is ignored.
  bool AddCookieToJar(const URL& url, utils::veltro_ustring& text);

  // "Cookie: n1=v1; n2=v2\r\n" with the cookies valid for `url` in key order,
  // only the first of several cookies of one name; "" when none is valid.
  utils::veltro_ustring GetCookieHeaderForURL(const URL& url);

  // Destroys every cookie; the file is not touched.
  void ClearCookies();

  // Splits "key=value" at the first "="; both parts trimmed. Text without
  // "=" gives it all as the key and an empty value.
  static void ParseKeyValue(const utils::veltro_ustring& text,
                            utils::veltro_ustring& key,
                            utils::veltro_ustring& value);

  // Fills the jar from the file at cookie_jar_path_ (nothing when the path
  // is empty, the file is missing or unreadable, or its root is not
  // "CookieJar"); cookies enter exactly as stored, a later duplicate wins.
  void Load();
  // Writes the unexpired persistent cookies to cookie_jar_path_ (nothing
  // when it is empty). The file is created for its owner only and replaced
  // only once the new content is completely written.
  void Save();

  // The stored cookies, in key order, copied under the jar's lock: the
  // safe way to look at the jar while other threads may change it.
  std::vector<Cookie> CopyCookies() const;

  // The live map itself, in key order, not locked: any addition, lookup or
  // clear on another thread may change it or destroy its cookies while it
  // is read. Use it only where no other thread can use the jar; otherwise
  // CopyCookies.
  const CookieMap& cookies() const { return cookies_; }

  // The jar or null. Get is the safe way to reach it: reading instance_
  // directly is not synchronised with Get and Terminate on other threads.
  static CookieJar* instance_;
  // Read when the jar loads and saves. Set it before the first Get, or
  // between Terminate and Get, while no other thread uses the jar.
  static utils::veltro_ustring cookie_jar_path_;

 private:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Guards instance_ and the jar's content.
  static std::mutex& Mutex();
  // Puts the file's reads and writes in order, so a save never overwrites
  // a later one and a new jar never loads a file still being saved. Taken
  // before Mutex, never after it. Recursive: the writer may log through a
  // host's sink, which may use the jar's file on the same thread.
  static std::recursive_mutex& FileMutex();
  // The cookies of the file at `file_path` as stored there, in file order.
  static std::vector<Cookie> ReadFile(const utils::veltro_ustring& file_path);
  // Stores each of `cookies` as loaded, a later duplicate winning. The
  // caller holds Mutex or the jar is not yet shared.
  void StoreLoaded(std::vector<Cookie>& cookies);

  // Stores `cookie` under its unique name, replacing (and destroying) any
  // cookie stored under it; keeps the domain index in step.
  void Store(Cookie* cookie);
  // Removes and destroys the cookie stored at `it`.
  void Erase(CookieMap::iterator it);

  struct KeyOrder {
    bool operator()(const CookieMap::iterator& a,
                    const CookieMap::iterator& b) const {
      return a->first < b->first;
    }
  };
  // A cookie of a bucket with its key: a Cookie line reads the cookie
  // without going through the map's node, one fetch less per cookie.
  struct Ordered {
    const utils::veltro_ustring* key;
    const Cookie* cookie;
  };
  // The cookies of one domain in key order. A Cookie line reads them from
  // `in_order`, a copy in one block made again after each change: walking
  // the set itself jumps all over the heap, which a large jar pays for in
  // cache misses on every line.
  struct DomainBucket {
    std::set<CookieMap::iterator, KeyOrder> cookies;
    std::vector<Ordered> in_order;
    bool in_order_valid = false;
    // A Cookie line has found every name different; until the next change
    // the next lines need not look for repeated names.
    bool names_distinct = false;

    void Insert(CookieMap::iterator it) {
      cookies.insert(it);
      in_order_valid = false;
      names_distinct = false;
    }
    bool Erase(CookieMap::iterator it) {
      in_order_valid = false;
      names_distinct = false;
      return cookies.erase(it) != 0;
    }
    const std::vector<Ordered>& InOrder() {
      if (!in_order_valid) {
        in_order.clear();
        in_order.reserve(cookies.size());
        for (const CookieMap::iterator& it : cookies)
          in_order.push_back(Ordered{&it->first, it->second});
        in_order_valid = true;
      }
      return in_order;
    }
  };

  CookieMap cookies_;
  // Cookies by domain without its leading ".", so a Cookie line looks only
  // at the cookies whose domain can match the host instead of the whole jar.
  // Cookies with an empty domain match no host and are left out.
  std::unordered_map<utils::veltro_ustring, DomainBucket> by_domain_;
};

}  // namespace internet
}  // namespace veltro

#endif  // LOOMWIRE_INTERNET_COOKIES_COOKIE_JAR_H_

// NamespaceScopes: the namespace declarations in force at an element of a
// document, kept by the reader and the writer alike. There is one level per
// open element, holding only the declarations made on that element, in both
// directions (prefix to URI and URI to prefix; the empty prefix is the
// default namespace). Lookups go from the innermost level outwards, so an
// inner declaration hides an outer one while its element is open.
#ifndef LOOMWIRE_XML_NAMESPACE_SCOPE_H_
#define LOOMWIRE_XML_NAMESPACE_SCOPE_H_

#include <cstddef>
#include <map>
#include <vector>

#include <loomwire/platform/utilities.h>

namespace veltro {

class NamespaceScopes {
 public:
  using string = veltro::utils::veltro_ustring;

  // A new innermost level, without declarations.
  void Push() { levels_.emplace_back(); }
  // Drops the innermost level; nothing happens when there is none.
  void Pop() {
    if (!levels_.empty())
      levels_.pop_back();
  }
  void Clear() { levels_.clear(); }
  std::size_t size() const { return levels_.size(); }

  // Records on the innermost level that `prefix` stands for `uri`. Each
  // direction replaces an earlier entry with the same key on that level, so
  // when a level declares one URI twice, the later prefix is the one found
  // for it. Nothing happens without a level.
  void Bind(const string& prefix, const string& uri) {
    if (levels_.empty())
      return;
    Level& level = levels_.back();
    level.uri_of[prefix] = uri;
    level.prefix_of[uri] = prefix;
  }

  // The URI the innermost declaration of `prefix` gives it, or null.
  const string* FindUri(const string& prefix) const {
    return Find(&Level::uri_of, prefix);
  }
  // The prefix of the innermost declaration of `uri`, or null. It may no
  // longer stand for `uri` when an inner level binds it again (see Binds).
  const string* FindPrefix(const string& uri) const {
    return Find(&Level::prefix_of, uri);
  }
  // Whether `prefix` stands for `uri` at the innermost level.
  bool Binds(const string& prefix, const string& uri) const {
    const string* bound = FindUri(prefix);
    return bound && *bound == uri;
  }

 private:
  using Map = std::map<string, string>;
  struct Level {
    // User-provided, so a new level is not zeroed before its maps are
    // built: every element entered makes one.
    Level() {}
    Map uri_of;     // prefix -> URI
    Map prefix_of;  // URI -> prefix
  };

  const string* Find(Map Level::*map, const string& key) const {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      const Map& entries = (*level).*map;
      if (entries.empty())
        continue;
      auto found = entries.find(key);
      if (found != entries.end())
        return &found->second;
    }
    return nullptr;
  }

  std::vector<Level> levels_;
};

}  // namespace veltro

#endif  // LOOMWIRE_XML_NAMESPACE_SCOPE_H_

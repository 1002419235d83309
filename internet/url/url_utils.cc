#include "loomwire/internet/url/url_utils.h"

#include <optional>
#include <string>
#include <utility>

#include "loomwire/platform/escapes.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

veltro_ustring EncodeUrl(const veltro_ustring& text) {
  // The platform escaper keeps "[" and "]" for IP literals; they are not
  // among the characters a URL allows here, so they are escaped as well.
  const std::string escaped = platform::AddPercentEscapes(text.utf8());
  std::string result;
  result.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '[')
      result.append("%5B");
    else if (c == ']')
      result.append("%5D");
    else
      result.push_back(c);
  }
  return veltro_ustring(result);
}

veltro_ustring DecodeUrl(const veltro_ustring& text) {
  std::optional<std::string> decoded =
      platform::ReplacePercentEscapes(text.utf8());
  if (!decoded)
    return text;
  return veltro_ustring(*decoded);
}

namespace url_utils {

veltro_ustring RemoveQueryParam(veltro_ustring url, veltro_ustring name) {
  using size_type = veltro_ustring::size_type;
  const size_type npos = veltro_ustring::npos;
  if (name.empty())
    return url;
  if (name.back() != u'=')
    name.push_back(u'=');

  // Only the query is searched: from the first "?" to the "#" after it.
  // Matches in the path or the fragment, or inside another parameter's
  // value, are not parameters.
  const size_type query = url.find(u'?');
  if (query == npos)
    return url;
  size_type query_end = url.find(u'#', query);
  if (query_end == npos)
    query_end = url.size();

  // p: the "?" or "&" before the first parameter that starts with `name`.
  size_type p = npos;
  if (query + 1 + name.size() <= query_end &&
      url.compare(query + 1, name.size(), name) == 0) {
    p = query;
  } else {
    const size_type amp = url.find(u"&" + name, query + 1);
    if (amp != npos && amp + 1 + name.size() <= query_end)
      p = amp;
  }
  if (p == npos)
    return url;

  size_type e = url.find(u'&', p + 1);
  if (e >= query_end) {
    // The last parameter: it goes with everything after it.
    url.erase(p);
    return url;
  }

  // The parameter "name=value" and every identical parameter followed by
  // an "&" go; the rest of the query stays in order.
  const veltro_ustring target = url.substr(p + 1, e - p - 1);
  veltro_ustring kept;
  kept.reserve(query_end - query);
  size_type start = query + 1;
  while (true) {
    size_type end = url.find(u'&', start);
    const bool last = end == npos || end >= query_end;
    if (last)
      end = query_end;
    if (last || url.compare(start, end - start, target) != 0) {
      kept.append(url, start, end - start);
      if (!last)
        kept.push_back(u'&');
    }
    if (last)
      break;
    start = end + 1;
  }
  veltro_ustring result = url.substr(0, query + 1);
  result.append(kept).append(url, query_end, npos);
  return result;
}

}  // namespace url_utils
}  // namespace internet
}  // namespace veltro

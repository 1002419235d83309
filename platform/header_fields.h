// HTTP header fields as the URL loading layer hands them over: one value per
// name, names compared ignoring ASCII letter case (the spelling first seen is
// kept), iterated in name order. A repeated field is joined with ", ".
#ifndef LOOMWIRE_PLATFORM_HEADER_FIELDS_H_
#define LOOMWIRE_PLATFORM_HEADER_FIELDS_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <loomwire/platform/ascii.h>
#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Ordered as unsigned bytes.
      const auto x = static_cast<unsigned char>(ascii::ToLower(a[i]));
      const auto y = static_cast<unsigned char>(ascii::ToLower(b[i]));
      if (x != y)
        return x < y;
    }
    return a.size() < b.size();
  }
};

using HeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

// Adds a field; a name already present gets ", " and the new value appended.
inline void AddHeaderField(HeaderFields& fields,
                           std::string_view name,
                           std::string_view value) {
  auto it = fields.find(name);
  if (it == fields.end()) {
    fields.emplace(std::string(name), std::string(value));
  } else {
    it->second.append(", ");
    it->second.append(value);
  }
}

// Sets a field, replacing any value of the same name (any letter case).
inline void SetHeaderField(HeaderFields& fields,
                           std::string_view name,
                           std::string_view value) {
  auto it = fields.find(name);
  if (it == fields.end())
    fields.emplace(std::string(name), std::string(value));
  else
    it->second.assign(value.data(), value.size());
}

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HEADER_FIELDS_H_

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

// Appends the field line "Name: value\n".
inline void AppendFieldLine(std::string& lines,
                            std::string_view name,
                            std::string_view value) {
  lines.append(name);
  lines.append(": ");
  lines.append(value);
  lines.push_back('\n');
}

// Calls `field(name, value)` for each "Name: value" line of `lines` (each
// ended by "\n") in order, blanks around the name's end and the value
// dropped; lines without a name are skipped.
template <typename Field>
void ForEachFieldLine(std::string_view lines, Field&& field) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!lines.empty()) {
    std::size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!name.empty() && blank(name.back()))
      name.remove_suffix(1);
    while (!value.empty() && blank(value.front()))
      value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
      value.remove_suffix(1);
    if (!name.empty())
      field(name, value);
  }
}

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_HEADER_FIELDS_H_

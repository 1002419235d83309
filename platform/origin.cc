#include "loomwire/platform/origin.h"

#include <charconv>
#include <cstring>

#include "loomwire/platform/ascii.h"

namespace veltro {
namespace platform {

std::string Origin(const Url& url) {
  std::string origin;
  AssignOrigin(url, origin);
  return origin;
}

void AssignOrigin(const Url& url, std::string& origin) {
  // Made several times per transfer: at most one allocation, letters
  // lowered in place.
  std::string_view scheme = url.SchemeView().value_or("");
  // Lowered below, as CanonicalHost has it.
  const std::string_view host = url.BareHostView();
  char port[16];
  auto [end, error] =
      std::to_chars(port, port + sizeof port, url.PortOrDefault().value_or(-1));
  std::size_t port_length = error == std::errc() ? end - port : 0;
  // Sized once and written in place: no capacity check per letter.
  origin.resize(scheme.size() + 4 + host.size() + port_length);
  char* out = origin.data();
  for (char c : scheme)
    *out++ = ascii::ToLower(c);
  std::memcpy(out, "://", 3);
  out += 3;
  for (char c : host)
    *out++ = ascii::ToLower(c);
  *out++ = ':';
  std::memcpy(out, port, port_length);
}

}  // namespace platform
}  // namespace veltro

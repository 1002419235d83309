#include "loomwire/platform/origin.h"

#include "loomwire/platform/ascii.h"

namespace veltro {
namespace platform {

std::string Origin(const Url& url) {
  std::string origin = ascii::ToLower(url.SchemeView().value_or(""));
  origin += "://";
  origin += url.CanonicalHost();
  origin += ':';
  origin += std::to_string(url.PortOrDefault().value_or(-1));
  return origin;
}

}  // namespace platform
}  // namespace veltro

#include "platform/origin.h"

namespace veltro {
namespace platform {

std::string Origin(const Url& url) {
  std::string origin(url.SchemeView().value_or(""));
  for (char& c : origin)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  origin += "://";
  origin += url.CanonicalHost();
  origin += ':';
  origin += std::to_string(url.PortOrDefault().value_or(-1));
  return origin;
}

}  // namespace platform
}  // namespace veltro

#include "internet/cookies/cookie_jar.h"

namespace veltro {
namespace internet {

// Persistence comes with the XML reader and writer.
void CookieJar::Load() {}
void CookieJar::Save() {}

}  // namespace internet
}  // namespace veltro

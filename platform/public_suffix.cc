#include "loomwire/platform/public_suffix.h"

#include <libpsl.h>

#include <string>

#include "loomwire/platform/ascii.h"

namespace veltro {
namespace platform {
namespace {

const psl_ctx_t* PublicSuffixList() {
  // psl_latest picks the newer of the system's list file and the built-in
  // copy; the built-in one alone when the file cannot be read.
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return psl;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  const psl_ctx_t* psl = PublicSuffixList();
  if (!psl || domain.empty())
    return true;
  // libpsl matches lower-case, NUL-terminated names.
  const std::string lower = ascii::ToLower(domain);
  return psl_is_public_suffix(psl, lower.c_str()) != 0;
}

}  // namespace platform
}  // namespace veltro

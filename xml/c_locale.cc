#include "loomwire/xml/c_locale.h"

namespace veltro {
namespace {

// Made once and kept for the process's life; null when it cannot be made,
// and then the thread's own locale stays in force.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale;
}

}  // namespace

ScopedCLocale::ScopedCLocale() {
  const locale_t c_locale = CLocale();
  previous_ = c_locale ? uselocale(c_locale) : nullptr;
}

ScopedCLocale::~ScopedCLocale() {
  if (previous_)
    uselocale(previous_);
}

}  // namespace veltro

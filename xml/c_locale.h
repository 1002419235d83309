// Numbers in XML are written and read in the "C" locale (a full stop as
// decimal separator) whatever locale the process or the thread has.
#ifndef LOOMWIRE_XML_C_LOCALE_H_
#define LOOMWIRE_XML_C_LOCALE_H_

#include <locale.h>

namespace veltro {

// Puts the calling thread in the "C" locale while it lives and gives the
// thread its previous locale back afterwards. Per thread: the process
// locale and other threads are left alone.
class ScopedCLocale {
 public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace veltro

#endif  // LOOMWIRE_XML_C_LOCALE_H_

/*
 * Serves pieces of a body held in memory; a read past the end succeeds with nothing copied.
 */
#include "loomwire/platform/cache_store.h"

#include <algorithm>
#include <cstring>

namespace veltro {
namespace platform {

bool BytesBody::Read(uint64_t offset,
                     unsigned char* out,
                     std::size_t length,
                     std::size_t* copied) {
  *copied = 0;
  // Checked first, so the subtraction below cannot wrap.
  if (offset >= bytes_->size())
    return true;
  *copied = std::min<std::size_t>(length, bytes_->size() - offset);
  std::memcpy(out, bytes_->data() + offset, *copied);
  return true;
}

}  // namespace platform
}  // namespace veltro

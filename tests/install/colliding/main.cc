// An application with its own platform/ and internet/ headers, included
// before and after the library's: both sets must be the ones meant.
#include "internet/http/internet_data.h"
#include "platform/utilities.h"

#include <loomwire/loomwire.h>

int main() {
  app::InternetData mine;
  veltro::internet::InternetData record;
  veltro::utils::veltro_ustring text("ok");
  return app::Utilities() + mine.value == 42 && record.data_ == nullptr &&
                 text.utf8() == "ok"
             ? 0
             : 1;
}

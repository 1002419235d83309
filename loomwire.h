// Everything Loomwire offers, in one include.
#ifndef LOOMWIRE_LOOMWIRE_H_
#define LOOMWIRE_LOOMWIRE_H_

#include "platform/utilities.h"
#include "version/version.h"

#endif  // LOOMWIRE_LOOMWIRE_H_

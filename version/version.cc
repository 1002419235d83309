#include "loomwire/version/version.h"

extern "C" {
LOOMWIRE_EXPORT const unsigned char LoomwireVersionString[] =
    "@(#)PROGRAM:Loomwire  PROJECT:loomwire-14.1.1283\n";
LOOMWIRE_EXPORT const double LoomwireVersionNumber = 14.1;
}

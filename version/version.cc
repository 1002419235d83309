#include "loomwire/version/version.h"

// Exported by the declarations in the header; the attribute belongs there,
// on the first declaration, not here.
extern "C" {
const unsigned char LoomwireVersionString[] =
    "@(#)PROGRAM:Loomwire  PROJECT:loomwire-14.1.1283\n";
const double LoomwireVersionNumber = 14.1;
}

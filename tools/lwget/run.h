// The run of all URLs of a command line: one after the other, or up to N
// at once on this thread's run loop, with the results written in the
// order of the URLs either way.
#ifndef LOOMWIRE_TOOLS_LWGET_RUN_H_
#define LOOMWIRE_TOOLS_LWGET_RUN_H_

#include <string>
#include <vector>

#include "tools/lwget/transfer.h"

namespace lwget {

// Runs every URL and writes the results; returns the exit status. The URLs
// have been checked already; `remote_names` holds the -O file name of each
// URL (empty without -O).
int RunTransfers(const RunContext& context,
                 const std::vector<std::string>& remote_names);

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_RUN_H_

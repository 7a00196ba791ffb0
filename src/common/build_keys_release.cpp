// Public keys of the shipped program. Their secret halves are kept off the
// repository by whoever signs releases and filter-list sets.

#include "common/build_config.h"

namespace vb::build {

// minisign public key texts: the untrusted-comment line and the key line.
const std::string_view kUpdatePublicKey = "untrusted comment: minisign public key C669B85D90A6B4E3\nRWTjtKaQXbhpxugvy4FdBZ6ZZrN3rG4UyUAIb4rtmjrbyD7j++E5j3Bx\n";
const std::string_view kBlocklistPublicKey = "untrusted comment: minisign public key B4FCE47CE6D9D2AA\nRWSq0tnmfOT8tJDRjS2ODTcgZe9whu/V61RHwIaPygiZmMp9IQFzenl1\n";

}  // namespace vb::build

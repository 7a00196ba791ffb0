#pragma once
// Search pages left over from typing a path or a scheme into the address
// field before it knew them ("/home/me/a.pdf" searched on the web). They are
// dropped from restored sessions and from the loaded history.

#include <string_view>

namespace vb::browser {

// A search page of one of the address field's engines (or of the service at
// `service_origin`) whose "q" is a local path or a typed scheme input.
bool is_path_search_url(std::string_view address, std::string_view service_origin = VB_SERVICE_ORIGIN);

}  // namespace vb::browser

#pragma once
// The routes of the local document host, one file each, for the host's
// dispatcher. Each answers on `fd` or fails with a text that ends the
// connection unanswered.

#include <string>
#include <string_view>

#include "local_host/http_request.h"
#include "local_host/local_host.h"

namespace vb::local_host {

Status serve_doc_page(int fd);
Status proxy_to_engine(LocalHost& host, int fd, const Request& request);
Status serve_wopi(LocalHost& host, int fd, const Request& request, std::string_view rest);
Status handle_files_api(LocalHost& host, int fd, const Request& request, std::string_view rest,
                        const std::string& handle);

}  // namespace vb::local_host

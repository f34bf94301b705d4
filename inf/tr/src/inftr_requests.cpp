// The trace-control pipe's requests cut from what its reads return (see inftr_requests.h).
#include "inf/tr/src/inftr_requests.h"

void inftr::PipeRequests::feed(std::string_view bytes, bool filled,
                               const std::function<void(std::string_view)> &serve,
                               const std::function<void()> &refuse) {
    while (!bytes.empty()) {
        const size_t end = bytes.find_first_of(std::string_view("\0\n", 2));
        if (end == std::string_view::npos && filled) { // goes on in the next read
            if (!dropping_) pending_.append(bytes);
            if (!dropping_ && pending_.size() > limit_) {
                pending_.clear();
                dropping_ = true;
                refuse();
            }
            return;
        }
        const std::string_view piece = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (dropping_) { // the end of a refused request
            dropping_ = false;
            continue;
        }
        std::string request = std::move(pending_);
        pending_.clear();
        request.append(piece);
        if (request.size() > limit_)
            refuse();
        else if (request.find_first_not_of(" \t") != std::string::npos)
            serve(request);
    }
}

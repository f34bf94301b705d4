// The trace-control pipe's stream cut into requests: each ends at a zero or a newline, or with a read that
// did not fill the buffer (a writer's one request without an ending). A read that fills the buffer may leave
// its last request unfinished: it is continued by the next read, never taken as a request of its own. A
// request longer than the pipe's request size is refused whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace inftr {

class PipeRequests {
  public:
    explicit PipeRequests(size_t limit) : limit_(limit) {}
    // Takes one read's bytes; filled: the read filled its buffer. Calls serve for each whole request that is
    // not blank, and refuse for each that is longer than the limit.
    void feed(std::string_view bytes, bool filled, const std::function<void(std::string_view)> &serve,
              const std::function<void()> &refuse);

  private:
    size_t limit_;
    std::string pending_;   // the start of a request that the last read left unfinished
    bool dropping_ = false; // inside a refused request, up to its end
};

} // namespace inftr

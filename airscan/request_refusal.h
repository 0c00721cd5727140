// A request the server answers with an error status and a short reason: 400 for a request that
// is malformed, 409 for one that is well-formed but asks for what the scanner cannot do.
#pragma once

#include <stdexcept>
#include <string>

namespace s120airscan {

inline constexpr int kHttpBadRequest = 400;
inline constexpr int kHttpConflict = 409;

class RequestRefusal : public std::runtime_error {
  public:
    RequestRefusal(int status, const std::string& reason)
        : std::runtime_error(reason), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

}  // namespace s120airscan

// A value, or a combination of values, that a scan or its output cannot have. The client
// throws it where a face's request cannot be carried out as asked; s120-scan reports it as a
// usage error (exit status 2).
#pragma once

#include <stdexcept>

namespace s120client {

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace s120client

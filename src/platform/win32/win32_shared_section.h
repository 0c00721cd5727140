// The shared data and the device lock for Windows processes: the data lives in the module's
// shared section, the lock is a named mutex.
#pragma once

#include "platform/shared_section.h"

namespace s120::win32 {

class Win32SharedSectionService final : public SharedSectionService {
  public:
    // `data` is the instance that all processes see (normally ModuleSharedData()).
    explicit Win32SharedSectionService(SharedData& data) : data_(data) {}

    // Counts the process in; the process that counts first creates the lock, every other
    // one opens it. Null (and the count given back) when no handle could be had.
    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;

  private:
    SharedData& data_;
};

}  // namespace s120::win32

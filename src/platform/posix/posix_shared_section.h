// The shared data and the device lock in a named shared-memory object.
//
// The object holds the shared data and a process-shared, robust, recursive mutex. Every
// attached process holds a shared record lock on the object; a process that can take that
// lock exclusively while attaching is alone, so whatever is in the object was left by
// processes that have ended: it starts the block afresh. Attaching is serialised by a second
// record lock, so two processes attaching at once cannot both reset, or miss a reset.
#pragma once

#include <memory>
#include <string>

#include "platform/shared_section.h"

namespace s120::posix {

// The name of the shared-memory object that holds the section called `lockName`: "/s120."
// followed by the lock name with every character other than a letter, a digit or '-' written
// as '_' and two hex digits (so distinct lock names never share an object); very long names
// are replaced by a hash.
std::string SharedObjectName(const std::string& lockName);

class PosixSharedSectionService final : public SharedSectionService {
  public:
    // Null when the object cannot be created, opened, locked or mapped, or holds a block of
    // another layout while other processes use it.
    std::unique_ptr<SharedSection> Attach(const std::string& lockName) override;
};

// Removes the shared-memory object of `lockName`, for tests that used a private name. Processes
// still attached keep their mapping. True when an object was removed.
bool RemoveSharedSection(const std::string& lockName);

}  // namespace s120::posix

// The data that every process with the module loaded sees: one instance in a section of
// the image that the loader maps shared, readable and writable.
#pragma once

#include "platform/shared_section.h"

namespace s120::win32 {

// The module's shared instance. In a test program it is that program's own section, shared
// by the running copies of the program.
SharedData& ModuleSharedData();

}  // namespace s120::win32

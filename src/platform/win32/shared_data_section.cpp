#include "platform/win32/shared_data_section.h"

namespace s120::win32 {

namespace {

// Constant-initialised so that it lands in the section's initialised data; the linker marks
// the section shared (see the module's link options).
__attribute__((section(".shared"), shared)) SharedData gSharedData = {
    {0},
    {'G', 'l', 'o', 'b', 'a', 'l', '\\', 'Q', 'X', '7', '3', '4', '_', 'U', 0, 0},
    {0},
    {0},
};

}  // namespace

SharedData& ModuleSharedData() {
    return gSharedData;
}

}  // namespace s120::win32

// The process's driver instance, built when the module is loaded and destroyed when it is
// unloaded. Null when the module could not attach.
#pragma once

#include "driver/driver.h"

namespace s120 {

Driver* ProcessDriver();

}  // namespace s120

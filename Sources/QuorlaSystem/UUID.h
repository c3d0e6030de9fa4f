// Fresh random names.
#pragma once

#include <string>

namespace QuorlaSystem {

// A fresh random (version 4) UUID in canonical upper-case text form,
// 8-4-4-4-12: always 36 bytes.
std::string makeUUID();

} // namespace QuorlaSystem

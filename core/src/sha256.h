// SHA-256 of a byte string, as lower-case hex. Used to keep remembered passwords out of the
// peer store in the clear.
#pragma once

#include <string>

namespace cvcore {

std::string sha256Hex(const std::string &data);

}  // namespace cvcore

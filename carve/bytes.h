#pragma once
// The carvers' explicit-endian loads, from the on-disk layer. Each format checks its
// buffer's length before it loads, so these take the pointer it has bounded.

#include "ondisk/bytes.h"

namespace carve {

using ondisk::unchecked::be16;
using ondisk::unchecked::be24;
using ondisk::unchecked::be32;
using ondisk::unchecked::be64;
using ondisk::unchecked::le16;
using ondisk::unchecked::le32;
using ondisk::unchecked::le64;

}  // namespace carve

// The target of a symbolic link on the host, as the link records it (not resolved).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// False with the host error (LastHostError) when the link cannot be read. A target of `limit`
// bytes or more is not cut: it is reported with `tooLong` set and an empty target.
bool ReadHostLinkTarget(const std::string& path, uint64_t limit, std::string& target, bool& tooLong);

} // namespace platform

#pragma once

// SHA-256, for the page's Content-Security-Policy, which names the one script it allows by the
// hash of its text.

#include <string>
#include <string_view>

// The SHA-256 digest of the bytes in base64 (44 characters, '=' padded), as a policy's
// 'sha256-...' source wants it.
std::string sha256_base64(std::string_view bytes);

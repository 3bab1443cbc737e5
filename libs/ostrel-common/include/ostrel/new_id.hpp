#pragma once
#include <string>

namespace ostrel {

// A random version-4 UUID as 36 lower-case hexadecimal characters in groups 8-4-4-4-12, made from
// 16 bytes of the operating system's random source. Every session, credential and transfer id.
std::string new_id();

}  // namespace ostrel

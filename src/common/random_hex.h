#pragma once
// Random tokens as lower-case hexadecimal text.

#include <cstddef>
#include <string>

namespace vb {

// 2n lower-case hexadecimal characters from n bytes of the system's random
// source. A document handle is the only credential between a page and the
// local document host, so a source that fails ends the process: a token
// made from anything guessable, such as the clock, would be worse.
std::string random_hex(std::size_t n);

}  // namespace vb

// How deeply a JSON document from outside (a frame, an RPC answer, a
// descriptor, update information, the custom configuration) may nest its
// arrays and objects. The JSON library parses any depth without trouble but
// copies, compares and writes documents recursively: a frame of 100 000
// nested arrays overflows the stack on its first re-serialisation. So every
// such document is measured before it is parsed, and a deeper one is
// refused like any other malformed input.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace nubrix {

// Far deeper than any document the service sends, far shallower than what
// a thread's stack survives in the library's recursion.
inline constexpr size_t kDefaultJsonMaxDepth = 128;
// The range a configured limit is held to.
inline constexpr size_t kMinJsonMaxDepth = 8;
inline constexpr size_t kMaxJsonMaxDepth = 1024;

// The process's limit: kDefaultJsonMaxDepth until start-up sets the
// configured one (held to the range above). Safe to call from any thread.
size_t JsonMaxDepth();
void SetJsonMaxDepth(size_t depth);

// The deepest nesting of arrays and objects in `text`, counting brackets
// outside strings, and stopping early once past `stop_after`. Text that is
// not JSON gets a number too; the parser refuses it afterwards.
size_t JsonNestingDepth(std::string_view text, size_t stop_after);

// An error ("json: nesting deeper than <limit>") when `text` nests deeper
// than JsonMaxDepth().
Error CheckJsonDepth(std::string_view text);

}  // namespace nubrix

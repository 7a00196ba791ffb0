#pragma once
// The document state of the program: document records, tab windows, recent
// documents and their menus, the last focused window and the quit flag.
// Lives for the whole process, created empty at start-up.

namespace vb {

struct Docs {};

}  // namespace vb

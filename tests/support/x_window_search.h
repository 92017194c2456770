#pragma once
// Finding another program's window by its title. Xlib's types: for the X helpers' own sources,
// never a test's (GoogleTest's names clash with Xlib's macros).
#include <X11/Xlib.h>

#include <string>

namespace kv::test {

enum class SearchDepth {
    Children,     // w's children only: the top-level windows when w is the root
    Descendants,  // anywhere below w: a managed window sits in its window manager's frame
};

// The viewable window with this title below w; 0 when there is none.
Window viewableWindowNamed(Display* d, Window w, const std::string& title, SearchDepth depth);

}  // namespace kv::test

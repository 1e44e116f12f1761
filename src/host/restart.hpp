#pragma once
// Starting the program afresh in place of the running process.

namespace wrenly::host {

// Replaces the process with a new start of the same program and arguments (the AppImage when
// the program runs from one). Returns only by ending the process when the exec fails.
[[noreturn]] void exec_self();

}  // namespace wrenly::host

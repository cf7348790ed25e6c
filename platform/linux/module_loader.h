// Finding and opening the Linux program's modules: the libraries it loads only when it needs what
// they hold (the settings dialog on its toolkit, the Wayland client on its libraries).
#pragma once

#include <string>

namespace tavolune::linux_program {

// The module file `name` beside the program (a build tree), else `installed`; opened with every
// symbol bound now and kept to itself. Null, with `problem` the loader's message (or that
// `installed` is missing), when neither opens. The module stays loaded for the program's life.
void* open_module(const std::string& name, const std::string& installed, std::string& problem);

}  // namespace tavolune::linux_program

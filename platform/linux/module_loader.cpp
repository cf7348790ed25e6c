/*
 * Tries a library beside the running program first, then at its installed path, and returns the
 * first handle the loader gives. A file that exists but fails to load does not end the search.
 */
#include "platform/linux/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace tavolune::linux_program {
namespace {

// The folder of the running program, from the kernel's link to it; empty when unknown.
std::string program_folder() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) return {};
    // readlink writes no terminating null, so the returned length bounds the string.
    const std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

void* open_module(const std::string& name, const std::string& installed, std::string& problem) {
    std::vector<std::string> places;
    if (const std::string folder = program_folder(); !folder.empty()) {
        places.push_back(folder + "/" + name);
    }
    places.push_back(installed);
    std::string failure;
    for (const std::string& place : places) {
        // An absent file is passed over silently, so `problem` carries the loader's error for a
        // file that was there, the later one if both failed.
        if (access(place.c_str(), F_OK) != 0) continue;
        if (void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        const char* error = dlerror();
        failure = error ? error : place;
    }
    problem = failure.empty() ? installed + " is missing" : failure;
    return nullptr;
}

}  // namespace tavolune::linux_program

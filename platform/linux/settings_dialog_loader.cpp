#include "platform/linux/settings_dialog_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace tavolune::linux_program {
namespace {

// The folder of the running program, from the kernel's link to it; empty when unknown.
std::string program_folder() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

SettingsDialogModule* load_settings_dialog(Core& core, int argc, char** argv,
                                           std::string& problem) {
    std::vector<std::string> places;
    if (const std::string folder = program_folder(); !folder.empty()) {
        places.push_back(folder + "/" TAVOLUNE_DIALOG_MODULE_NAME);
    }
    places.push_back(TAVOLUNE_DIALOG_MODULE_INSTALLED);
    void* module = nullptr;
    std::string failure;
    for (const std::string& place : places) {
        if (access(place.c_str(), F_OK) != 0) continue;
        module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) break;
        const char* error = dlerror();
        failure = error ? error : place;
    }
    if (!module) {
        problem = "cannot open the settings dialog: " +
                  (failure.empty() ? std::string(TAVOLUNE_DIALOG_MODULE_INSTALLED) + " is missing"
                                   : failure);
        return nullptr;
    }
    const auto make = reinterpret_cast<MakeDialog>(dlsym(module, k_make_dialog_symbol));
    if (!make) {
        problem = std::string("cannot open the settings dialog: the module has no ") +
                  k_make_dialog_symbol;
        return nullptr;
    }
    SettingsDialogModule* dialog = make(core, argc, argv, &problem);
    if (!dialog && problem.empty()) problem = "cannot open the settings dialog";
    return dialog;
}

}  // namespace tavolune::linux_program

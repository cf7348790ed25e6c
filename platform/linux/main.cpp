// tavolune: the screen saver on a Linux desktop, X11 or Wayland, no toolkit. "/S" runs the saver,
// "/C" opens its settings dialog (a module built on Qt, loaded only then).
#include "core/program.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
    tavolune::linux_program::LinuxPlatform platform(argc, argv);
    tavolune::Program program(platform);
    return platform.run(program);
}

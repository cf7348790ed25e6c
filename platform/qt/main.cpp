// tavolune: the screen saver on a Linux desktop. "/S" runs the saver, "/C" opens its dialog.
#include "core/program.h"
#include "platform/qt/qt_platform.h"

int main(int argc, char** argv) {
    tavolune::qt::QtPlatform platform(argc, argv);
    tavolune::Program program(platform);
    return platform.run(program);
}

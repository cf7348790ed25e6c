// generate_backdrop OUT.bmp       writes the backdrop picture
// generate_backdrop --check FILE  exits 1 with a one-line reason unless FILE is exactly that
// picture
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "backdrop.h"

namespace {

int usage() {
    std::cerr << "usage: generate_backdrop OUT.bmp\n       generate_backdrop --check FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--check") {
        std::ifstream in(args[1], std::ios::binary);
        if (!in) {
            std::cerr << args[1] << ": cannot be read\n";
            return 1;
        }
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        // the format and the text area first: they give the more telling reason, and need no
        // painting
        auto problem = backdrop::check_backdrop_layout(file);
        if (!problem) problem = backdrop::compare_backdrop(file, backdrop::make_backdrop_file());
        if (problem) {
            std::cerr << args[1] << ": " << *problem << '\n';
            return 1;
        }
        std::cout << args[1] << ": matches the generator\n";
        return 0;
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return usage();

    const std::vector<std::uint8_t> bytes = backdrop::make_backdrop_file();
    std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << args[0] << ": cannot be written\n";
        return 1;
    }
    return 0;
}

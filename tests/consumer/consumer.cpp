// Uses each part of the installed interface once and prints what it got.

#include <wpxconv/wpxconv.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

int main() {
    std::cout << wpxconv::version() << '\n';
    std::cout << wpxconv::decode(wpxconv::encode("G1 X10.5 ; move\n"));

    const std::vector<std::uint8_t> preview = {0x89, 'P', 'N', 'G'};
    const std::vector<std::uint8_t> container =
        wpxconv::pack("G28\n", "1;2;PLA;b;c;3;d;e;4;5;f;g;1.5;6;h;i;2.5;7", {preview, preview, preview, preview}, true);
    const wpxconv::Container unpacked = wpxconv::unpack(container);
    std::cout << unpacked.compressed() << ' ' << std::get<std::string>(unpacked.metadata()[2]) << ' '
              << unpacked.previews()[3].size() << ' ' << unpacked.gcode();

    try {
        wpxconv::encode("M84 X Y E\n");
    } catch (const wpxconv::Error& error) {
        std::cout << error.what() << '\n';
    }
    return 0;
}

// Stand-in for "file -b PATH..." used by the benchmark: answers for the files the benchmark
// makes as tests/stubs/file does (ELF described as a Mach-O executable, the rest as text)
// and notes the call in FILE_STUB_LOG, but starts no further process, so a spawn costs
// what starting the real utility would cost at least.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("FILE_STUB_LOG")) {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << '\0';
        }
        out << '\0';
    }
    if (argc < 3 || std::strcmp(argv[1], "-b") != 0) {
        std::fputs("usage: file -b PATH...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        char magic[4] = {};
        std::ifstream in(argv[i], std::ios::binary);
        in.read(magic, sizeof magic);
        if (in.gcount() == 4 && std::memcmp(magic,
                                            "\x7f"
                                            "ELF",
                                            4) == 0) {
            std::puts("Mach-O 64-bit executable x86_64");
        } else {
            std::puts("ASCII text");
        }
    }
    return 0;
}

// Runs a fuzz target once on each kept input: the files named, and every
// file in the folders named, in name order.  Built with the ordinary
// compiler, so the kept inputs replay without the fuzzing tools.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path().string());
        } else {
            files.push_back(p.string());
        }
    }
    std::sort(files.begin(), files.end());
    // The targets may point the standard streams elsewhere.
    FILE *report = fdopen(dup(1), "w");
    if (files.empty()) {
        fprintf(stderr, "no inputs\n");
        return 1;
    }
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // An input of no bytes still needs a valid address.
        LLVMFuzzerTestOneInput(data.empty() ? reinterpret_cast<const uint8_t *>("") : data.data(),
                               data.size());
    }
    fprintf(report ? report : stdout, "%zu inputs\n", files.size());
    return 0;
}

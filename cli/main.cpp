// tamblet-cli: the analysis pipeline without a window (Commands.h).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/HugePageHeap.h"
#include "base/HugePages.h"
#include "cli/Commands.h"

namespace {

// Ends the process once its output is out. The engines are gone by now (RunCli's scope);
// what the exit handlers would still do is give memory back and stop oneDNN's and OpenCV's
// thread pools, about a tenth of a one-photo call's time. Sanitizer builds exit normally,
// so that their leak check runs.
[[noreturn]] void Finish(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (!base::kSanitizedBuild) std::_Exit(code);
    std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    base::UseHugePageHeap();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        Finish(RunCli(args, std::cin, std::cout, std::cerr));
    } catch (const std::exception& e) {
        std::cerr << "tamblet-cli: " << e.what() << '\n';
        Finish(1);
    }
}

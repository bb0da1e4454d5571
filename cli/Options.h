#pragma once
// The command line of tamblet-cli: which command, its options and its operands. Options may
// stand anywhere among the operands until "--"; a lone "-" is an operand (file names from
// standard input). Anything the command does not take, a missing option value, a bad -j or the
// wrong number of operands throws TUsageError with one line that names the problem and the
// command's usage. --help and --version are never errors: the caller prints the texts below.
#include <stdexcept>
#include <string>
#include <vector>

enum class TCommand { None, Analyze, Compare, Pairs, Identify };

struct TCliOptions {
    TCommand Command = TCommand::None;
    bool Help = false;     // of Command, or of the program when there is none
    bool Version = false;
    bool Features = false;
    bool Recursive = false;
    bool Quiet = false;
    int Jobs = 0;  // 0: one per core
    std::string Gallery;
    std::vector<std::string> Operands;
};

class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TCliOptions ParseCli(const std::vector<std::string>& AArgs);

// The full --help text of a command (TCommand::None: the program's), ending in a newline.
std::string HelpText(TCommand ACommand);
// The one-line synopsis of a command; of every command, one per line, for None.
std::string UsageText(TCommand ACommand);

#pragma once
// tamblet-cli: parses the arguments (without the program name) and runs the command on
// engine sets of the real libraries. --help goes to AOut with status 0, --version likewise;
// a usage error is one line on AErr with status 2. Otherwise the command's status: 0 when
// every picture was read and analysed, 1 when any was not (its line carries the error, a line
// on AErr names it, and the run goes on). What each command writes: Options.cpp's help texts.
#include <iosfwd>
#include <string>
#include <vector>

int RunCli(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut, std::ostream& AErr);

#pragma once
// The pictures a command works on, from its PATH operands, in this order:
// - a folder gives its picture files (the extensions PictureReaderFor reads), with
//   ARecursive those of its subfolders too, sorted byte-wise by path so that a run over the
//   same tree always has the same order; hidden entries (".name") are skipped and folder
//   links are not followed;
// - "-" gives the lines of AStdin (empty lines skipped, a trailing CR dropped), each expanded
//   as an operand is (a line "-" is a file name);
// - anything else is taken as given, so that a missing file is reported when it is analysed.
// An unreadable folder throws std::filesystem::filesystem_error.
#include <iosfwd>
#include <string>
#include <vector>

std::vector<std::string> ExpandInputs(const std::vector<std::string>& AOperands, bool ARecursive, std::istream& AStdin);

// The picture files of one folder by the walk above.
std::vector<std::string> PicturesInFolder(const std::string& AFolder, bool ARecursive);

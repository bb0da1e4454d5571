#pragma once
// Reading a picture file from disk, shared by the BMP and JPEG readers.
// - PictureFileExists: true for a regular file, also through symbolic links; false for a
//   directory, a device, a pipe, a dangling link or a path that cannot be examined.
// - ReadWholeFile: the file's bytes; throws EFOpenError when it cannot be opened or read.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tk {

class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string& AText) : std::runtime_error(AText) {}
};

bool PictureFileExists(const std::filesystem::path& AFileName);
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& AFileName);

}  // namespace tk

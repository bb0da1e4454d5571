#include "toolkit/PictureFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tk {

bool PictureFileExists(const std::filesystem::path& AFileName) {
    std::error_code ec;
    return std::filesystem::is_regular_file(AFileName, ec);
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& AFileName) {
    auto fail = [&](int AErrno) {
        return EFOpenError("Cannot open file \"" + AFileName.string() + "\". " + std::strerror(AErrno));
    };
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) throw fail(errno);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw fail(errno ? errno : EIO);
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) throw fail(errno ? errno : EIO);
    return data;
}

}  // namespace tk

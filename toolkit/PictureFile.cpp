/*
 * Loads a regular file completely into memory through a POSIX descriptor, and tests whether a path
 * names such a file. Failed system calls and unsuitable file types are reported as EFOpenError
 * with the path and the system's error text.
 */
#include "toolkit/PictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tk {

bool PictureFileExists(const std::filesystem::path& AFileName) {
    std::error_code ec;
    // The error_code overload returns false on failure, where the other one would throw.
    return std::filesystem::is_regular_file(AFileName, ec);
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& AFileName) {
    auto fail = [&](int AErrno) {
        return EFOpenError("Cannot open file \"" + AFileName.string() + "\". " + std::strerror(AErrno));
    };
    // Non-blocking open, so that a pipe or device given as a picture cannot stall the program.
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail(errno);
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw fail(errno);
    if (S_ISDIR(st.st_mode)) throw fail(EISDIR);
    if (!S_ISREG(st.st_mode)) throw fail(EINVAL);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One read() may deliver less than asked or be interrupted by a signal, so it repeats until
    // the size taken from fstat() is reached. Bytes appended after that are not read.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail(errno);
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

}  // namespace tk

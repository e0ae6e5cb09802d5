#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo_tools {

namespace {

// The mode a new file gets from open(..., 0666) under the current umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The temporary file's name pattern, in the target's directory: the target's
// name (cut so that the whole stays within a name's 255 bytes) and six random
// characters.
std::string temporary_pattern(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + base.substr(0, 200) + ".tmp-XXXXXX";
}

}  // namespace

output_file::output_file(const std::string &path) : path_(path) {
    if (path == "-") {
        to_stdout_ = true;
        return;
    }
    if (path.empty()) throw output_error("an output path is empty");
    try {
        open_target();
    } catch (...) {
        discard();
        throw;
    }
}

void output_file::open_target() {
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) fail("cannot write", errno);
        open_temporary();
    } else if (S_ISREG(st.st_mode)) {
        open_temporary();
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        open_in_place();
    } else if (S_ISLNK(st.st_mode)) {
        throw output_error(path_ + ": is a symbolic link; not written (give the path it points to)");
    } else {
        throw output_error(path_ + ": is neither a regular file, a character device nor a FIFO; not written");
    }
}

output_file::~output_file() { discard(); }

void output_file::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

void output_file::fail(const char *what, int error) {
    throw output_error(path_ + ": " + what + ": " + std::strerror(error));
}

// The error is reported by the exception, so the stream's flag is cleared
// for finish_stdout not to report it a second time.
void output_file::stdout_failed() {
    const int error = errno;
    std::clearerr(stdout);
    throw output_error(std::string("standard output: ") + std::strerror(error));
}

// A device or FIFO: opened without following a link that replaced it since,
// and checked to be still what it was.
void output_file::open_in_place() {
    fd_ = open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open", errno);
    struct stat st {};
    if (fstat(fd_, &st) != 0) fail("cannot open", errno);
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw output_error(path_ + ": changed while it was opened; not written");
}

// The file takes the mode a new file gets under the umask, a replaced one too.
void output_file::open_temporary() {
    std::string name = temporary_pattern(path_);
    fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (fd_ < 0) fail("cannot create a temporary file beside it", errno);
    temp_ = name;
    if (fchmod(fd_, new_file_mode()) != 0) fail("cannot write", errno);
}

void output_file::write(const void *data, size_t size) {
    if (to_stdout_) {
        if (std::fwrite(data, 1, size, stdout) != size) stdout_failed();
        return;
    }
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write", n < 0 ? errno : EIO);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void output_file::commit() {
    if (to_stdout_) {
        if (std::fflush(stdout) != 0) stdout_failed();
        return;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail("cannot write", errno);
    if (temp_.empty()) return;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail("cannot replace", errno);
    temp_.clear();
}

void write_output(const std::string &path, const std::string &text) {
    output_file out(path.empty() ? "-" : path);
    out.write(text);
    out.commit();
}

void check_private_directory(const std::string &dir) {
    std::string name = dir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();  // "link/" would resolve the link
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) throw output_error(dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) throw output_error(dir + ": is not a directory (a link to one is not taken)");
    if (st.st_uid != geteuid() || (st.st_mode & 022) != 0)
        throw output_error(dir + ": others may write into it; give a directory only its owner, the caller, can write");
}

// A failed write leaves stdio's error flag set but not always a reason in
// errno; an empty write to the same descriptor asks the device again.
int finish_stdout(const char *tool, int status) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
    if (reason == 0 && ::write(STDOUT_FILENO, "", 0) < 0) reason = errno;
    std::fprintf(stderr, "%s: standard output: %s\n", tool, reason != 0 ? std::strerror(reason) : "a write failed");
    return exit_output_failed;
}

}  // namespace halvo_tools

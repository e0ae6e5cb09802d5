// The files the desktop tools write, and their standard output. The tools
// run as root on shared machines, so no write may follow a link someone else
// planted or replace a node of the system.
//
// A target that is absent or a regular file is written to a temporary file
// created exclusively (O_EXCL, unpredictable name) in the target's directory
// and renamed over the target once every byte and the close succeeded: the
// target is then complete or untouched. A character device or a FIFO is
// written in place; "-" is standard output. A symbolic link at the target,
// a directory or any other kind of file is refused. Every failure throws
// output_error with a message naming the path and the system's reason.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace halvo_tools {

struct output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The exit status of a tool whose output could not be written.
constexpr int exit_output_failed = 3;

class output_file {
public:
    explicit output_file(const std::string &path);
    ~output_file();  // removes the temporary file of an output never committed
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    void write(const void *data, size_t size);
    void write(const std::string &text) { write(text.data(), text.size()); }
    // Closes (or flushes standard output) and puts the file in place.
    void commit();

private:
    void open_target();
    void open_in_place();
    void discard();
    void open_temporary();
    [[noreturn]] void fail(const char *what, int error);
    [[noreturn]] static void stdout_failed();

    std::string path_;
    std::string temp_;  // empty unless written through a temporary file
    int fd_ = -1;
    bool to_stdout_ = false;
};

// All of `text` to `path`, or to standard output when `path` is empty or "-".
void write_output(const std::string &path, const std::string &text);

// Throws output_error unless `dir` is a directory (not a link to one) owned
// by the caller that no one else may add a file to: for writers that open
// names in it directly, such as the library's debug dumps, where a link
// planted by someone else would be followed.
void check_private_directory(const std::string &dir);

// The end of a tool's main: flushes std::cout and stdout and returns
// `status`, or prints "TOOL: standard output: REASON" to stderr and returns
// exit_output_failed when any write to standard output failed.
int finish_stdout(const char *tool, int status);

}  // namespace halvo_tools

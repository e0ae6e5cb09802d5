// Helpers of the replay tests: temporary directories, files, frames and
// running the built tools as a separate process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace replay_test {

// The built tools and the sample tuning, for the tests given their paths;
// a test opts in with `using namespace replay_test::built;`.
namespace built {
#ifdef REPLAY_TOOL
inline const std::string tool = REPLAY_TOOL;
#endif
#ifdef SYNTH_TOOL
inline const std::string synth = SYNTH_TOOL;
#endif
#ifdef SAMPLE_TUNING
inline const std::string tuning = SAMPLE_TUNING;
#endif
}  // namespace built

// A temporary directory, removed with everything in it.
class scratch_dir {
public:
    scratch_dir() {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable local
        // array. When it fails the path becomes empty, and remove_tree does nothing for an empty
        // path.
        char name[] = "/tmp/halvo_replay_XXXXXX";
        const char *made = mkdtemp(name);
        path_ = made ? made : "";
    }
    ~scratch_dir() { remove_tree(path_); }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // Works depth first, since rmdir removes only an empty directory.
    static void remove_tree(const std::string &p) {
        if (p.empty()) return;
        if (DIR *d = opendir(p.c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                const std::string child = p + "/" + n;
                struct stat st {};
                // lstat does not follow symbolic links, so a link to a directory is deleted as a
                // link and the files it points to stay.
                if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(child);
                else std::remove(child.c_str());
            }
            closedir(d);
        }
        rmdir(p.c_str());
    }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &content) {
    // The stream is a temporary, so the file is flushed and closed before the function returns and
    // can be read at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Names come in readdir order, which is not sorted; a directory that cannot be opened gives an
// empty list.
inline std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// An NV21 frame with deterministic, seed-dependent contents.
inline std::vector<uint8_t> make_frame(int w, int h, uint32_t seed) {
    // Full-size luma plus half as many chroma bytes: 8x4 gives 32 + 16 = 48.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    uint32_t s = seed * 2654435761u + 1;
    for (auto &b : f) {
        s = s * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<uint8_t>(s >> 24);
    }
    return f;
}

struct tool_run {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out, err;
    long peak_rss_kb = 0;  // the process's peak resident set (ru_maxrss)
};

// Runs `program` with `args` (no shell), with standard output and error
// captured through files and extra environment entries NAME=VALUE; standard
// output goes to `stdout_path` instead when one is given (run.out is then
// empty); standard input comes from `stdin_path` (default /dev/null).
inline tool_run run_tool(const std::string &program, const std::vector<std::string> &args,
                         const std::vector<std::string> &env = {}, const std::string &stdout_path = "",
                         const std::string &stdin_path = "/dev/null") {
    scratch_dir io;
    const std::string out_path = stdout_path.empty() ? io / "out" : stdout_path, err_path = io / "err";
    tool_run r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open(stdin_path.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
#ifdef TOOL_EMULATOR
        // A cross-built tool runs under the emulator that runs the tests.
        static char emulator[] = TOOL_EMULATOR;
        argv.push_back(emulator);
#endif
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &st, 0, &usage) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    r.peak_rss_kb = usage.ru_maxrss;
    if (stdout_path.empty()) r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The message of what `f` throws, or "" when it throws nothing.
template <typename F>
std::string thrown_message(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

// Splits at each comma without regard to quotes, so it suits only rows with no quoted cell; "1,,2"
// gives three cells and an empty line gives one empty cell.
inline std::vector<std::string> split_csv(const std::string &line) {
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
        if (c == ',') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(cell);
    return cells;
}

}  // namespace replay_test

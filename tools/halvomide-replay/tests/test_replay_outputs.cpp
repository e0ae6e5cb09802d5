// Every file the tools write and their standard output: links planted beside
// or at a target are not followed, device nodes and FIFOs are written in
// place, a full device or a refused target is exit 3 naming the path; a
// file name that is not UTF-8 is written to JSON escaped.
#include "formats.h"
#include "replay_test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <sys/sysmacros.h>
#include <thread>

using namespace replay_test;

namespace {

const std::string replay = REPLAY_TOOL;
const std::string synth = SYNTH_TOOL;
const std::string tune = TUNE_TOOL;
const std::string tuning = SAMPLE_TUNING;

// One file a tool writes: the command, in a scratch directory `dir` holding
// the raw stream "s.nv21", that writes it at `dir`/target.
struct writer {
    const char *name;
    std::string target;  // relative to the scratch directory
    std::function<tool_run(const std::string &dir, const std::string &path)> run;
};

std::vector<std::string> raw_replay(const std::string &dir) {
    return {dir + "/s.nv21", "--raw", "--size", "16x8", "-t", tuning};
}

tool_run replay_with(const std::string &dir, const std::vector<std::string> &extra) {
    std::vector<std::string> args = raw_replay(dir);
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(replay, args);
}

const std::vector<writer> &writers() {
    static const std::vector<writer> table = {
        {"replay -o", "out.txt", [](const std::string &dir, const std::string &p) { return replay_with(dir, {"-o", p}); }},
        {"replay --report", "r.html",
         [](const std::string &dir, const std::string &p) { return replay_with(dir, {"--report", p}); }},
        {"tune template -o", "t.xml",
         [](const std::string &, const std::string &p) { return run_tool(tune, {"template", "-o", p}); }},
        {"tune docs -o", "keys.md",
         [](const std::string &, const std::string &p) { return run_tool(tune, {"docs", "-o", p}); }},
        {"synth manifest", "out/dark_bulb/manifest.jsonl",
         [](const std::string &dir, const std::string &) {
             return run_tool(synth, {"-o", dir + "/out", "--scene", "dark_bulb", "-n", "2", "-s", "16x8"});
         }},
        {"synth frames", "out/dark_bulb/frames.nv21",
         [](const std::string &dir, const std::string &) {
             return run_tool(synth, {"-o", dir + "/out", "--scene", "dark_bulb", "-n", "2", "-s", "16x8"});
         }},
    };
    return table;
}

// A scratch directory with the raw stream and the target's directory made.
struct setting {
    scratch_dir dir;
    std::string target, victim;
    explicit setting(const writer &w) : target(dir / w.target), victim(dir / "victim") {
        write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
        mkdir((dir / "out").c_str(), 0755);
        mkdir((dir / "out/dark_bulb").c_str(), 0755);
        write_file(victim, "precious");
    }
    tool_run run(const writer &w) const { return w.run(dir.path(), target); }
};

mode_t lstat_type(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

bool report_writer_missing(const writer &w, const tool_run &r) {
    return std::string(w.name) == "replay --report" && r.err.find("no report writer") != std::string::npos;
}

}  // namespace

// The fixed and patterned temporary names a writer might use, each a link to
// the victim: none is followed, each stays, and no temporary file is left.
TEST(OutputFiles, LinksAtTemporaryNamesAreNotFollowed) {
    for (const writer &w : writers()) {
        SCOPED_TRACE(w.name);
        const setting s(w);
        const std::vector<std::string> planted = {s.target + ".tmp", s.target + ".tmp-XXXXXX", s.target + "~",
                                                  s.target + ".new"};
        for (const std::string &p : planted) ASSERT_EQ(symlink(s.victim.c_str(), p.c_str()), 0);
        const std::string folder = s.target.substr(0, s.target.rfind('/'));
        const std::vector<std::string> before = list_dir(folder);
        const tool_run r = s.run(w);
        if (report_writer_missing(w, r)) continue;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(s.victim) == "precious") << "the victim was written";
        for (const std::string &p : planted) EXPECT_EQ(lstat_type(p), S_IFLNK) << p;
        EXPECT_EQ(lstat_type(s.target), S_IFREG);
        EXPECT_FALSE(read_file(s.target).empty());
        std::set<std::string> added;
        for (const std::string &n : list_dir(folder)) added.insert(n);
        for (const std::string &n : before) added.erase(n);
        added.erase(s.target.substr(s.target.rfind('/') + 1));
        added.erase("frames.nv21");
        added.erase("manifest.jsonl");
        added.erase("manifest.jsonl.labels.csv");
        EXPECT_EQ(added, std::set<std::string>{});
    }
}

// A link at the target (to a file, or dangling) and a directory there are
// refused with exit 3 naming the target, which stays as it was.
TEST(OutputFiles, LinkOrDirectoryAtTheTargetIsRefused) {
    struct kind {
        const char *name;
        mode_t type;
        std::function<void(const setting &)> make;
    };
    const std::vector<kind> kinds = {
        {"link to a file", S_IFLNK, [](const setting &s) { (void)symlink(s.victim.c_str(), s.target.c_str()); }},
        {"dangling link", S_IFLNK,
         [](const setting &s) { (void)symlink((s.dir / "absent").c_str(), s.target.c_str()); }},
        {"directory", S_IFDIR, [](const setting &s) { mkdir(s.target.c_str(), 0755); }},
    };
    for (const writer &w : writers()) {
        for (const kind &k : kinds) {
            SCOPED_TRACE(std::string(w.name) + ", " + k.name);
            const setting s(w);
            k.make(s);
            ASSERT_EQ(lstat_type(s.target), k.type);
            const tool_run r = s.run(w);
            if (report_writer_missing(w, r)) continue;
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find(s.target), std::string::npos) << r.err;
            EXPECT_EQ(lstat_type(s.target), k.type);
            EXPECT_TRUE(read_file(s.victim) == "precious") << "the victim was written";
            EXPECT_FALSE(exists(s.dir / "absent"));
        }
    }
}

// Copies of /dev/null and /dev/full made with mknod: written in place (the
// node stays), the full one is exit 3 naming the path and the reason.
TEST(OutputFiles, DeviceNodesAreWrittenInPlace) {
    struct device {
        const char *name;
        unsigned minor;
        int status;
    };
    const device devices[] = {{"null", 3, 0}, {"full", 7, 3}};
    for (const writer &w : writers()) {
        for (const device &d : devices) {
            SCOPED_TRACE(std::string(w.name) + ", a copy of /dev/" + d.name);
            const setting s(w);
            if (mknod(s.target.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0)
                GTEST_SKIP() << "mknod is not permitted here (" << std::strerror(errno) << "): run as root to test";
            const tool_run r = s.run(w);
            if (report_writer_missing(w, r)) continue;
            EXPECT_EQ(r.status, d.status) << r.err;
            struct stat st {};
            ASSERT_EQ(lstat(s.target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(st.st_rdev, makedev(1, d.minor));
            if (d.status == 3) {
                EXPECT_NE(r.err.find(s.target + ": cannot write: No space left on device"), std::string::npos) << r.err;
            }
        }
    }
}

// A FIFO at the target is written in place and read whole at its far end.
TEST(OutputFiles, FifoIsWrittenInPlace) {
    for (const writer &w : writers()) {
        SCOPED_TRACE(w.name);
        const setting s(w);
        ASSERT_EQ(mkfifo(s.target.c_str(), 0600), 0);
        // Both ends held here: the reader sees the end of the data only when
        // this writer end closes, after the tool, whatever the tool did.
        const int read_end = open(s.target.c_str(), O_RDONLY | O_NONBLOCK);
        const int write_end = open(s.target.c_str(), O_WRONLY);
        ASSERT_GE(read_end, 0);
        ASSERT_GE(write_end, 0);
        fcntl(read_end, F_SETFL, 0);
        std::string received;
        std::thread reader([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(read_end, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
        });
        const tool_run r = s.run(w);
        close(write_end);
        reader.join();
        close(read_end);
        if (report_writer_missing(w, r)) continue;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lstat_type(s.target), S_IFIFO);
        EXPECT_FALSE(received.empty());
    }
}

// Standard output on a full device: exit 3 with the reason, once, from every
// tool that prints.
TEST(StandardOutput, FullDeviceIsExitThree) {
    scratch_dir dir;
    write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
    struct printer {
        const char *name;
        std::string program;
        std::vector<std::string> args;
    };
    const std::vector<printer> printers = {
        // The sample checks clean: the size note gives the check a line to print.
        {"tune check", tune, {"check", "--size", "64x48", tuning}},
        {"tune dump", tune, {"dump", tuning}},
        {"tune template", tune, {"template"}},
        {"tune docs", tune, {"docs"}},
        {"tune --help", tune, {"--help"}},
        {"synth --list", synth, {"--list"}},
        {"replay", replay, raw_replay(dir.path())},
        {"replay -o -", replay, [&] {
             std::vector<std::string> a = raw_replay(dir.path());
             a.insert(a.end(), {"-o", "-"});
             return a;
         }()},
    };
    for (const printer &p : printers) {
        SCOPED_TRACE(p.name);
        const tool_run r = run_tool(p.program, p.args, {}, "/dev/full");
        EXPECT_EQ(r.status, 3) << r.err;
        const size_t at = r.err.find("standard output: No space left on device");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("standard output:", at + 1), std::string::npos) << "reported twice: " << r.err;
    }
}

// The library opens its dump names in the directory directly: a link as the
// directory, or one others may write into, is refused before any dump.
TEST(DumpDirectory, LinkedOrSharedDirectoryIsRefused) {
    struct kind {
        const char *name;
        std::function<std::string(const scratch_dir &)> make;  // the --dump argument
    };
    const std::vector<kind> kinds = {
        {"link to a directory",
         [](const scratch_dir &d) {
             mkdir((d / "real").c_str(), 0700);
             (void)symlink((d / "real").c_str(), (d / "dumps").c_str());
             return d / "dumps";
         }},
        {"link with a trailing slash",
         [](const scratch_dir &d) {
             mkdir((d / "real").c_str(), 0700);
             (void)symlink((d / "real").c_str(), (d / "dumps").c_str());
             return d / "dumps/";
         }},
        {"writable by all",
         [](const scratch_dir &d) {
             mkdir((d / "real").c_str(), 0700);
             chmod((d / "real").c_str(), 01777);
             return d / "real";
         }},
        {"writable by the group",
         [](const scratch_dir &d) {
             mkdir((d / "real").c_str(), 0700);
             chmod((d / "real").c_str(), 0770);
             return d / "real";
         }},
    };
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        scratch_dir dir;
        write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
        const std::string dumps = k.make(dir);
        const tool_run r = replay_with(dir.path(), {"--dump", dumps});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(dumps), std::string::npos) << r.err;
        EXPECT_EQ(list_dir(dir / "real"), std::vector<std::string>{});
    }
}

// A new dump directory is made writable by its owner only, and used.
TEST(DumpDirectory, NewDirectoryIsItsOwnersOnly) {
    scratch_dir dir;
    write_bytes(dir / "s.nv21", make_frame(16, 8, 1));
    const mode_t old = umask(002);
    const tool_run r = replay_with(dir.path(), {"--dump", dir / "a/dumps"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "a/dumps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(list_dir(dir / "a/dumps").empty());
}

// Well-formed UTF-8 is quoted as before; every other byte becomes \udcXX.
TEST(JsonOutput, BytesOutsideUtf8AreSurrogateEscapes) {
    struct quoting {
        std::string text, json;
    };
    const quoting cases[] = {
        {"plain \"name\"\\\n", "\"plain \\\"name\\\"\\\\\\n\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf\""},
        {"a\xff", "\"a\\udcff\""},
        {"\x80\xbf", "\"\\udc80\\udcbf\""},
        {"cut \xc3", "\"cut \\udcc3\""},                          // a sequence cut short at the end
        {"\xe2\x82x", "\"\\udce2\\udc82x\""},                    // cut short before another character
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                      // an overlong '/'
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},          // a surrogate written as UTF-8
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // above U+10FFFF
        {"\xff\t\xc3\xa9\"", "\"\\udcff\\t\xc3\xa9\\\"\""},         // escapes on both sides of one
    };
    for (const quoting &c : cases) EXPECT_EQ(halvo_replay::json_quote(c.text), c.json) << c.text;
}

// A sequence whose path is not UTF-8, in a corpus's JSON Lines and in a
// compare's: the run succeeds and names it escaped.
TEST(JsonOutput, SequenceNamedOutsideUtf8) {
    scratch_dir dir;
    ASSERT_EQ(run_tool(synth, {"-o", dir.path(), "--scene", "tripod_object", "--scene", "dark_bulb", "-n", "8"}).status, 0);
    const std::string odd = dir / "s\xff\xc3(\xc3\xa9)";
    ASSERT_EQ(std::rename((dir / "tripod_object").c_str(), odd.c_str()), 0);
    const std::string manifest = odd + "/manifest.jsonl";
    const std::string escaped = "\"sequence\":\"" + dir.path() + "/s\\udcff\\udcc3(\xc3\xa9)/manifest.jsonl\"";
    struct run_case {
        const char *name;
        std::vector<std::string> args;
        int status;
    };
    const run_case runs[] = {
        {"corpus", {manifest, dir / "dark_bulb/manifest.jsonl", "-t", tuning, "-f", "jsonl"}, 0},
        {"compare", {manifest, "-t", tuning, "--set", "thrd_tripod=0.45", "--compare", tuning, "-f", "jsonl"}, 1},
    };
    for (const run_case &c : runs) {
        SCOPED_TRACE(c.name);
        const tool_run r = run_tool(replay, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(escaped), std::string::npos) << r.out.substr(0, 400);
    }
}

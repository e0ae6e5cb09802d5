// halvomide-tune: writes, dumps and checks tuning documents; writes the key reference.
//
// Exit status: 0 done; 1 the document has errors or cannot be read; 2 bad
// command line; 3 an output could not be written (set: also the document
// cannot be read or take the values).
#include "key_docs.h"
#include "splice.h"
#include "tune.h"

#include "output_file.h"
#include "platform/host.h"
#include "tuning_document.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// Does nothing with the line; installing it as the log sink silences the library unless --log is
// given.
void drop_line(void *, int, const char *, const char *) {}

// The library's loader opens documents by path and needs a regular file; a
// pipe such as /dev/stdin is copied into a private temporary file first.
class regular_file {
public:
    explicit regular_file(const std::string &path) : path_(path) {
        struct stat st;
        // A directory is left to the loader, which refuses it.
        if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char name[] = "/tmp/halvomide_tune_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        temp_ = name;
        if (written) path_ = temp_;
    }
    ~regular_file() {
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    regular_file(const regular_file &) = delete;
    regular_file &operator=(const regular_file &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string temp_;
};

// The error of a document the library cannot load: pugixml's description
// with the line and byte offset of `read_path` (a pipe's private copy),
// named as the user gave it.
void refuse_document(const std::string &given, const std::string &read_path, const char *outcome) {
    std::cerr << halvo_tools::load_problem_text(given, halvo_tools::tuning_load_problem(read_path)) << outcome
              << "\n";
}

// "WxH" with both sides positive 32-bit integers.
bool parse_size(const std::string &text, halvo_tune::frame_size *frame) {
    // Parses the width up to the separator and the height up to the end of the text: "640x480"
    // stops first at 'x', then at the terminator. `frame` is left untouched on failure.
    char *end = nullptr;
    const long long w = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
    const char *h_text = end + 1;
    const long long h = strtoll(h_text, &end, 10);
    // strtoll saturates on overflow, so a number too long for 64 bits is still caught by the
    // INT32_MAX test. `end == h_text` catches a missing height, as in "640x".
    if (end == h_text || *end != '\0' || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
    frame->width = static_cast<int32_t>(w);
    frame->height = static_cast<int32_t>(h);
    return true;
}

// `text` to `path`, or to stdout when it is empty.
int write_text(const std::string &path, const std::string &text) {
    try {
        halvo_tools::write_output(path, text);
        return 0;
    } catch (const halvo_tools::output_error &e) {
        std::cerr << "halvomide-tune: " << e.what() << "\n";
        return halvo_tools::exit_output_failed;
    }
}

// The bytes of the document at `path`; throws splice_error when it cannot be read.
std::string document_bytes(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw halvo_tune::splice_error(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw halvo_tune::splice_error("a directory, not a tuning document");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw halvo_tune::splice_error("cannot be read");
    return bytes;
}

// KEY=VALUE arguments, each key at most once (NAME[i] and NAMEi are one key).
std::vector<halvo_tools::tuning_setting> distinct_settings(const std::vector<std::string> &args) {
    std::vector<halvo_tools::tuning_setting> settings;
    for (const std::string &arg : args) {
        settings.push_back(halvo_tools::parse_setting(arg, "set"));
        for (size_t i = 0; i + 1 < settings.size(); ++i)
            if (settings[i].key == settings.back().key)
                throw halvo_tools::usage_error("set: " + settings.back().key + " is given twice");
    }
    return settings;
}

// The errors check finds in `after` that it does not find in `before`, by
// message (the lines move when a key is added).
std::vector<std::string> new_errors(const std::string &before, const std::string &after) {
    std::multiset<std::string> known;
    for (const halvo_tune::finding &f : halvo_tune::check_document(before))
        if (f.error) known.insert(f.message);
    std::vector<std::string> added;
    for (const halvo_tune::finding &f : halvo_tune::check_document(after)) {
        if (!f.error) continue;
        const auto it = known.find(f.message);
        if (it == known.end()) added.push_back(f.message);
        else known.erase(it);
    }
    return added;
}

// set: exit 2 for a bad KEY=VALUE, 3 when the document cannot be read or
// take the values, or the output cannot be written.
int set_values(const std::string &doc_path, const std::vector<std::string> &args, const std::string &output) {
    std::vector<halvo_tools::tuning_setting> settings;
    try {
        settings = distinct_settings(args);
    } catch (const halvo_tools::usage_error &e) {
        std::cerr << "halvomide-tune: " << e.what() << "\n";
        return 2;
    }
    std::string bytes, spliced;
    try {
        bytes = document_bytes(doc_path);
        spliced = halvo_tune::splice_settings(bytes, settings);
    } catch (const halvo_tune::splice_error &e) {
        std::cerr << "halvomide-tune: " << doc_path << ": " << e.what() << "\n";
        return 3;
    }
    // A value the type holds may still lie outside the limits the analyses
    // rely on: written as asked, and said.
    for (const std::string &error : new_errors(bytes, spliced))
        std::cerr << "halvomide-tune: warning: " << output << ": the new values give an error: " << error << "\n";
    return write_text(output, spliced);
}

std::string key_docs_text() {
    std::ostringstream text;
    halvo_tune::write_key_docs(text);
    return text.str();
}

std::string template_text(const halvo::tuning_param &values) {
    std::ostringstream text;
    halvo_tune::write_template(text, values);
    return text.str();
}

int run(int argc, char **argv) {
    CLI::App app{"Writes, dumps and checks tuning documents of libQelthalvomide."};
    app.set_version_flag("--version", std::string("halvomide-tune ") + HALVO_VERSION);
    app.require_subcommand(1);
    bool show_log = false;
    app.add_flag("--log", show_log, "Show the library's log lines on stderr");

    std::string output;
    std::string from;
    CLI::App *tmpl = app.add_subcommand("template", "Write a complete tuning document with every key");
    tmpl->add_option("-o,--output", output, "Write to FILE instead of stdout");
    tmpl->add_option("--from", from, "Take the values from the document FILE, as an instance would hold them")
        ->check(CLI::ExistingFile);

    std::string dump_path;
    CLI::App *dump = app.add_subcommand("dump", "Print the values an instance would hold, one key = value line each");
    dump->add_option("FILE", dump_path, "Tuning document")->required();

    std::string check_path;
    CLI::App *check = app.add_subcommand("check", "Report every problem of a tuning document");
    check->add_option("FILE", check_path, "Tuning document")->required();
    std::string size_text;
    check->add_option("--size", size_text,
                      "Check for frames of WxH: the limits that depend on the frame size, and the memory an "
                      "instance takes");
    bool werror = false;
    check->add_flag("--werror", werror, "Exit 1 on warnings as well as on errors");

    std::string set_doc, set_output;
    std::vector<std::string> set_args;
    CLI::App *set = app.add_subcommand(
        "set", "Write DOC with values changed in place: only their text is replaced, comments and layout stay");
    set->add_option("DOC", set_doc, "Tuning document")->required();
    set->add_option("KEY=VALUE", set_args, "A key (NAME or NAME[i] of a numbered series) and its new value")
        ->required();
    set->add_option("-o,--output", set_output, "Write to FILE (- for stdout)")->required();

    std::string docs_output;
    CLI::App *docs = app.add_subcommand("docs", "Write the key reference (docs/tuning-keys.md) from the key table");
    docs->add_option("-o,--output", docs_output, "Write to FILE instead of stdout");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end with 0; any other command-line error with 2, as in the other tools.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!show_log) halvo::host_set_log_sink(&drop_line, nullptr);

    if (*docs) return write_text(docs_output, key_docs_text());
    if (*set) return set_values(set_doc, set_args, set_output);
    if (*tmpl) {
        halvo::tuning_param values = halvo_tune::template_values();
        if (!from.empty()) {
            bool opened = false;
            const regular_file doc(from);
            values = halvo_tune::instance_values(doc.path(), &opened);
            if (!opened) {
                refuse_document(from, doc.path(), "");
                return 1;
            }
        }
        return write_text(output, template_text(values));
    }
    if (*dump) {
        bool opened = false;
        const regular_file doc(dump_path);
        const halvo::tuning_param values = halvo_tune::instance_values(doc.path(), &opened);
        halvo_tune::write_dump(std::cout, values);
        if (!opened) {
            refuse_document(dump_path, doc.path(), "; every value is 0");
            return 1;
        }
        return 0;
    }
    halvo_tune::frame_size frame;
    if (!size_text.empty() && !parse_size(size_text, &frame)) {
        std::cerr << "--size: " << size_text << " is not WxH with both sides at least 1\n";
        return 2;
    }
    return halvo_tune::check_file(check_path, std::cout, frame, werror);
}

}  // namespace

int main(int argc, char **argv) { return halvo_tools::finish_stdout("halvomide-tune", run(argc, argv)); }

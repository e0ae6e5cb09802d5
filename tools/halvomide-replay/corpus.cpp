/*
 * Turns the input arguments into a flat list, cuts it into shards and replays sequences on several
 * threads. Both replay forms go through replay_all, which adds one frame count shared by the
 * threads, and from there to run_tasks, whose workers draw indexes from an atomic counter.
 * run_corpus keeps whole results, while stream_corpus passes frames to a sink and keeps a tally.
 * ordered_text puts text arriving from several threads back into input order, provided finish is
 * called for each sequence.
 */
#include "corpus.h"
#include "text_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <thread>

namespace halvo_replay {

namespace {

// Lists do not nest: a line that starts with '@' is taken as a plain path.
std::vector<std::string> read_list(const std::string &list) {
    std::ifstream in(list, std::ios::binary);
    if (!in) throw input_error(list + ": cannot open the input list: " + std::strerror(errno));
    const std::string base = directory_of(list);
    std::vector<std::string> inputs;
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary, so a CRLF ending leaves its '\r' here. It has to go before
        // the trimming below, which strips spaces and tabs alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        // Blanks inside a name survive: "\t clip 1 \t" has first = 2 and its last kept character
        // at 7, giving the 6 characters "clip 1".
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        inputs.push_back(line[0] == '/' || base.empty() ? line : base + "/" + line);
    }
    // getline ends the loop on a read failure just as at the end of the file. Without this check a
    // list cut short would pass as complete.
    if (in.bad()) throw input_error(list + ": read error");
    return inputs;
}

}  // namespace

std::vector<std::string> expand_input_lists(const std::vector<std::string> &args) {
    std::vector<std::string> inputs;
    for (const std::string &a : args) {
        // A lone "@" is an ordinary input.
        if (a.size() > 1 && a[0] == '@') {
            const auto listed = read_list(a.substr(1));
            if (listed.empty()) throw input_error(a.substr(1) + ": the input list names no input");
            inputs.insert(inputs.end(), listed.begin(), listed.end());
        } else {
            inputs.push_back(a);
        }
    }
    return inputs;
}

shard_choice parse_shard(const std::string &text) {
    const size_t slash = text.find('/');
    const auto number = [&](const std::string &t) -> int64_t {
        try {
            return parse_integer(t, "--shard");
        } catch (const input_error &) {
            throw usage_error("--shard: \"" + text + "\" is not K/N");
        }
    };
    if (slash == std::string::npos) throw usage_error("--shard: \"" + text + "\" is not K/N");
    const int64_t k = number(text.substr(0, slash)), n = number(text.substr(slash + 1));
    // Checked while the numbers are still signed, as a negative one would turn into a huge size_t
    // below.
    if (n < 1 || k < 1 || k > n) throw usage_error("--shard: \"" + text + "\": K/N needs 1 <= K <= N");
    return {static_cast<size_t>(k), static_cast<size_t>(n)};
}

// Needs 1 <= index <= count, as parse_shard ensures. Multiplying before dividing makes the end of
// one slice the start of the next: 10 items in 3 slices give 0-3, 3-6 and 6-10. With more slices
// than items some are empty.
std::pair<size_t, size_t> shard_range(size_t n, shard_choice s) {
    return {n * (s.index - 1) / s.count, n * s.index / s.count};
}

void run_tasks(size_t n, int jobs, const std::function<void(size_t)> &task) {
    std::vector<std::exception_ptr> errors(n);
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i = next++; i < n; i = next++) {
            try {
                task(i);
            } catch (...) {
                // Caught inside the loop so that the worker goes on to the next index; an
                // exception leaving a thread's function would end the process. Each index has its
                // own slot, so no lock is needed, and the slots are read after the joins.
                errors[i] = std::current_exception();
            }
        }
    };
    // A `jobs` of zero or less means one thread. With one task or none the work stays on the
    // calling thread.
    const size_t threads = std::min(n, static_cast<size_t>(std::max(1, jobs)));
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (std::thread &t : pool) t.join();
    }
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
}

namespace {

// Runs replay_one(i, frame_done) for every sequence on `jobs` threads, where
// frame_done counts the frames done of all sequences for `progress`.
using frame_progress = std::function<void(size_t, size_t)>;
void replay_all(const std::vector<sequence> &seqs, int jobs, const corpus_progress &progress,
                const std::function<void(size_t, const frame_progress &)> &replay_one) {
    size_t total = 0;
    // Summed before the tasks start, because they move the sequences away.
    for (const sequence &s : seqs) total += s.replayed_frames();
    std::atomic<size_t> done{0};
    std::mutex progress_lock;
    const frame_progress frame_done = [&](size_t, size_t) {
        const size_t d = ++done;
        if (!progress) return;
        // One thread at a time calls `progress`, so the callback needs no lock of its own.
        std::lock_guard<std::mutex> hold(progress_lock);
        progress(d, total);
    };
    run_tasks(seqs.size(), jobs, [&](size_t i) { replay_one(i, frame_done); });
}

}  // namespace

std::vector<run_result> run_corpus(std::vector<sequence> seqs, int jobs, const corpus_progress &progress,
                                   const observer_factory &observe) {
    std::vector<run_result> results(seqs.size());
    replay_all(seqs, jobs, progress, [&](size_t i, const frame_progress &frame_done) {
        results[i] = run_sequence(std::move(seqs[i]), frame_done, nullptr, observe);
    });
    return results;
}

ordered_text::ordered_text(size_t sequences, std::function<void(const std::string &)> write)
    : write_(std::move(write)), held_(sequences), finished_(sequences, false) {}

// `write_` runs with the lock held, so it must not call add or finish on the same object.
void ordered_text::add(size_t sequence, const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sequence == head_)
        write_(text);
    else
        held_[sequence] += text;
}

// If sequence 1 of 3 finishes first, it is merely marked. When 0 finishes, the held text of 1 is
// written, the head moves on to 2, the text 2 has so far is written, and 2 then writes straight
// through.
void ordered_text::finish(size_t sequence) {
    std::lock_guard<std::mutex> hold(lock_);
    finished_[sequence] = true;
    while (head_ < finished_.size() && finished_[head_]) {
        if (++head_ == finished_.size()) break;
        write_(held_[head_]);
        // Swapping with an empty string releases the memory, which clear() need not do.
        std::string().swap(held_[head_]);
    }
}

void stream_corpus(std::vector<sequence> seqs, int jobs, const corpus_progress &progress,
                   const sink_factory &sink_for, const std::function<void(size_t, const run_tally &)> &finished) {
    replay_all(seqs, jobs, progress, [&](size_t i, const frame_progress &frame_done) {
        // The sink and the input tally are made first, while seqs[i] is still whole; run_sequence
        // then takes it over.
        const frame_sink sink = sink_for(i, seqs[i]);
        run_tally tally;
        for (const frame_input &in : seqs[i].frames) tally.add_input(in);
        run_sequence(std::move(seqs[i]), frame_done, nullptr, nullptr,
                     [&](size_t index, const frame_input &in, const frame_result &fr) {
                         tally.add(fr);
                         sink(index, in, fr);
                     });
        // Runs on the worker's thread, so calls for different sequences can overlap and come in
        // order of completion. A replay that throws does not get here.
        finished(i, tally);
    });
}

int available_cores() {
    cpu_set_t set;
    // The affinity mask respects limits such as taskset. If the call fails, the hardware count
    // serves, and that may be 0 when unknown.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace halvo_replay

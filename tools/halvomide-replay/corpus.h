// A corpus of inputs: @LIST files, deterministic --shard slices, and the
// replay of many sequences on several threads, one library instance per
// sequence and thread, with the results in input order.
#pragma once

#include "running.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace halvo_replay {

// The inputs of the command line with every "@LIST" replaced by the inputs
// its file names, one a line (blank lines and lines starting with '#' are
// skipped; a relative path is taken from the list file's directory).
std::vector<std::string> expand_input_lists(const std::vector<std::string> &args);

// --shard K/N: the K-th (1-based) of N contiguous slices of a corpus.
struct shard_choice {
    size_t index = 1, count = 1;
};
shard_choice parse_shard(const std::string &text);

// The first and one-past-last item of slice `s` of `n` items: slices differ
// in size by at most one and, in order, cover the items exactly once.
std::pair<size_t, size_t> shard_range(size_t n, shard_choice s);

// Calls task(i) for every i in 0..n-1 on up to `jobs` threads. Every task
// runs; then the exception of the lowest failed index, if any, is rethrown,
// so that errors too come out as with one thread.
void run_tasks(size_t n, int jobs, const std::function<void(size_t)> &task);

// Progress over several sequences: frames done of all frames.
using corpus_progress = std::function<void(size_t done, size_t total)>;

// Replays every sequence (run_sequence each) on `jobs` threads; the results
// in the order of `seqs`, identical whatever `jobs`.
// `observe` (optional) watches every sequence's replay.
std::vector<run_result> run_corpus(std::vector<sequence> seqs, int jobs, const corpus_progress &progress = nullptr,
                                   const observer_factory &observe = nullptr);

// Text of several sequences written in input order while they replay on
// several threads: the earliest unfinished sequence writes straight through,
// a later one is held until every earlier one has finished.
class ordered_text {
public:
    ordered_text(size_t sequences, std::function<void(const std::string &)> write);
    void add(size_t sequence, const std::string &text);
    void finish(size_t sequence);

private:
    std::function<void(const std::string &)> write_;
    std::mutex lock_;
    size_t head_ = 0;  // the earliest unfinished sequence
    std::vector<std::string> held_;
    std::vector<bool> finished_;
};

// Replays every sequence as run_corpus does, handing each frame's result to
// the sink `sink_for(i, seqs[i])` makes for sequence i instead of keeping
// it, then `finished(i, tally)` once its last frame is replayed.
using sink_factory = std::function<frame_sink(size_t index, const sequence &seq)>;
void stream_corpus(std::vector<sequence> seqs, int jobs, const corpus_progress &progress, const sink_factory &sink_for,
                   const std::function<void(size_t, const run_tally &)> &finished);

// The cores this process may run on (at least 1).
int available_cores();

}  // namespace halvo_replay

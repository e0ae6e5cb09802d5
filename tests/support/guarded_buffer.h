// Test buffers that end exactly at a page boundary followed by an
// inaccessible page, so that a kernel reading one byte too far faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace halvo_test {

// Owns a private mapping whose last page is PROT_NONE. Only overruns are sure to fault: an access
// just before data_ can land in the unused start of the first page.
template <typename T>
class guarded_buffer {
public:
    explicit guarded_buffer(size_t count) : count_(count) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 2 pages plus the guard,
        // and data_ starts at 8192 - 5000 = 3192.
        const size_t data_pages = (bytes + page - 1) / page;
        map_bytes_ = (data_pages + 1) * page;
        void *m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<unsigned char *>(m);
        if (base_ != nullptr) {
            mprotect(base_ + data_pages * page, page, PROT_NONE);
            // Still aligned for T, because the end is page-aligned and `bytes` is a multiple of
            // sizeof(T). Elements start as zero bytes from the anonymous mapping; no constructor
            // runs.
            data_ = reinterpret_cast<T *>(base_ + data_pages * page - bytes);
        }
    }
    ~guarded_buffer() {
        if (base_ != nullptr) munmap(base_, map_bytes_);
    }
    // A copy would unmap the same pages twice.
    guarded_buffer(const guarded_buffer &) = delete;
    guarded_buffer &operator=(const guarded_buffer &) = delete;

    T *data() { return data_; }
    const T *data() const { return data_; }
    size_t size() const { return count_; }
    T &operator[](size_t i) { return data_[i]; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t count_;
    size_t map_bytes_ = 0;
    unsigned char *base_ = nullptr;
    T *data_ = nullptr;
};

}  // namespace halvo_test

// Choice of the kernel variant for the hot loops. Every hot loop has a plain
// scalar reference; fast variants exist per architecture (SSE2 and AVX2 on
// x86-64, NEON on AArch64) and must give bit-identical results. A detector
// keeps a table of function pointers per variant and asks for its table in
// one line:
//
//     const color_kernels &k = color_kernels_for(kernel_isa_best());
//
// Building with HALVO_FORCE_SCALAR compiles no fast variant at all.
#pragma once

namespace halvo {

enum class kernel_isa : int { scalar = 0, sse2 = 1, avx2 = 2, neon = 3 };

constexpr kernel_isa all_kernel_isas[] = {kernel_isa::scalar, kernel_isa::sse2, kernel_isa::avx2,
                                          kernel_isa::neon};

// Whether this build carries code for `isa` and this processor can run it.
bool kernel_isa_available(kernel_isa isa);

// The fastest available variant; computed once.
kernel_isa kernel_isa_best();

const char *kernel_isa_name(kernel_isa isa);

// The table of `isa` among a detector's tables, or the scalar one when this
// processor cannot run `isa` or the build has no table for it (nullptr).
template <typename Table> struct kernel_table_of { typedef Table type; };  // deduce from `scalar` only

template <typename Table>
const Table &kernel_table(kernel_isa isa, const Table &scalar, const typename kernel_table_of<Table>::type *sse2,
                          const typename kernel_table_of<Table>::type *avx2,
                          const typename kernel_table_of<Table>::type *neon) {
    const Table *chosen = nullptr;
    if (kernel_isa_available(isa)) {
        switch (isa) {
        case kernel_isa::sse2: chosen = sse2; break;
        case kernel_isa::avx2: chosen = avx2; break;
        case kernel_isa::neon: chosen = neon; break;
        case kernel_isa::scalar: break;
        }
    }
    return chosen != nullptr ? *chosen : scalar;
}

}  // namespace halvo

// Which fast variants this build compiles.
#if !defined(HALVO_FORCE_SCALAR) && (defined(__x86_64__) || defined(_M_X64))
#define HALVO_KERNELS_X86 1
#endif
#if !defined(HALVO_FORCE_SCALAR) && defined(__aarch64__)
#define HALVO_KERNELS_NEON 1
#endif

// The address of a variant's table where this build compiles the variant,
// else nullptr (the table's name is then not looked at).
#if defined(HALVO_KERNELS_X86)
#define HALVO_X86_TABLE(table) (&(table))
#else
#define HALVO_X86_TABLE(table) nullptr
#endif
#if defined(HALVO_KERNELS_NEON)
#define HALVO_NEON_TABLE(table) (&(table))
#else
#define HALVO_NEON_TABLE(table) nullptr
#endif

// Marks a function compiled for AVX2 inside an otherwise baseline file.
#define HALVO_TARGET_AVX2 __attribute__((target("avx2")))

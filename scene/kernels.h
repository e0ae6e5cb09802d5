// Choice of the kernel variant for the hot loops.
//
// Every hot loop has a plain scalar reference; fast variants exist per
// instruction set (SSE2 and AVX2 on x86-64, NEON on AArch64) and give
// bit-identical results. The code is laid out as rows and walkers:
//
//   - a *row* does one vector loop over `width` samples of one row (or one
//     span) and nothing else: no strides, no tails, no block bookkeeping.
//     Each instruction set's rows live in their own file,
//     scene/rows/<family>_rows_<isa>.cpp, as a struct of static functions;
//   - a *walker* (scene/rows/<family>_walk.h) is written once per
//     operation as a template over the row struct: it owns the strides, the
//     blocks that bound the vector counters, the tails (the scalar
//     formulas) and the final sums. Each row file instantiates the walkers
//     with its rows (HALVO_ROW_WALKER: everything inlined, no call per row)
//     and defines its table of entry points;
//   - a detector family keeps one table per instruction set, gathered in an
//     array indexed by kernel_isa, and asks for its table in one line:
//
//     const color_kernels &k = color_kernels_for(kernel_isa_best());
//
// Adding an instruction set (say AVX-512 or SVE):
//   1. a value in kernel_isa before `count` and in all_kernel_isas (in
//      order of speed), its name and its availability check in kernels.cpp
//      (and a HALVO_KERNELS_<ISA> switch below if it belongs to a new
//      architecture);
//   2. its row files scene/rows/{color,stability,luma_sum}_rows_<isa>.cpp,
//      each a struct of rows with the members its family's walk header lists
//      and one HALVO_*_TABLE line (the walkers instantiated, the table, the
//      row set the tests compare); the functions of an x86 set above the
//      baseline marked with a target attribute like HALVO_TARGET_AVX2;
//   3. one entry in each family's table array (color_kernels.cpp,
//      stability_kernels.cpp, image_mean.cpp).
// The tests and benchmarks then run it wherever the processor has it
// (tests/support/kernel_variants.h) and check that its tables are there;
// KernelIsa.EachArchitectureCarriesItsVariants lists which set each
// architecture must carry.
//
// Adding a row to an operation: a member of every row struct of the family
// (the scalar formulas stay in the walker's tails and the references). A
// new operation: its scalar reference, a walker template in the walk header,
// a field in the family's table and an entry in each HALVO_*_TABLE.
//
// x86 code for an instruction set above the baseline is marked per function
// (HALVO_TARGET_AVX2) in files compiled for the baseline: an inline helper
// from a shared header then never gets an AVX2 body that the linker could
// hand to baseline callers. Building with HALVO_FORCE_SCALAR compiles no fast
// variant at all.
#pragma once

#include <cstdint>

namespace halvo {

enum class kernel_isa : int { scalar = 0, sse2 = 1, avx2 = 2, neon = 3, count = 4 };

constexpr int kernel_isa_count = static_cast<int>(kernel_isa::count);

constexpr kernel_isa all_kernel_isas[kernel_isa_count] = {kernel_isa::scalar, kernel_isa::sse2, kernel_isa::avx2,
                                                          kernel_isa::neon};

// Whether this build carries code for `isa` and this processor can run it.
bool kernel_isa_available(kernel_isa isa);

// The fastest available variant (the last available one of all_kernel_isas); computed once.
kernel_isa kernel_isa_best();

const char *kernel_isa_name(kernel_isa isa);

// Sum of n bytes, the plain loop: the reference of the byte sums of every
// family.
uint64_t byte_sum_scalar(const uint8_t *src, int64_t n);

// A family's tables, indexed by kernel_isa; nullptr where this build has no
// table for the instruction set. Entry 0 (scalar) is always there.
template <typename Table> using kernel_tables = const Table *const[kernel_isa_count];

// The table of `isa`, or the scalar one when this processor cannot run
// `isa` or the build has no table for it.
template <typename Table> const Table &kernel_table(kernel_isa isa, kernel_tables<Table> &tables) {
    const int i = static_cast<int>(isa);
    const Table *chosen = i >= 0 && i < kernel_isa_count && kernel_isa_available(isa) ? tables[i] : nullptr;
    return chosen != nullptr ? *chosen : *tables[0];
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

// Marks a function compiled for the AVX2 variant inside an otherwise baseline
// file: AVX2 with BMI1, the carry-less multiply and the popcount
// instruction, which every AVX2 processor has (kernel_isa_available checks
// all four).
#define HALVO_TARGET_AVX2 __attribute__((target("avx2,bmi,pclmul,popcnt")))

// An entry point that instantiates a walker with one instruction set's rows:
// the walker and every row it calls are inlined into it (a row marked for a
// higher instruction set cannot be inlined into the baseline walker itself,
// but can into an entry marked for that set).
#define HALVO_ROW_WALKER __attribute__((flatten))

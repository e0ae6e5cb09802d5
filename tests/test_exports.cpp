// The shared library exports exactly the five halvoramide_ functions, its
// internal C++ functions are not reachable, and a caller that loads it at
// run time can drive a whole frame through the five.
#include "halvoramide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Defined symbols of the symbol table of type `table` (SHT_DYNSYM, the
// exports, or SHT_SYMTAB, every symbol the link kept) of a 64-bit ELF file;
// with `global_only`, only the global and weak ones.
std::set<std::string> defined_symbols(const std::string &path, uint32_t table, bool global_only) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::set<std::string> out;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(bytes.data());
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return out;
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(bytes.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != table) continue;
        const Elf64_Shdr &strtab = sections[sections[i].sh_link];
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(bytes.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 0; s < count; ++s) {
            const Elf64_Sym &sym = syms[s];
            const int bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
            if (global_only && bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
            out.insert(bytes.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return out;
}

const std::set<std::string> five = {"halvoramide_init", "halvoramide_deinit", "halvoramide_run",
                                    "halvoramide_run_LLS", "halvoramide_run_flash"};

}  // namespace

TEST(SharedLibrary, ExportsExactlyTheFiveFunctions) {
    EXPECT_EQ(defined_symbols(HALVO_SHARED_LIBRARY, SHT_DYNSYM, true), five);
}

// The library holds the internal functions under their C++ names (its full
// symbol table lists them), yet a caller that loads it finds none of them,
// and finds each of the five.
TEST(SharedLibrary, InternalFunctionsAreNotReachable) {
    std::vector<std::string> internal;
    for (const std::string &name : defined_symbols(HALVO_SHARED_LIBRARY, SHT_SYMTAB, false))
        if (name.rfind("_ZN5halvo", 0) == 0) internal.push_back(name);
    ASSERT_GT(internal.size(), 50u) << "the library's symbol table lists few internal functions (stripped?)";
    EXPECT_NE(std::find(internal.begin(), internal.end(), "_ZN5halvo15kernel_isa_bestEv"), internal.end());
    void *lib = dlopen(HALVO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string &name : internal) EXPECT_EQ(dlsym(lib, name.c_str()), nullptr) << name;
    for (const std::string &name : five) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

TEST(SharedLibrary, LoadedAtRunTimeRunsAFrame) {
    void *lib = dlopen(HALVO_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<decltype(&halvoramide_init)>(dlsym(lib, "halvoramide_init"));
    auto run = reinterpret_cast<decltype(&halvoramide_run)>(dlsym(lib, "halvoramide_run"));
    auto lls = reinterpret_cast<decltype(&halvoramide_run_LLS)>(dlsym(lib, "halvoramide_run_LLS"));
    auto flash = reinterpret_cast<decltype(&halvoramide_run_flash)>(dlsym(lib, "halvoramide_run_flash"));
    auto deinit = reinterpret_cast<decltype(&halvoramide_deinit)>(dlsym(lib, "halvoramide_deinit"));
    ASSERT_TRUE(init && run && lls && flash && deinit);

    const int32_t w = 32, h = 16;
    std::vector<uint8_t> image(static_cast<size_t>(w * h * 3 / 2), 128);
    std::vector<int32_t> hist(256, 0);
    hist[128] = w * h;
    face_record face{};
    init_param ip{};
    ip.xml_location = "/nonexistent/tuning.xml";  // a missing document: all stages off
    ip.img_width = w;
    ip.img_height = h;
    scene_handle *inst = nullptr;
    ASSERT_EQ(init(&inst, &ip), 0);
    scene_param p{};
    p.image = image.data();
    p.y_hist = hist.data();
    p.hist_width = w;
    p.hist_height = h;
    p.img_width = w;
    p.img_height = h;
    p.face_info = &face;
    EXPECT_EQ(run(inst, &p), 0);
    EXPECT_EQ(p.flag, 99);
    EXPECT_EQ(p.in_out_flag, 99);
    EXPECT_EQ(lls(inst, &p), 0);
    EXPECT_EQ(flash(inst, &p), 0);
    EXPECT_EQ(deinit(&inst), 0);
    dlclose(lib);
}

// halvomide-python-tables: prints the Python package's copy of the run-output
// table (python/src/halvomide/_outputs.py).
#include "python_tables.h"

#include <cstdio>

int main() {
    const std::string text = halvo_replay::python_tables_module();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "halvomide-python-tables: cannot write to stdout\n");
        return 3;
    }
    return 0;
}

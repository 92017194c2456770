// kvreg import of its own export of a 1 MB value listing (a hex list continued over thousands of
// lines), against the same data on one line, both through the program as built. Reading the
// continued form must cost about what the one line costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/programs.h"
#include "tests/support/temp_root.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

constexpr size_t kExportBytes = 1 << 20;

struct ImportFiles {
    fs::path continued, oneLine;
    size_t bytes = 0;
    std::string error;
};

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Made once per run: a root holding one binary value whose export is about 1 MB ("xx," per byte).
const ImportFiles& files() {
    static test::TempMachineRoot* root = new test::TempMachineRoot;  // kept for the whole run
    static const ImportFiles made = [] {
        ImportFiles f;
        machine::ensureRoot();
        {
            registry::RegistryStore store(machine::registryFile());
            store.createKey(registry::Hive::LocalMachine, "SOFTWARE\\Korvalen\\Big");
            std::vector<uint8_t> blob(kExportBytes / 3);
            for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 151 + (i >> 8));
            store.set(registry::Hive::LocalMachine, "SOFTWARE\\Korvalen\\Big", "Blob",
                      registry::binaryValue(blob));
        }
        auto exported = test::runProgram("kvreg", {"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen\\Big"});
        if (exported.exitCode != 0) {
            f.error = "kvreg export: " + exported.err;
            return f;
        }
        std::string oneLine;
        oneLine.reserve(exported.out.size());
        for (size_t i = 0; i < exported.out.size(); ++i) {
            if (exported.out.compare(i, 4, "\\\n  ") == 0) {
                i += 3;
                continue;
            }
            oneLine += exported.out[i];
        }
        f.continued = root->path() / "continued.reg";
        f.oneLine = root->path() / "one-line.reg";
        writeFile(f.continued, exported.out);
        writeFile(f.oneLine, oneLine);
        f.bytes = exported.out.size();
        return f;
    }();
    return made;
}

// Argument 1: the export as kvreg writes it; 0: the same data on one line.
void BM_KvregImport(benchmark::State& state) {
    const ImportFiles& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const fs::path& file = state.range(0) ? f.continued : f.oneLine;
    for (auto _ : state) {
        auto r = test::runProgram("kvreg", {"import", file.string()});
        if (r.exitCode != 0) {
            state.SkipWithError(("kvreg import: " + r.err).c_str());
            return;
        }
    }
    state.counters["file_bytes"] = double(fs::file_size(file));
}
BENCHMARK(BM_KvregImport)->Arg(1)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

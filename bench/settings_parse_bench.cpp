// Reading a settings file of many values: the parse should grow linearly with the file.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/posix/reg_file.h"

namespace {

const std::string kHeader =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify]\n";

std::string ManyValues(int count) {
    std::string text = kHeader;
    for (int i = 0; i < count; ++i)
        text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
    return text;
}

// One value spread over many lines: each pass ends the previous line with a comma and backslash
// and adds four bytes, so 1000 passes give 4001 bytes over 1001 lines.
std::string OneLongContinuedValue(int lines) {
    std::string text = kHeader + "\"Big\"=hex:00";
    for (int i = 0; i < lines; ++i)
        text += ",\\\n  01,02,03,04";
    return text + "\n";
}

std::string KeysCreatedAndDeleted(int count) {
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (int i = 0; i < count; ++i) {
        const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\K" + std::to_string(i);
        text += "[" + key + "]\n\"A\"=\"1\"\n";
        // Odd-numbered keys are deleted right after they are created: with a count of 4, K0 and K2
        // remain.
        if (i % 2 == 1)
            text += "[-" + key + "]\n";
    }
    return text;
}

template <std::string (*Make)(int)>
void Parse(benchmark::State& state) {
    // Built before the timed loop, so generating the text does not count as parsing.
    const std::string text = Make(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(s120::posix::ParseRegFile(text));
    // Bytes per second makes the sizes comparable: a linear parse holds its rate from 1000 to
    // 30000, and a falling rate shows faster growth.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Parse<ManyValues>)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000);
BENCHMARK(Parse<OneLongContinuedValue>)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000);
BENCHMARK(Parse<KeysCreatedAndDeleted>)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();

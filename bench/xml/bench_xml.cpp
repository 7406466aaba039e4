// Opening and walking a 1 MB mesh description in its compiled form, against TinyXML's parse of
// the text form (the baseline) and against the same walk over the text form.
#include "engine/NETinyXml.h"
#include "engine/NEXMLDocument.h"
#include "engine/NEXmlCompiler.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NEXmlSamples.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{

// Serves both as the text size asked of the generator and as the bytes credited per iteration, so
// the compiled form's throughput is also stated in text bytes.
constexpr size_t kDescriptionBytes = 1 << 20;

struct Files
{
    // Both files start from the same text, so the two walks read the same data; the compiler then
    // works on the path under compiled/. A failure here only prints: the IsCompiled check in
    // OpenAndWalk keeps a file still in text form from being timed as compiled.
    Files()
    {
        std::string text = NEXmlMeshDescription(kDescriptionBytes);
        dir.Write("text/mesh.xml", text);
        dir.Write("compiled/mesh.xml", text);
        if (XmlCompiler(compiled().c_str()).Failed()) std::fprintf(stderr, "compiling failed\n");
    }
    std::string text() const { return dir / "text/mesh.xml"; }
    std::string compiled() const { return dir / "compiled/mesh.xml"; }

    NETempDir dir;
};

const Files& TheFiles()
{
    // Built on the first call and shared from then on. The benchmarks call this before their
    // timing loops, so writing and compiling the files is not measured.
    static Files files;
    return files;
}

// What a mesh loader reads: every material's name, its shader's parameters and its textures.
float Walk(NEXMLDocument& doc)
{
    float sum = 0;
    while (doc.NextChild("material", 0))
    {
        // Taken before the inner NextChild calls move on, because both the shader and the texture
        // loop need this material as their parent.
        int material = doc.Marker();
        sum += static_cast<float>(doc.GetAttribute("name").size());
        while (doc.NextChild("shader", material))
        {
            int shader = doc.Marker();
            sum += static_cast<float>(doc.GetAttributeInt("pass"));
            while (doc.NextChild("param", shader))
            {
                auto value = doc.GetAttributeFloat3("value");
                sum += value[0] + value[1] + value[2];
            }
        }
        while (doc.NextChild("texture", material))
            sum += static_cast<float>(doc.GetAttribute("slot").size() + doc.GetAttribute("file").size());
    }
    // The sum has no meaning of its own; it makes the result depend on each value read, so that
    // the reads cannot be optimised away.
    return sum;
}

void OpenAndWalk(benchmark::State& state, const std::string& file, bool compiled)
{
    for (auto _ : state)
    {
        // A fresh document per iteration, so opening is timed along with the walk.
        NEXMLDocument doc;
        if (!doc.Open(file.c_str()) || doc.IsCompiled() != compiled)
        {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(Walk(doc));
    }
    // For example, 100 iterations count as 104,857,600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kDescriptionBytes));
}

void BM_TinyXmlParse(benchmark::State& state)
{
    std::string file = TheFiles().text();
    for (auto _ : state)
    {
        TiXmlDocument doc;
        if (NELoadXmlText(doc, file.c_str()) != NEXmlTextLoad::kLoaded)
        {
            state.SkipWithError("parse failed");
            return;
        }
        // Only the parse is timed, with no walk over the tree, so the first ratio in main compares
        // a parse alone with an open plus a walk.
        benchmark::DoNotOptimize(doc.RootElement());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kDescriptionBytes));
}

void BM_CompiledOpenAndWalk(benchmark::State& state)
{
    OpenAndWalk(state, TheFiles().compiled(), true);
}
void BM_TextOpenAndWalk(benchmark::State& state)
{
    OpenAndWalk(state, TheFiles().text(), false);
}

BENCHMARK(BM_TinyXmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOpenAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledOpenAndWalk)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A later run under the same name replaces the earlier time. Failed runs leave no entry,
        // which makes main skip the ratios.
        for (const Run& run : runs)
            if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // All three must be present, since operator[] would insert 0 for a benchmark that was filtered
    // out or failed. The times share one unit, milliseconds, so they divide directly: 12 ms
    // against 1.5 ms prints 8.0x.
    if (t.count("BM_TinyXmlParse") && t.count("BM_CompiledOpenAndWalk") && t.count("BM_TextOpenAndWalk"))
    {
        std::printf("\nTinyXML parse / compiled open and walk: %.1fx\n",
                    t["BM_TinyXmlParse"] / t["BM_CompiledOpenAndWalk"]);
        std::printf("text open and walk / compiled open and walk: %.1fx\n",
                    t["BM_TextOpenAndWalk"] / t["BM_CompiledOpenAndWalk"]);
    }
    benchmark::Shutdown();
    return 0;
}

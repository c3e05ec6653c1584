// Entry of the benchmarks that build pages: widgets need a QApplication (run offscreen).
#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    // Benchmarks send traffic only to 127.0.0.1: the community feed's default is the real one.
    if (qEnvironmentVariableIsEmpty("KORVANE_FEED_URL"))
        qputenv("KORVANE_FEED_URL", "nats://127.0.0.1:9");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The skinned main window repaints itself at least every 400 ms, and each pass renders
// all five pages into the window picture. This measures one pass at the minimum size and
// maximised, and the frame rebuild after a resize.
//
//   cmake --build build --target skin_bench && (cd build && bench/skin_bench)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWindow>

#include "i18n/settings.h"
#include "shell/main_window.h"

namespace {

// Paint passes run only once the window system shows the window.
void show_exposed(QWidget& window) {
    window.show();
    for (int i = 0; i < 1000 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents();
}

void BM_CompositingPass(benchmark::State& state) {
    main_window_c window;
    window.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    show_exposed(window);
    window.repaint();  // builds the frame
    for (auto _ : state) {
        window.repaint();
        benchmark::DoNotOptimize(window.window_image().cacheKey());
    }
    if (window.frame_dirty()) state.SkipWithError("the window was never painted");
    state.counters["passes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompositingPass)->Args({800, 600})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_PassAfterResize(benchmark::State& state) {
    main_window_c window;
    show_exposed(window);
    int step = 0;
    for (auto _ : state) {
        window.resize(800 + (step++ % 2) * 100, 600);
        window.repaint();  // rebuilds the frame, then draws it
    }
}
BENCHMARK(BM_PassAfterResize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    load_settings();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The scan results page with large results: building the folder tree for a million found
// files in ten thousand folders, and filling and sorting a table of 100,000 rows.

#include <benchmark/benchmark.h>

#include <random>

#include "results/recovery_model.h"
#include "results/tree_model.h"
#include "scan/tree_link.h"

namespace {

// `folders` folders below the root, `files` deleted files spread over them.
std::unordered_map<uint32_t, fat_entry_s> make_table(uint32_t folders, uint32_t files) {
    // Key 0 is the root, folders take keys 2 to folders + 1, and files follow from folders + 2, so
    // no two entries share a key.
    std::unordered_map<uint32_t, fat_entry_s> table;
    table.reserve(folders + files + 1);
    table[0].attributes = kFatAttrDirectory;
    // The fixed seed gives the same sizes, dates and names on every run, keeping timings
    // comparable.
    std::mt19937 random(7);
    for (uint32_t d = 0; d < folders; ++d) {
        fat_entry_s& e = table[2 + d];
        e.start_cluster = 2 + d;
        e.attributes = kFatAttrDirectory;
        name_from_qstring(QStringLiteral("folder %1").arg(d), &e.name);
    }
    for (uint32_t f = 0; f < files; ++f) {
        const uint32_t key = 2 + folders + f;
        fat_entry_s& e = table[key];
        e.start_cluster = key;
        // Files are dealt round-robin over the folders: with 10,000 folders, file 10,001 goes to
        // key 2 + 10001 % 10000 = 3. With no folders, every file's parent is the root.
        e.parent_cluster = folders ? 2 + f % folders : 0;
        e.size = random() % 10000000;
        e.modified = 1600000000 + random() % 100000000;
        e.created = 1500000000 + random() % 100000000;
        e.attributes = kFatAttrDeleted;
        name_from_qstring(QStringLiteral("file %1.jpg").arg(random()), &e.name);
    }
    scan::link_tree<scan::fat_tree_traits>(table);
    return table;
}

void BM_BuildTree(benchmark::State& state) {
    // The table is built once, outside the timed loop, so only build_fat_tree is timed.
    const auto table = make_table(10000, 1000000);
    for (auto _ : state) {
        auto model = build_fat_tree(table, QStringLiteral("Lost files"));
        benchmark::DoNotOptimize(model.get());
    }
    state.counters["files"] = 1000000;
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_FillTable(benchmark::State& state) {
    const auto table = make_table(1, 100000);
    auto model = build_fat_tree(table, QStringLiteral("Lost files"));
    const TreeNode* folder = model->top_node()->children.front();
    std::vector<recovery_item_s> rows;
    for (auto _ : state) {
        // clear keeps the vector's capacity, so later iterations time filling the rows without
        // reallocating.
        rows.clear();
        node_rows(folder, {}, &rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_FillTable)->Unit(benchmark::kMillisecond);

void BM_SortTable(benchmark::State& state) {
    const auto table = make_table(1, 100000);
    auto model = build_fat_tree(table, QStringLiteral("Lost files"));
    std::vector<recovery_item_s> filled;
    node_rows(model->top_node()->children.front(), {}, &filled);
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Copying the rows and making the model are left out of the timing. Each iteration then
        // sorts a fresh unsorted copy rather than rows sorted by the previous pass.
        state.PauseTiming();
        std::vector<recovery_item_s> rows = filled;
        recovery_model_c table_model(&rows);
        state.ResumeTiming();
        table_model.sort_by_column(column);
    }
    state.counters["rows"] = static_cast<double>(filled.size());
}
// One run per column; state.range(0) hands the column to sort_by_column.
BENCHMARK(BM_SortTable)
    ->Arg(kColumnName)
    ->Arg(kColumnSize)
    ->Arg(kColumnDate1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

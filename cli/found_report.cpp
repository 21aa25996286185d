#include "cli/found_report.h"

#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/common.h"
#include "i18n/format.h"
#include "scan/output_names.h"
#include "scan/recovery_base.h"

namespace cli {

namespace {
constexpr int kMaxDepth = 512;

QString date_text(int64_t seconds) {
    if (seconds <= 0) return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
}  // namespace

std::vector<listed_item> listed_items(const scan_report& report) {
    std::unordered_map<int64_t, const found_item*> by_id;
    for (const auto& item : report.items) by_id.emplace(item.id, &item);
    std::vector<listed_item> out;
    std::unordered_set<int64_t> visited;
    auto root = by_id.find(report.root_id);
    if (root == by_id.end()) return out;
    visited.insert(report.root_id);
    // Depth-first with an explicit stack: a crafted volume cannot overflow ours.
    struct frame {
        const found_item* item;
        QString path;
        int depth;
    };
    std::vector<frame> stack{{root->second, QString(), 0}};
    while (!stack.empty()) {
        frame f = stack.back();
        stack.pop_back();
        std::vector<const found_item*> dirs, files;
        for (int64_t child_id : f.item->children) {
            auto it = by_id.find(child_id);
            if (it == by_id.end() || child_id == f.item->id) continue;
            const found_item* child = it->second;
            if (child->directory) {
                if (child->has_files && f.depth < kMaxDepth && !visited.count(child_id)) dirs.push_back(child);
            } else {
                files.push_back(child);
            }
        }
        auto by_name = [](const found_item* a, const found_item* b) { return a->name < b->name; };
        std::sort(dirs.begin(), dirs.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);
        for (const found_item* file : files)
            out.push_back({file, f.path + u'/' + file->name, f.depth + 1});
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            visited.insert((*it)->id);
            stack.push_back({*it, f.path + u'/' + (*it)->name, f.depth + 1});
        }
        if (f.item->id != report.root_id) out.push_back({f.item, f.path, f.depth});
    }
    // Folders were appended after their files; order by path for a stable listing.
    std::stable_sort(out.begin(), out.end(), [](const listed_item& a, const listed_item& b) {
        const QString pa = a.item->directory ? a.path + u'/' : a.path;
        const QString pb = b.item->directory ? b.path + u'/' : b.path;
        return pa < pb;
    });
    return out;
}

void print_report(const scan_report& report, bool json) {
    const auto listed = listed_items(report);
    if (json) {
        QJsonArray items;
        for (const auto& l : listed) {
            const found_item& i = *l.item;
            items.append(QJsonObject{
                {QStringLiteral("id"), static_cast<qint64>(i.id)},
                {QStringLiteral("parent"), static_cast<qint64>(i.parent)},
                {QStringLiteral("name"), i.name},
                {QStringLiteral("path"), l.path},
                {QStringLiteral("size"), static_cast<qint64>(i.size)},
                {QStringLiteral("date1"), static_cast<qint64>(i.date1)},
                {QStringLiteral("date2"), static_cast<qint64>(i.date2)},
                {QStringLiteral("flags"), static_cast<qint64>(i.flags)},
                {QStringLiteral("directory"), i.directory},
                {QStringLiteral("deleted"), i.deleted},
            });
        }
        print_json(QJsonDocument(QJsonObject{
            {QStringLiteral("method"), report.method},
            {QStringLiteral("entries_read"), static_cast<qint64>(report.entries_read)},
            {QStringLiteral("found"), static_cast<qint64>(report.found)},
            {QStringLiteral("items"), items},
        }));
        return;
    }
    int files = 0;
    for (const auto& l : listed) {
        const QString indent(2 * (l.depth - 1), u' ');
        if (l.item->directory) {
            print_line(QStringLiteral("%1%2/").arg(indent, l.item->name));
        } else {
            ++files;
            print_line(QStringLiteral("%1%2  %3  %4  %5  [id %6]")
                           .arg(indent, l.item->name, format_size(l.item->size), date_text(l.item->date1),
                                date_text(l.item->date2))
                           .arg(l.item->id));
        }
    }
    print_line(QStringLiteral("%1 scan: %2 entries read, %3 kept, %4 recoverable files listed")
                   .arg(report.method.toUpper())
                   .arg(report.entries_read)
                   .arg(report.found)
                   .arg(files));
}

int recover_report(const scan_report& report, recovery_base_c& scanner, const QString& folder) {
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("%1: cannot create the folder").arg(folder));
    scan::output_namer namer(folder);
    int ok = 0, failed = 0;
    for (const auto& l : listed_items(report)) {
        if (l.item->directory) continue;
        const QString target = namer.path_for(l.item->name);
        const int result = scanner.extract(l.item->id, target);
        if (result == 0) {
            ++ok;
            print_line(QStringLiteral("recovered %1 -> %2").arg(l.path, target));
        } else {
            ++failed;
            print_line(QStringLiteral("FAILED    %1 -> %2 (error %3)").arg(l.path, target).arg(result));
        }
    }
    print_line(QStringLiteral("%1 files recovered, %2 failed, into %3").arg(ok).arg(failed).arg(folder));
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace cli

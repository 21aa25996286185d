/*
 * Presents the results of a FAT or NTFS scan. listed_items turns the flat item list into an
 * ordered tree walk with a path and depth for each entry. print_report, recover_report and the
 * forensic report all start from that one list, so they agree on what is listed and in what order.
 * print_report writes either an indented tree or one JSON document. recover_report checks the
 * destination, extracts each listed file and records the result per file. finish_report orders
 * these calls so that in JSON mode the recovery results end up inside the single printed document.
 */
#include "cli/found_report.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/common.h"
#include "i18n/format.h"
#include "platform/output_file.h"
#include "scan/output_names.h"
#include "scan/recovery_base.h"

namespace cli {

namespace {
// Folders are pushed only while their parent's depth is below this, so the walk goes no deeper.
constexpr int kMaxDepth = 512;

QString date_text(int64_t seconds) {
    // Zero or negative stands for no date and prints as a dash.
    if (seconds <= 0) return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
}  // namespace

std::vector<listed_item> listed_items(const scan_report& report) {
    std::unordered_map<int64_t, const found_item*> by_id;
    // emplace keeps the first item with a given id; a repeated id later in the list is ignored.
    for (const auto& item : report.items) by_id.emplace(item.id, &item);
    std::vector<listed_item> out;
    std::unordered_set<int64_t> visited;
    auto root = by_id.find(report.root_id);
    // Without the root item nothing is listed.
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
            // Links to unknown ids, and an item naming itself as its own child, are skipped.
            if (it == by_id.end() || child_id == f.item->id) continue;
            const found_item* child = it->second;
            if (child->directory) {
                // A folder is shown if files were found under it or, when the report asks for it,
                // if it is deleted even though empty.
                const bool shown =
                    child->has_files || (report.list_empty_deleted_folders && child->deleted);
                // visited keeps a folder that was already reached from walking again, which stops
                // cycles between folders.
                if (shown && f.depth < kMaxDepth && !visited.count(child_id)) dirs.push_back(child);
            } else {
                files.push_back(child);
            }
        }
        auto by_name = [](const found_item* a, const found_item* b) { return a->name < b->name; };
        std::sort(dirs.begin(), dirs.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);
        // Files go out at once; a child's path is the parent's path plus / and its name, so a root
        // file a.txt becomes /a.txt at depth 1.
        for (const found_item* file : files)
            out.push_back({file, f.path + u'/' + file->name, f.depth + 1});
        // Pushed in reverse so that the stack pops the folders in name order.
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            visited.insert((*it)->id);
            stack.push_back({*it, f.path + u'/' + (*it)->name, f.depth + 1});
        }
        // The folder's own entry is appended after its files; the root gets no entry.
        if (f.item->id != report.root_id) out.push_back({f.item, f.path, f.depth});
    }
    // Folders were appended after their files; order by path for a stable listing.
    std::stable_sort(out.begin(), out.end(), [](const listed_item& a, const listed_item& b) {
        // The trailing / keeps a folder next to its contents: since '-' sorts below '/',
        // /docs-old, /docs/, /docs/a.txt is the order, while bare /docs would be split from
        // /docs/a.txt by /docs-old.
        const QString pa = a.item->directory ? a.path + u'/' : a.path;
        const QString pb = b.item->directory ? b.path + u'/' : b.path;
        return pa < pb;
    });
    return out;
}

void print_report(const scan_report& report, bool json, const QJsonObject* recovery) {
    const auto listed = listed_items(report);
    if (json) {
        QJsonArray items;
        for (const auto& l : listed) {
            const found_item& i = *l.item;
            QJsonObject o{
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
            };
            // clusters_in_use is added only where it is known; -1 leaves the key out.
            if (i.clusters_in_use >= 0)
                o.insert(QStringLiteral("clusters_in_use"), static_cast<qint64>(i.clusters_in_use));
            items.append(o);
        }
        QJsonObject doc{
            {QStringLiteral("method"), report.method},
            {QStringLiteral("entries_read"), static_cast<qint64>(report.entries_read)},
            {QStringLiteral("found"), static_cast<qint64>(report.found)},
            {QStringLiteral("items"), items},
        };
        if (recovery) doc.insert(QStringLiteral("recovery"), *recovery);
        print_json(QJsonDocument(doc));
        return;
    }
    int files = 0;
    for (const auto& l : listed) {
        // Two spaces per level below the root; root entries have depth 1 and no indent.
        const QString indent(2 * (l.depth - 1), u' ');
        if (l.item->directory) {
            print_line(QStringLiteral("%1%2/").arg(indent, printable(l.item->name)));
        } else {
            ++files;
            QString estimate;
            // A count of 0 or more shows an estimate; -1 shows nothing.
            if (l.item->clusters_in_use == 0)
                estimate = QStringLiteral("  all clusters free");
            else if (l.item->clusters_in_use > 0)
                estimate = QStringLiteral("  %1 clusters in use").arg(l.item->clusters_in_use);
            print_line(QStringLiteral("%1%2  %3  %4  %5  [id %6]%7")
                           .arg(indent, printable(l.item->name), format_size(l.item->size), date_text(l.item->date1),
                                date_text(l.item->date2))
                           .arg(l.item->id)
                           .arg(estimate));
        }
    }
    // files counts only the file lines printed above; found is the scanner's own number.
    print_line(QStringLiteral("%1 scan: %2 entries read, %3 kept, %4 recoverable files listed")
                   .arg(report.method.toUpper())
                   .arg(report.entries_read)
                   .arg(report.found)
                   .arg(files));
}

namespace {

// Gives a recovered file the time it was last written on the volume.
void set_modified(const QString& path, int64_t seconds) {
    // A non-positive date means unknown, so the file keeps the time extraction gave it.
    if (seconds <= 0) return;
    QFile f(path);
    // Opened because setFileTime works only on an open file.
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
}

}  // namespace

int recover_report(const scan_report& report, recovery_base_c& scanner, const QString& folder,
                   QJsonObject* json) {
    if (json) json->insert(QStringLiteral("folder"), folder);
    const std::vector<listed_item> listed = listed_items(report);
    std::vector<scan::planned_file> plan;
    for (const auto& l : listed)
        if (!l.item->directory) plan.push_back({l.path, l.item->size});
    QString problem = prepare_destination(folder, report.source, plan, report.allow_same_device);
    // Checked only once the destination is acceptable; either problem stops the run before any
    // file is extracted.
    if (problem.isEmpty()) problem = scanner.source_problem();
    if (!problem.isEmpty()) {
        if (json) json->insert(QStringLiteral("error"), problem);
        return fail(problem);
    }
    // One namer per destination folder, so that names are handed out per folder.
    std::map<QString, std::unique_ptr<scan::output_namer>> namers;
    QJsonArray results;
    int ok = 0, failed = 0;
    for (const auto& l : listed) {
        if (l.item->directory) continue;
        // The folders the file was in, each made safe as one path element.
        const QStringList parts = l.path.split(u'/', Qt::SkipEmptyParts);
        QString dir = folder;
        if (report.recover_into_folders)
            for (qsizetype i = 0; i + 1 < parts.size(); ++i)
                dir += u'/' + scan::safe_file_name(parts[i]);
        QString target;
        QString why;
        // If the folder cannot be made, the file fails with the folder as its target and nothing
        // is extracted.
        if (auto e = platform::make_folder(dir)) {
            target = dir;
            why = reason_for(dir, e.message);
        } else {
            auto& namer = namers[dir];
            // Namers are created on first use and kept per folder, so two files of one name in one
            // folder get distinct names across the loop.
            if (!namer) namer = std::make_unique<scan::output_namer>(dir);
            target = namer->path_for(l.item->name);
            const int result = scanner.extract(l.item->id, target);
            // The volume's last-write time is applied only after a successful extract.
            if (result == 0)
                set_modified(target, l.item->date1);
            else
                why = reason_for(target, scanner.extract_error());
            // So that a nonzero result always counts as a failure even when no reason text came
            // back.
            if (why.isEmpty() && result != 0) why = QStringLiteral("error %1").arg(result);
        }
        if (why.isEmpty()) {
            ++ok;
            if (!json) print_line(QStringLiteral("recovered %1 -> %2").arg(printable(l.path), printable(target)));
        } else {
            ++failed;
            if (!json)
                print_line(QStringLiteral("FAILED    %1 -> %2: %3").arg(printable(l.path), printable(target), printable(why)));
        }
        if (json) {
            QJsonObject r{
                {QStringLiteral("id"), static_cast<qint64>(l.item->id)},
                {QStringLiteral("path"), l.path},
                {QStringLiteral("target"), target},
                {QStringLiteral("recovered"), why.isEmpty()},
            };
            if (!why.isEmpty()) r.insert(QStringLiteral("error"), why);
            results.append(r);
        }
    }
    if (json) {
        json->insert(QStringLiteral("recovered"), ok);
        json->insert(QStringLiteral("failed"), failed);
        json->insert(QStringLiteral("files"), results);
    } else {
        print_line(QStringLiteral("%1 files recovered, %2 failed, into %3").arg(ok).arg(failed).arg(printable(folder)));
    }
    // One failed file makes the whole recovery report failure.
    return failed == 0 ? kExitOk : kExitFailed;
}

int finish_report(const scan_report& report, recovery_base_c& scanner, bool json,
                  const QString& recover_dir) {
    // With no recovery asked for, only the listing is printed.
    if (recover_dir.isEmpty()) {
        print_report(report, json);
        return kExitOk;
    }
    // Text mode prints the tree first, then one line per recovered file.
    if (!json) {
        print_report(report, false);
        return recover_report(report, scanner, recover_dir);
    }
    QJsonObject recovery;
    // JSON mode recovers first and then prints one document with the results under recovery; the
    // status comes from the recovery.
    const int status = recover_report(report, scanner, recover_dir, &recovery);
    print_report(report, true, &recovery);
    return status;
}

}  // namespace cli

#include "cli/found_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/common.h"
#include "i18n/format.h"
#include "platform/output_file.h"
#include "scan/output_names.h"
#include "scan/recovery_base.h"

namespace cli {

namespace {
constexpr int kMaxDepth = 512;

// "yyyy-MM-dd HH:mm:ss" in UTC, or "-" for no date; the number of characters written
// (at most 19). Done by hand: tens of thousands of rows go through here and the general
// date formatter dominated the listing.
int date_chars(int64_t seconds, char* text) {
    if (seconds <= 0) {
        text[0] = '-';
        return 1;
    }
    int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian, 400-year eras).
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year > 9999) {
        text[0] = '-';
        return 1;
    }
    auto put = [text](int at, int64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = ' ';
    put(11, rest / 3600, 2);
    text[13] = ':';
    put(14, rest / 60 % 60, 2);
    text[16] = ':';
    put(17, rest % 60, 2);
    return 19;
}

void append_date(QByteArray& out, int64_t seconds) {
    char text[19];
    out.append(text, date_chars(seconds, text));
}

// A JSON string: UTF-8, with quotes, backslashes and control characters escaped.
void append_json_string(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out.append('\\').append(c);
        } else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            out.append(escaped, 6);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

void append_json_field(QByteArray& out, const char* key, int64_t value) {
    out.append(",\"").append(key).append("\":").append(QByteArray::number(static_cast<qlonglong>(value)));
}

void append_json_field(QByteArray& out, const char* key, bool value) {
    out.append(",\"").append(key).append("\":").append(value ? "true" : "false");
}

// Sibling order of the listing: by name, a folder as if its name ended in '/', so that
// walking the tree gives the same order as sorting every path.
bool listed_before(const found_item* a, const found_item* b) {
    const qsizetype na = a->name.size(), nb = b->name.size();
    const QChar* pa = a->name.constData();
    const QChar* pb = b->name.constData();
    for (qsizetype i = 0;; ++i) {
        const int ua = i < na ? pa[i].unicode() : (i == na && a->directory ? u'/' : -1);
        const int ub = i < nb ? pb[i].unicode() : (i == nb && b->directory ? u'/' : -1);
        if (ua != ub) return ua < ub;
        if (ua < 0) return false;
    }
}
}  // namespace

std::vector<listed_item> listed_items(const scan_report& report) {
    std::unordered_map<int64_t, const found_item*> by_id;
    by_id.reserve(report.items.size());
    for (const auto& item : report.items) by_id.emplace(item.id, &item);
    std::vector<listed_item> out;
    std::unordered_set<int64_t> visited;
    auto root = by_id.find(report.root_id);
    if (root == by_id.end()) return out;
    visited.insert(report.root_id);
    // Depth-first with an explicit stack: a crafted volume cannot overflow ours. Each
    // folder comes before what it holds, siblings in listed_before order.
    struct frame {
        const found_item* item;
        QString path;
        int depth;
    };
    std::vector<frame> stack{{root->second, QString(), 0}};
    std::vector<const found_item*> children;
    while (!stack.empty()) {
        frame f = std::move(stack.back());
        stack.pop_back();
        if (f.item->id != report.root_id) out.push_back({f.item, f.path, f.depth});
        if (!f.item->directory && f.item->id != report.root_id) continue;
        children.clear();
        for (int64_t child_id : f.item->children) {
            auto it = by_id.find(child_id);
            if (it == by_id.end() || child_id == f.item->id) continue;
            const found_item* child = it->second;
            if (child->directory) {
                const bool shown =
                    child->has_files || (report.list_empty_deleted_folders && child->deleted);
                if (!shown || f.depth >= kMaxDepth || visited.count(child_id)) continue;
                visited.insert(child_id);
            }
            children.push_back(child);
        }
        std::sort(children.begin(), children.end(), listed_before);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({*it, f.path + u'/' + (*it)->name, f.depth + 1});
    }
    return out;
}

void print_report(const scan_report& report, bool json, const QJsonObject* recovery) {
    const auto listed = listed_items(report);
    if (json) {
        // Written by hand rather than through a document tree: a large volume lists tens
        // of thousands of items, and building the tree cost more than the scan.
        QByteArray out;
        out.reserve(static_cast<qsizetype>(listed.size()) * 256 + 256);
        out.append("{\n  \"method\": ");
        append_json_string(out, report.method);
        out.append(",\n  \"entries_read\": ").append(QByteArray::number(static_cast<qlonglong>(report.entries_read)));
        out.append(",\n  \"found\": ").append(QByteArray::number(static_cast<qlonglong>(report.found)));
        out.append(",\n  \"items\": [");
        bool first = true;
        for (const auto& l : listed) {
            const found_item& i = *l.item;
            out.append(first ? "\n    {\"id\":" : ",\n    {\"id\":");
            first = false;
            out.append(QByteArray::number(static_cast<qlonglong>(i.id)));
            append_json_field(out, "parent", i.parent);
            out.append(",\"name\":");
            append_json_string(out, i.name);
            out.append(",\"path\":");
            append_json_string(out, l.path);
            append_json_field(out, "size", static_cast<int64_t>(i.size));
            append_json_field(out, "date1", i.date1);
            append_json_field(out, "date2", i.date2);
            append_json_field(out, "flags", static_cast<int64_t>(i.flags));
            append_json_field(out, "directory", i.directory);
            append_json_field(out, "deleted", i.deleted);
            if (i.clusters_in_use >= 0) append_json_field(out, "clusters_in_use", i.clusters_in_use);
            if (report.method == QLatin1String("ntfs") && !i.directory) {
                if (i.recovery_percent >= 0)
                    append_json_field(out, "recovery_percent", int64_t{i.recovery_percent});
                else
                    out.append(",\"recovery_percent\":null");
                append_json_field(out, "compressed", i.compressed);
                append_json_field(out, "encrypted", i.encrypted);
            }
            out.append('}');
        }
        out.append(first ? "]" : "\n  ]");
        if (recovery)
            out.append(",\n  \"recovery\": ").append(QJsonDocument(*recovery).toJson(QJsonDocument::Compact));
        out.append("\n}\n");
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        std::fflush(stdout);
        return;
    }
    // One buffer for the whole listing: a large volume lists tens of thousands of lines.
    QByteArray text;
    text.reserve(static_cast<qsizetype>(listed.size()) * 96);
    const QByteArray indent(2 * kMaxDepth, ' ');
    int files = 0;
    for (const auto& l : listed) {
        text.append(indent.constData(), std::min<qsizetype>(indent.size(), 2 * (l.depth - 1)));
        // Names are shown with control characters escaped: a name cannot drive the terminal.
        text.append(printable(l.item->name).toLocal8Bit());
        if (l.item->directory) {
            text.append("/\n");
            continue;
        }
        ++files;
        text.append("  ").append(format_size(l.item->size).toLatin1());
        text.append("  ");
        append_date(text, l.item->date1);
        text.append("  ");
        append_date(text, l.item->date2);
        text.append("  [id ").append(QByteArray::number(static_cast<qlonglong>(l.item->id))).append(']');
        if (l.item->clusters_in_use == 0)
            text.append("  all clusters free");
        else if (l.item->clusters_in_use > 0)
            text.append("  ").append(QByteArray::number(static_cast<qlonglong>(l.item->clusters_in_use))).append(" clusters in use");
        if (l.item->recovery_percent >= 0)
            text.append("  ").append(QByteArray::number(l.item->recovery_percent)).append("% recoverable");
        if (l.item->compressed) text.append("  compressed");
        if (l.item->encrypted) text.append("  encrypted");
        text.append('\n');
    }
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    print_line(QStringLiteral("%1 scan: %2 entries read, %3 kept, %4 recoverable files listed")
                   .arg(report.method.toUpper())
                   .arg(report.entries_read)
                   .arg(report.found)
                   .arg(files));
}

namespace {

// Gives a recovered file the time it was last written on the volume.
void set_modified(const QString& path, int64_t seconds) {
    if (seconds <= 0) return;
    QFile f(path);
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
        if (auto e = platform::make_folder(dir)) {
            target = dir;
            why = reason_for(dir, e.message);
        } else {
            auto& namer = namers[dir];
            if (!namer) namer = std::make_unique<scan::output_namer>(dir);
            target = namer->path_for(l.item->name);
            const int result = scanner.extract(l.item->id, target);
            if (result == 0)
                set_modified(target, l.item->date1);
            else
                why = reason_for(target, scanner.extract_error());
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
    return failed == 0 ? kExitOk : kExitFailed;
}

int finish_report(const scan_report& report, recovery_base_c& scanner, bool json,
                  const QString& recover_dir) {
    if (recover_dir.isEmpty()) {
        print_report(report, json);
        return kExitOk;
    }
    if (!json) {
        print_report(report, false);
        return recover_report(report, scanner, recover_dir);
    }
    QJsonObject recovery;
    const int status = recover_report(report, scanner, recover_dir, &recovery);
    print_report(report, true, &recovery);
    return status;
}

}  // namespace cli

/*
 * Prints the result of a RAW scan, either as one JSON document or as text grouped by file type,
 * and extracts every hit into a folder. Listings and extracted files take the same name from
 * raw_row_name, so each listed row matches the file it becomes. print_raw_report reads the hits,
 * split records, damaged flags, type groups and problems from the scanner. The optional per-hit
 * files and scan extent add byte runs, hashes and scan progress. recover_raw checks the
 * destination and the scanned device before it writes anything, then extracts the hits in order.
 */
#include "cli/raw_report.h"

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "carve/sc_api.h"
#include "cli/common.h"
#include "cli/forensic_report.h"
#include "i18n/format.h"
#include "scan/output_names.h"
#include "scan/raw_recovery.h"

namespace cli {

namespace {
// Goes straight to stderr in the local 8-bit encoding, not through print_line, so scanner problems
// and config messages stay apart from the report lines.
void print_warning(const QString& text) {
    std::fprintf(stderr, "kestrafind-cli: warning: %s\n", text.toLocal8Bit().constData());
}
}  // namespace

// The number comes from hit.index, not from the position `index`. A hit at position 3 with index 7
// and type "jpg" is named "00000007.jpg". `index` must be below hits().size(), because nothing
// here checks it.
QString raw_row_name(const raw_recovery_c& scanner, size_t index) {
    const raw_hit_s& hit = scanner.hits()[index];
    return QString::asprintf("%08llu.", static_cast<unsigned long long>(hit.index)) + raw_hit_type(hit);
}

namespace {

// "rebuilt from 2 pieces: 1048576+20480, 1179648+12288" or "partial: ..." for split hits.
QString pieces_text(const scan::raw_split_s& split) {
    QStringList parts;
    // Each piece is written as byte offset plus length, in the order extraction joins them.
    for (const carve::piece_s& p : split.pieces) parts << QStringLiteral("%1+%2").arg(p.offset).arg(p.length);
    // Only a rebuilt split states its piece count; a partial one says where it ends instead.
    const QString what = split.partial ? QStringLiteral("partial, ends at a break")
                                       : QStringLiteral("rebuilt from %1 pieces").arg(split.pieces.size());
    return what + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

}  // namespace

void print_raw_report(const raw_recovery_c& scanner, bool json, const std::vector<report_file>* files,
                      uint64_t volume_offset, const raw_scan_extent* scan) {
    const auto& hits = scanner.hits();
    if (json) {
        QJsonArray items;
        for (size_t i = 0; i < hits.size(); ++i) {
            // "id" is the position in hits(), the same number recover_raw passes to extract().
            // "name" carries the hit's own index, so the two numbers can differ.
            QJsonObject item{
                {QStringLiteral("id"), static_cast<qint64>(i)},
                {QStringLiteral("type"), raw_hit_type(hits[i])},
                {QStringLiteral("name"), raw_row_name(scanner, i)},
                {QStringLiteral("offset"), static_cast<qint64>(hits[i].offset)},
                {QStringLiteral("size"), static_cast<qint64>(hits[i].size)},
            };
            // Split hits: the state and the pieces extraction writes, in order.
            const scan::raw_split_s* split = scanner.split_of(hits[i].index);
            // split_of is keyed by hit.index, not by position. A hit with no split record is
            // "contiguous"; otherwise the partial flag chooses between "partial" and "rebuilt".
            item.insert(QStringLiteral("state"), !split ? QStringLiteral("contiguous")
                                                  : split->partial ? QStringLiteral("partial")
                                                                   : QStringLiteral("rebuilt"));
            item.insert(QStringLiteral("damaged"), scanner.damaged(i));
            if (split) {
                QJsonArray pieces;
                for (const carve::piece_s& p : split->pieces)
                    pieces.append(QJsonObject{{QStringLiteral("offset"), static_cast<qint64>(p.offset)},
                                              {QStringLiteral("length"), static_cast<qint64>(p.length)}});
                item.insert(QStringLiteral("pieces"), pieces);
            }
            // Files pair with hits by position. When the vector is shorter, the later items simply
            // lack "byte_runs" and "sha256".
            if (files && i < files->size()) {
                const report_file& file = (*files)[i];
                item.insert(QStringLiteral("byte_runs"), runs_json(file, volume_offset));
                // An empty digest means the file was not hashed, so the key is left out rather
                // than written empty.
                if (!file.sha256.isEmpty())
                    item.insert(QStringLiteral("sha256"), QString::fromLatin1(file.sha256.toHex()));
            }
            items.append(item);
        }
        QJsonObject report{
            {QStringLiteral("method"), QStringLiteral("raw")},
            {QStringLiteral("found"), static_cast<qint64>(hits.size())},
            {QStringLiteral("items"), items},
        };
        // Only a fresh scan passes an extent, so a loaded scan file's JSON carries no progress and
        // no problems.
        if (scan) {
            report.insert(QStringLiteral("scanned"), static_cast<qint64>(scan->scanned_bytes));
            report.insert(QStringLiteral("total"), static_cast<qint64>(scan->total_bytes));
            // True whenever the scan ended early, for example after 500 of 1000 bytes.
            report.insert(QStringLiteral("stopped"), scan->scanned_bytes < scan->total_bytes);
            report.insert(QStringLiteral("problems"), QJsonArray::fromStringList(scanner.problems()));
        }
        print_json(QJsonDocument(report));
        return;
    }
    std::vector<std::string> types;
    for (const auto& [type, indices] : scanner.type_groups()) types.push_back(type);
    // Sorting by name makes the folder order stable whatever order type_groups yields.
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        print_line(QString::fromLatin1(type.c_str()) + u'/');
        // The groups hold positions into hits(), which is why they index hits and damaged()
        // directly while split_of still takes hit.index.
        for (uint64_t index : scanner.type_groups().at(type)) {
            // A loaded file may name hits that are not in it.
            if (index >= hits.size()) continue;
            const raw_hit_s& hit = hits[size_t(index)];
            QString line = QStringLiteral("  %1  %2  offset %3  [id %4]")
                               .arg(raw_row_name(scanner, size_t(index)), format_size(hit.size))
                               .arg(hit.offset)
                               .arg(index);
            if (const scan::raw_split_s* split = scanner.split_of(hit.index))
                line += QStringLiteral("  (%1)").arg(pieces_text(*split));
            if (scanner.damaged(size_t(index))) line += QStringLiteral("  damaged: ends where its structure broke");
            print_line(line);
        }
    }
    // The file count is every hit, including any a group skipped above.
    print_line(QStringLiteral("RAW scan: %1 files found in %2 types").arg(hits.size()).arg(types.size()));
    int rebuilt = 0, partial = 0;
    // Each split record counts once, as partial or as rebuilt.
    for (const auto& [index, split] : scanner.splits()) (split.partial ? partial : rebuilt) += 1;
    if (rebuilt || partial)
        print_line(QStringLiteral("%1 split files rebuilt from pieces; %2 files partial (they break off and "
                                  "no piece carries them on)")
                       .arg(rebuilt)
                       .arg(partial));
    if (scan)
        for (const QString& problem : scanner.problems()) print_warning(problem);
    // The percentage has one decimal: 256 MiB of 1 GiB prints 25.0%. A zero total prints 0.0
    // instead of dividing.
    if (scan && scan->scanned_bytes < scan->total_bytes)
        print_line(QStringLiteral("Stopped: scanned %1 of %2 (%3%)")
                       .arg(format_size(scan->scanned_bytes), format_size(scan->total_bytes))
                       .arg(scan->total_bytes ? 100.0 * double(scan->scanned_bytes) / double(scan->total_bytes) : 0.0,
                            0, 'f', 1));
}

int recover_raw(raw_recovery_c& scanner, const QString& folder, bool allow_same_device) {
    std::vector<scan::planned_file> plan;
    // The plan lists every row name with its size, so prepare_destination judges the whole
    // recovery before any file is written.
    for (size_t i = 0; i < scanner.hits().size(); ++i) plan.push_back({raw_row_name(scanner, i), scanner.hits()[i].size});
    QString problem = prepare_destination(folder, scanner.device_path(), plan, allow_same_device);
    // The source is checked only when the destination passed, so a failure reports the first
    // problem found, and nothing is extracted.
    if (problem.isEmpty()) problem = scanner.source_problem();
    if (!problem.isEmpty()) return fail(problem);
    // path_for makes names unique within the flat folder, so the printed target can differ from
    // the row name.
    scan::output_namer namer(folder);
    int ok = 0, failed = 0;
    for (size_t i = 0; i < scanner.hits().size(); ++i) {
        const QString name = raw_row_name(scanner, i);
        const QString target = namer.path_for(name);
        // Extraction goes by position. A nonzero result counts as a failure, and the loop still
        // goes on with the remaining hits.
        const int result = scanner.extract(static_cast<int64_t>(i), target);
        if (result == 0) {
            ++ok;
            print_line(QStringLiteral("recovered %1 -> %2").arg(name, printable(target)));
        } else {
            ++failed;
            // extract_error is read right after the failed call, before the next extract can
            // replace it.
            print_line(QStringLiteral("FAILED    %1 -> %2: %3")
                           .arg(name, printable(target), printable(reason_for(target, scanner.extract_error()))));
        }
    }
    print_line(QStringLiteral("%1 files recovered, %2 failed, into %3").arg(ok).arg(failed).arg(printable(folder)));
    return failed == 0 ? kExitOk : kExitFailed;
}

void load_carve_config() {
    // An empty reason means the file was loaded; any other text is only a warning, and scanning
    // goes on.
    const QString why = raw_recovery_c::load_signature_config();
    if (!why.isEmpty()) print_warning(why);
}

}  // namespace cli

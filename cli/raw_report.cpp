#include "cli/raw_report.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "carve/sc_api.h"
#include "cli/common.h"
#include "i18n/format.h"
#include "scan/output_names.h"
#include "scan/raw_recovery.h"

namespace cli {

QString raw_row_name(const raw_recovery_c& scanner, size_t index) {
    const raw_hit_s& hit = scanner.hits()[index];
    return QString::asprintf("%08llu.", static_cast<unsigned long long>(hit.index)) + raw_hit_type(hit);
}

void print_raw_report(const raw_recovery_c& scanner, bool json) {
    const auto& hits = scanner.hits();
    if (json) {
        QJsonArray items;
        for (size_t i = 0; i < hits.size(); ++i) {
            items.append(QJsonObject{
                {QStringLiteral("id"), static_cast<qint64>(i)},
                {QStringLiteral("type"), raw_hit_type(hits[i])},
                {QStringLiteral("name"), raw_row_name(scanner, i)},
                {QStringLiteral("offset"), static_cast<qint64>(hits[i].offset)},
                {QStringLiteral("size"), static_cast<qint64>(hits[i].size)},
            });
        }
        print_json(QJsonDocument(QJsonObject{
            {QStringLiteral("method"), QStringLiteral("raw")},
            {QStringLiteral("found"), static_cast<qint64>(hits.size())},
            {QStringLiteral("items"), items},
        }));
        return;
    }
    std::vector<std::string> types;
    for (const auto& [type, indices] : scanner.type_groups()) types.push_back(type);
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        print_line(QString::fromLatin1(type.c_str()) + u'/');
        for (uint64_t index : scanner.type_groups().at(type)) {
            // A loaded file may name hits that are not in it.
            if (index >= hits.size()) continue;
            const raw_hit_s& hit = hits[size_t(index)];
            print_line(QStringLiteral("  %1  %2  offset %3  [id %4]")
                           .arg(raw_row_name(scanner, size_t(index)), format_size(hit.size))
                           .arg(hit.offset)
                           .arg(index));
        }
    }
    print_line(QStringLiteral("RAW scan: %1 files found in %2 types").arg(hits.size()).arg(types.size()));
}

int recover_raw(raw_recovery_c& scanner, const QString& folder) {
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("%1: cannot create the folder").arg(folder));
    scan::output_namer namer(folder);
    int ok = 0, failed = 0;
    for (size_t i = 0; i < scanner.hits().size(); ++i) {
        const QString name = raw_row_name(scanner, i);
        const QString target = namer.path_for(name);
        const int result = scanner.extract(static_cast<int64_t>(i), target);
        if (result == 0) {
            ++ok;
            print_line(QStringLiteral("recovered %1 -> %2").arg(name, target));
        } else {
            ++failed;
            print_line(QStringLiteral("FAILED    %1 -> %2 (error %3)").arg(name, target).arg(result));
        }
    }
    print_line(QStringLiteral("%1 files recovered, %2 failed, into %3").arg(ok).arg(failed).arg(folder));
    return failed == 0 ? kExitOk : kExitFailed;
}

void load_carve_config() {
    if (QFileInfo::exists(QStringLiteral("./Kestrafind.conf"))) {
        raw_recovery_c::load_signature_config();
        return;
    }
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/Kestrafind.conf");
    if (QFileInfo::exists(beside)) {
        sc_load_config(beside.toLocal8Bit().constData());
        return;
    }
    raw_recovery_c::load_signature_config();  // says that the built-in set is used
}

}  // namespace cli

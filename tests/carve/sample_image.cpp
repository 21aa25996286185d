/*
 * Runs the Python generator into a directory, then reads its manifest.json into a sample_image
 * that lists each placed file's name, type, byte offset, size and sample name. original() reads a
 * sample's bytes back from the files folder, so a carved copy can be compared with it.
 */
#include "carve/sample_image.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fixtures/images.h"

namespace carve_test {

QByteArray sample_image::original(const placed_file& f) const {
    QFile file(dir + QStringLiteral("/files/") + f.sample);
    // An unreadable or missing sample yields an empty array, which equals no non-empty carved
    // file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

std::optional<sample_image> make_sample_image(const QString& dir, const QStringList& args) {
    // Debian's own interpreter: it has Pillow.
    const QString script = QStringLiteral(KF_SOURCE_DIR "/scripts/make_carve_image.py");
    if (!fixtures::run(QStringLiteral("/usr/bin/python3"), QStringList{script, dir} + args)) return std::nullopt;
    QFile manifest(dir + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(manifest.readAll()).object();
    sample_image out;
    out.dir = dir;
    out.image = dir + QStringLiteral("/image.raw");
    for (const auto& v : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        // JSON numbers come back as doubles, so offsets and sizes stay exact only up to 2^53; a
        // missing key reads as an empty string or 0.
        out.files.push_back({o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("type")).toString(),
                             uint64_t(o.value(QStringLiteral("offset")).toDouble()),
                             uint64_t(o.value(QStringLiteral("size")).toDouble()),
                             o.value(QStringLiteral("sample")).toString()});
    }
    return out;
}

}  // namespace carve_test

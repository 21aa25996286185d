#pragma once
// The mixed-file image of scripts/make_carve_image.py: real files of every carved type
// between random filler, with a manifest of what lies where.

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace carve_test {

struct placed_file {
    QString name;  // file name under files/ of the first copy
    QString type;
    uint64_t offset = 0;
    uint64_t size = 0;
    QString sample;  // the original under files/
};

struct sample_image {
    QString dir;
    QString image;
    std::vector<placed_file> files;
    QByteArray original(const placed_file& f) const;
};

// Makes the image in `dir` (extra script arguments in `args`); nullopt when the
// generator cannot run (the reason goes to stderr).
std::optional<sample_image> make_sample_image(const QString& dir, const QStringList& args = {});

}  // namespace carve_test

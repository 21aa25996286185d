// The DFXML report of a FAT scan: every deleted file's byte runs lead to its bytes on the
// image, in file order, and hash to the SHA-256 the report gives, including a file whose
// free clusters lie around a live file.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <map>

#include "fat_testkit.h"

using namespace fattest;

namespace {

QByteArray pattern(int size, char salt) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + salt) & 0xFF);
    return data;
}

struct reported_file {
    QByteArray bytes;  // what the runs point at on the image
    QByteArray sha256;
    int runs = 0;
};

// filename -> the runs' bytes and the reported hash.
std::map<QString, reported_file> read_report(const QString& report, const QByteArray& image) {
    std::map<QString, reported_file> files;
    QFile f(report);
    if (!f.open(QIODevice::ReadOnly)) return files;
    QXmlStreamReader xml(&f);
    QString name;
    reported_file current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("fileobject")) {
            name.clear();
            current = {};
        } else if (xml.isStartElement() && xml.name() == QLatin1String("filename")) {
            name = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("byte_run")) {
            const auto a = xml.attributes();
            const qint64 offset = a.value(QLatin1String("img_offset")).toLongLong();
            const qint64 length = a.value(QLatin1String("len")).toLongLong();
            current.bytes += image.mid(offset, length);
            ++current.runs;
        } else if (xml.isStartElement() && xml.name() == QLatin1String("hashdigest")) {
            current.sha256 = QByteArray::fromHex(xml.readElementText().toLatin1());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("fileobject")) {
            files[name] = current;
        }
    }
    return files;
}

}  // namespace

TEST(FatReport, ByteRunsLeadToTheFilesBytes) {
    fat_image image(16, 5000, 1);
    const uint32_t cluster = image.cluster_bytes();
    // A deleted file written around a live one: its clusters are a, a+1 and a+3.
    const QByteArray gone = pattern(int(cluster) * 2 + 200, 7);
    const uint32_t first = image.allocate(2);
    const uint32_t live_cluster = image.allocate(1);
    const uint32_t tail = image.allocate(1);
    image.write_data(first, gone.left(int(cluster) * 2));
    image.write_data(tail, gone.mid(int(cluster) * 2));
    image.free_chain(first);
    image.free_chain(tail);
    dir_entry deleted{"SPLIT   BIN", 0x20, first, static_cast<uint32_t>(gone.size())};
    deleted.deleted = true;
    image.put_entry(0, 0, deleted);
    // The live file in the middle, and a deleted file in three free clusters in a row.
    const QByteArray middle = pattern(300, 3);
    image.write_data(live_cluster, middle);
    image.put_entry(0, 1, dir_entry{"MIDDLE  TXT", 0x20, live_cluster, 300});
    const QByteArray whole = pattern(int(cluster) * 3, 11);
    const uint32_t run = image.allocate(3);
    image.write_data(run, whole);
    image.free_chain(run);
    dir_entry whole_entry{"WHOLE   DAT", 0x20, run, static_cast<uint32_t>(whole.size())};
    whole_entry.deleted = true;
    image.put_entry(0, 2, whole_entry);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fat16.img"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(image.bytes()), image.bytes().size());
    }
    const QString report = dir.filePath(QStringLiteral("report.xml"));
    QProcess p;
    p.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
    p.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"),
            {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"),
             QStringLiteral("--report"), report, QStringLiteral("--hash"), path});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    const auto files = read_report(report, image.bytes());
    const struct {
        const char* name;
        QByteArray data;
        int runs;
    } cases[] = {
        {"SPLIT.BIN", gone, 2},
        {"WHOLE.DAT", whole, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) {
            return f.first.endsWith(QLatin1String(c.name), Qt::CaseInsensitive) ||
                   f.first.endsWith(QString::fromLatin1(c.name).mid(1), Qt::CaseInsensitive);
        });
        ASSERT_NE(it, files.end());
        EXPECT_EQ(it->second.runs, c.runs);
        EXPECT_EQ(it->second.bytes, c.data);
        EXPECT_EQ(it->second.sha256, QCryptographicHash::hash(c.data, QCryptographicHash::Sha256));
    }
}

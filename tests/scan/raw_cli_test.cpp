// kestrafind-cli's RAW scan and load commands on a sample image: the listing, the JSON,
// recovery into a folder, and saving and loading the scan.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <unistd.h>

#include "carve/sample_image.h"
#include "fixtures/images.h"

namespace {

// status holds the exit code only for a normal exit; a crash or a run that did not finish leaves
// -1, so it fails every check against 0, 1 or 2.
struct result {
    int status = -1;
    QByteArray out, err;
};

// Runs the built binary from the build directory with up to 120 s to finish, then returns both
// output streams whole.
result cli(const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
    p.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// An unreadable or missing file gives an empty array, so comparisons against expected contents
// fail rather than abort.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every test gets a fresh temporary folder and a sample image restricted by --only to five types;
// the test is skipped when the image cannot be built.
class RawCli : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = carve_test::make_sample_image(dir_.path(),
                                                  {QStringLiteral("--only"), QStringLiteral("jpg,png,pdf,docx,mp4")});
        if (!made) GTEST_SKIP() << "the sample image could not be made";
        image_ = *made;
    }
    // The JSON items match the image's files, and the recovered folder holds them.
    void expect_listing_and_files(const QByteArray& json, const QString& folder) {
        // The listing must follow image_.files in order: each item's id equals its position, and
        // its name is the position padded to 8 digits plus the type. For example, item 3 of type
        // png is "00000003.png".
        const QJsonObject root = QJsonDocument::fromJson(json).object();
        EXPECT_EQ(root.value(QStringLiteral("method")).toString(), QStringLiteral("raw"));
        const QJsonArray items = root.value(QStringLiteral("items")).toArray();
        EXPECT_EQ(root.value(QStringLiteral("found")).toInt(), int(image_.files.size()));
        ASSERT_EQ(items.size(), qsizetype(image_.files.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items[i].toObject();
            const auto& f = image_.files[size_t(i)];
            const QString name = QStringLiteral("%1.%2").arg(i, 8, 10, QLatin1Char('0')).arg(f.type);
            EXPECT_EQ(item.value(QStringLiteral("id")).toInt(), i);
            EXPECT_EQ(item.value(QStringLiteral("type")).toString(), f.type);
            EXPECT_EQ(item.value(QStringLiteral("name")).toString(), name);
            // JSON numbers come back as doubles, so offsets and sizes compare exactly only while
            // they stay below 2^53.
            EXPECT_EQ(uint64_t(item.value(QStringLiteral("offset")).toDouble()), f.offset);
            EXPECT_EQ(uint64_t(item.value(QStringLiteral("size")).toDouble()), f.size);
            // An empty folder means the caller checks only the listing, with no recovered files.
            if (!folder.isEmpty()) {
                EXPECT_EQ(read_all(folder + u'/' + name), image_.original(f)) << name.toStdString();
            }
        }
    }
    QTemporaryDir dir_;
    carve_test::sample_image image_;
};

// One run scans, writes JSON, saves and recovers. The saved file is then loaded twice: once with
// JSON and recovery into a new folder, once as plain text.
TEST_F(RawCli, ScanSaveLoadAndRecover) {
    const QString sav = dir_.filePath(QStringLiteral("scan.sav"));
    const QString out = dir_.filePath(QStringLiteral("out"));
    auto scan = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--json"),
                     QStringLiteral("--save"), sav, QStringLiteral("--recover"), out, image_.image});
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    // The JSON document comes first; recovery lines follow it.
    const qsizetype end = scan.out.indexOf("\n}\n");
    // The match must be found, and not at position 0. left(end + 2) keeps everything up to and
    // including the closing brace.
    ASSERT_GT(end, 0);
    expect_listing_and_files(scan.out.left(end + 2), out);
    // Header, records, the identity section (16 + 52 bytes for an image) and the footer.
    EXPECT_EQ(QFileInfo(sav).size(), qint64(256 + 32 * image_.files.size() + 16 + 52 + 16));

    const QString again = dir_.filePath(QStringLiteral("again"));
    // Loading must reproduce the same listing and recover the same bytes, taken from the image
    // named in the saved file.
    auto load = cli({QStringLiteral("load"), sav, QStringLiteral("--json"), QStringLiteral("--recover"), again});
    ASSERT_EQ(load.status, 0) << load.err.toStdString();
    const qsizetype load_end = load.out.indexOf("\n}\n");
    ASSERT_GT(load_end, 0);
    expect_listing_and_files(load.out.left(load_end + 2), again);

    auto text = cli({QStringLiteral("load"), sav});
    ASSERT_EQ(text.status, 0) << text.err.toStdString();
    // Plain text groups names under a "type/" line, with each name indented by two spaces.
    EXPECT_TRUE(text.out.contains("jpg/\n  00000000.jpg  ")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("RAW scan: 5 files found in 5 types")) << text.out.toStdString();
}

// The disk is an 8 MiB sparse file with one DOS partition starting at sector 2048 and 8192 sectors
// long. The PNG sample is placed 4096 bytes into that partition. The test is skipped where sfdisk
// is not available.
TEST_F(RawCli, PartitionedImageIsScannedWholeOrByPartition) {
    fixtures::image_dir images;
    const QString disk = images.sparse(QStringLiteral("disk.img"), 8 << 20);
    if (!images.partition(disk, QStringLiteral("dos"), QStringLiteral("2048,8192,c\n"))) GTEST_SKIP() << "no sfdisk";
    const auto& png = image_.files[1];
    ASSERT_EQ(png.type, QStringLiteral("png"));
    const QString sample = dir_.filePath(QStringLiteral("files/")) + png.sample;
    ASSERT_TRUE(images.place(disk, sample, 2048 * 512 + 4096));
    struct target_case {
        QStringList extra;
        uint64_t offset;
    };
    // Scanning the whole disk must report offset 2048 × 512 + 4096 = 1052672. With --partition 1
    // the same hit must report 4096, measured from the partition start. In both cases exactly one
    // hit is expected, with the PNG's size.
    for (const auto& c : {target_case{{}, 2048 * 512 + 4096}, target_case{{QStringLiteral("--partition"), QStringLiteral("1")}, 4096}}) {
        auto r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"),
                                 QStringLiteral("--json")} + c.extra + QStringList{disk});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonArray items = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("items")).toArray();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(uint64_t(items[0].toObject().value(QStringLiteral("offset")).toDouble()), c.offset);
        EXPECT_EQ(uint64_t(items[0].toObject().value(QStringLiteral("size")).toDouble()), png.size);
    }
}

// 300 bytes of 'x' is longer than the header but is not a scan file; loading it exits 1 with a
// message naming why.
TEST_F(RawCli, FailuresAreReported) {
    const QString bad = dir_.filePath(QStringLiteral("bad.sav"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'x'));
    f.close();
    auto load = cli({QStringLiteral("load"), bad});
    EXPECT_EQ(load.status, 1);
    EXPECT_TRUE(load.err.contains("not a scan file")) << load.err.toStdString();

    // A saved scan of a volume that is gone lists its files but cannot recover them.
    QByteArray gone(256, '\0');
    // A hand-made 256-byte header naming a missing path, followed by one all-zero 32-byte record.
    // Loading it succeeds far enough to try recovery, which then exits 1.
    gone.replace(0, 12, "/no/such/vol");
    gone.append(QByteArray(32, '\0'));
    const QString gone_sav = dir_.filePath(QStringLiteral("gone.sav"));
    QFile g(gone_sav);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(gone);
    g.close();
    auto missing = cli({QStringLiteral("load"), gone_sav, QStringLiteral("--recover"), dir_.filePath(QStringLiteral("x"))});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("not present")) << missing.err.toStdString();

    // Nothing found: nothing to save.
    const QString empty = dir_.filePath(QStringLiteral("empty.img"));
    // 1 MiB of zeros yields no hits. The scan exits 1, and the save file must not be created at
    // all.
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write(QByteArray(1 << 20, '\0'));
    e.close();
    auto scan = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--save"),
                     dir_.filePath(QStringLiteral("e.sav")), empty});
    EXPECT_EQ(scan.status, 1);
    EXPECT_TRUE(scan.err.contains("no hits")) << scan.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("e.sav"))));
}

// The DFXML report and the JSON name, for every carved file, byte runs whose bytes on the
// image are the file and hash to the SHA-256 they give; the report passes the schema.
TEST_F(RawCli, ReportAndJsonGiveByteRunsAndHashes) {
    const QString report = dir_.filePath(QStringLiteral("report.xml"));
    auto scan = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--json"),
                     QStringLiteral("--hash"), QStringLiteral("--report"), report, image_.image});
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    const QByteArray image = read_all(image_.image);
    // Concatenates the runs in the order given, so a file stored in several runs is put back
    // together before comparing and hashing.
    const auto bytes_of = [&image](const std::vector<std::pair<qint64, qint64>>& runs) {
        QByteArray data;
        for (const auto& [offset, length] : runs) data += image.mid(offset, length);
        return data;
    };
    const auto sha = [](const QByteArray& data) {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    };

    // Each JSON item's byte_runs, read back from the image, must equal the original file and hash
    // to the item's sha256.
    const QJsonArray items = QJsonDocument::fromJson(scan.out).object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), qsizetype(image_.files.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject item = items[i].toObject();
        std::vector<std::pair<qint64, qint64>> runs;
        for (const auto& run : item.value(QStringLiteral("byte_runs")).toArray())
            runs.emplace_back(qint64(run.toObject().value(QStringLiteral("img_offset")).toDouble()),
                              qint64(run.toObject().value(QStringLiteral("len")).toDouble()));
        const QByteArray data = bytes_of(runs);
        EXPECT_EQ(data, image_.original(image_.files[size_t(i)])) << i;
        EXPECT_EQ(item.value(QStringLiteral("sha256")).toString(), sha(data)) << i;
    }

    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int objects = 0, matching = 0;
    std::vector<std::pair<qint64, qint64>> runs;
    // runs is cleared at each fileobject start and filled from its byte_run elements. Each
    // hashdigest is then compared with the hash of the runs gathered so far, so this relies on a
    // file object's byte runs coming before its digest. objects counts digests, so there must be
    // exactly one per carved file.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("fileobject")) runs.clear();
        if (xml.isStartElement() && xml.name() == QLatin1String("byte_run"))
            runs.emplace_back(xml.attributes().value(QStringLiteral("img_offset")).toLongLong(),
                              xml.attributes().value(QStringLiteral("len")).toLongLong());
        if (xml.isStartElement() && xml.name() == QLatin1String("hashdigest")) {
            ++objects;
            if (xml.readElementText() == sha(bytes_of(runs))) ++matching;
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(objects, int(image_.files.size()));
    EXPECT_EQ(matching, objects);

    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // Skipping here, after every other check has passed, still reports the whole test as skipped
    // when the schema tool is missing.
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                         QStringLiteral(KF_SOURCE_DIR "/tests/cli/dfxml_subset.xsd"), report});
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

// Each refusal must exit 1 with exactly one stderr line and nothing on stdout. An existing file is
// refused unless --force is given. The scanned image itself, and a device, are refused even with
// --force.
TEST_F(RawCli, SaveNeverReplacesWhatTheUserDidNotName) {
    const QByteArray image_bytes = read_all(image_.image);
    const QString existing = dir_.filePath(QStringLiteral("old.sav"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
    f.close();
    const struct {
        QStringList options;
        const char* says;
    } refused[] = {
        {{QStringLiteral("--save"), existing}, "old.sav already exists; --force replaces it"},
        {{QStringLiteral("--save"), image_.image}, "is the scanned volume itself"},
        {{QStringLiteral("--save"), image_.image, QStringLiteral("--force")}, "is the scanned volume itself"},
        {{QStringLiteral("--save"), QStringLiteral("/dev/null"), QStringLiteral("--force")}, "/dev/null is a device"},
    };
    for (const auto& c : refused) {
        auto r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw")} + c.options +
                     QStringList{image_.image});
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << "refused before scanning";
    }
    // Nothing was touched: the image and the existing save keep their bytes, and no default
    // "<image>.sav" appeared.
    EXPECT_EQ(read_all(image_.image), image_bytes);
    EXPECT_EQ(read_all(existing), QByteArray("precious"));
    EXPECT_FALSE(QFile::exists(image_.image + QStringLiteral(".sav")));

    auto forced = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--save"),
                       existing, QStringLiteral("--force"), image_.image});
    ASSERT_EQ(forced.status, 0) << forced.err.toStdString();
    // More than the 256-byte header shows that a real scan replaced the "precious" bytes.
    EXPECT_GT(QFileInfo(existing).size(), 256);
    auto named = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--save"),
                      dir_.filePath(QStringLiteral("plain")), image_.image});
    ASSERT_EQ(named.status, 0) << named.err.toStdString();
    // A save name without an extension gets ".sav" appended: "plain" is written as "plain.sav".
    EXPECT_TRUE(named.out.contains("scan saved to " + dir_.filePath(QStringLiteral("plain.sav")).toLocal8Bit()));
}

TEST_F(RawCli, LoadRefusesAnotherImageAtThePath) {
    const QString sav = dir_.filePath(QStringLiteral("scan.sav"));
    auto scan = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--save"), sav,
                     image_.image});
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    // The same scan in the layout from before identities: nothing to compare, so it loads.
    const QString old_sav = dir_.filePath(QStringLiteral("old.sav"));
    QFile old(old_sav);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Keeping only the header and records gives a file with no identity section, which is what the
    // layout-before-identities check needs.
    old.write(read_all(sav).left(256 + 32 * qsizetype(image_.files.size())));
    old.close();

    const QByteArray original = read_all(image_.image);
    QByteArray other_start = original;
    // Two ways the image can change. The first overwrites the first 4096 bytes with 0x77, keeping
    // the size. The second appends 1 MiB of zeros, keeping the start. Each must be reported with
    // its own reason.
    other_start.replace(0, 4096, QByteArray(4096, '\x77'));
    const struct {
        const char* what;
        QByteArray image;
        const char* says;
    } swapped[] = {
        {"other first sectors", other_start, "its first sectors differ"},
        {"other size", original + QByteArray(1 << 20, '\0'), "its size is"},
    };
    for (const auto& c : swapped) {
        QFile img(image_.image);
        // The image is rewritten from the case's bytes on every pass, so each case starts from its
        // own content rather than the previous case's change.
        ASSERT_TRUE(img.open(QIODevice::WriteOnly | QIODevice::Truncate));
        img.write(c.image);
        img.close();
        const QString out = dir_.filePath(QStringLiteral("out"));
        auto load = cli({QStringLiteral("load"), sav, QStringLiteral("--recover"), out});
        EXPECT_EQ(load.status, 1) << c.what;
        EXPECT_TRUE(load.err.contains("is not the volume that was scanned: ") && load.err.contains(c.says))
            << c.what << ": " << load.err.toStdString();
        // Refusal happens before recovery begins, so the output folder must not even be created.
        // The old-layout file still loads because it carries nothing to compare.
        EXPECT_FALSE(QFile::exists(out)) << c.what;
        auto loose = cli({QStringLiteral("load"), old_sav});
        EXPECT_EQ(loose.status, 0) << c.what << ": " << loose.err.toStdString();
    }
}

TEST_F(RawCli, RecoveryNeverWritesThroughAPlantedLink) {
    const QString out = dir_.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere"));
    const QString planted = out + QStringLiteral("/00000000.jpg");
    // The link sits at the name the first recovered JPEG would take and points at a path that does
    // not exist yet.
    ASSERT_EQ(::symlink(elsewhere.toLocal8Bit().constData(), planted.toLocal8Bit().constData()), 0);
    auto r = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--recover"), out,
                  image_.image});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    ASSERT_EQ(image_.files[0].type, QStringLiteral("jpg"));
    // The link is left alone and "elsewhere" is never created. The JPEG lands instead at the next
    // free name that output_namer would give.
    EXPECT_EQ(read_all(out + QStringLiteral("/00000000 (2).jpg")), image_.original(image_.files[0]));
}

TEST_F(RawCli, ATinyDestinationIsRefusedBeforeCopying) {
    // A 16 KiB tmpfs is far smaller than the sample files. The test is skipped where such a mount
    // cannot be made.
    fixtures::small_mount tiny(16 * 1024);
    if (!tiny.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString out = tiny.path() + QStringLiteral("/out");
    auto r = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"), QStringLiteral("--recover"), out,
                  image_.image});
    EXPECT_EQ(r.status, 1);
    // The single-line message gives the free space with one decimal ("16.0 KB") and the number of
    // files to recover. The empty folder afterwards shows that the refusal came before any copy.
    EXPECT_TRUE(r.err.contains(QStringLiteral("%1 has 16.0 KB free; the %2 files to recover need ")
                                   .arg(out)
                                   .arg(image_.files.size())
                                   .toLocal8Bit()))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(QDir(out).isEmpty());
}

TEST_F(RawCli, EmptyImageIsAnError) {
    const QString empty = dir_.filePath(QStringLiteral("zero.img"));
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Every method must reject a zero-byte image with the same message, prefixed by the program
    // name, and with exit status 1.
    for (const char* method : {"raw", "fat", "ntfs"}) {
        auto r = cli({QStringLiteral("scan"), QStringLiteral("--method"), QLatin1String(method), empty});
        EXPECT_EQ(r.status, 1) << method;
        EXPECT_EQ(r.err, "kestrafind-cli: " + empty.toLocal8Bit() + ": the image is empty\n") << method;
    }
}

}  // namespace

// --progress=jsonl: every stderr line is one JSON object, bytes never go backwards, and the
// last one says done with the whole image covered and as many files as the listing has.
TEST_F(RawCli, ProgressForScriptsIsOneJsonObjectPerLine) {
    // --json keeps stdout for the listing, so progress lines go to stderr only.
    auto scan = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"),
                     QStringLiteral("--json"), QStringLiteral("--progress=jsonl"), image_.image});
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    // trimmed drops the final newline, so split does not add an empty last line that would fail to
    // parse.
    const QList<QByteArray> lines = scan.err.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // previous starts at 0, so the first tick must also report a non-negative bytes_done.
    qint64 previous = 0;
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonObject tick = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const qint64 done = tick.value(QStringLiteral("bytes_done")).toInteger();
        EXPECT_GE(done, previous);
        previous = done;
        EXPECT_TRUE(tick.contains(QStringLiteral("rate")) && tick.contains(QStringLiteral("elapsed")));
    }
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_TRUE(last.value(QStringLiteral("done")).toBool());
    const qint64 size = QFileInfo(image_.image).size();
    EXPECT_EQ(last.value(QStringLiteral("bytes_total")).toInteger(), size);
    EXPECT_EQ(last.value(QStringLiteral("bytes_done")).toInteger(), size);
    const QJsonObject listing = QJsonDocument::fromJson(scan.out).object();
    // The final tick's files_found must equal the listing's found, and that count must be non-zero
    // so the comparison means something.
    EXPECT_EQ(last.value(QStringLiteral("files_found")).toInteger(),
              listing.value(QStringLiteral("found")).toInteger());
    EXPECT_GT(listing.value(QStringLiteral("found")).toInteger(), 0);

    auto bad = cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("raw"),
                    QStringLiteral("--progress=bars"), image_.image});
    // An unknown progress style is a usage error, exit 2, distinct from the status 1 used for
    // failed runs.
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains("--progress takes line or jsonl")) << bad.err.toStdString();
}

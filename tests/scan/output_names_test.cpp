/*
 * Checks that safe_file_name turns any untrusted name into a single harmless file-name component,
 * and that output_namer hands out paths in one folder that never collide. A collision here is
 * either with a path the namer already returned or with an entry already on disk, including a
 * dangling symlink. One namer keeps state across calls: every path_for result counts as taken for
 * the calls after it, so the order of requests decides which name gets the " (n)" suffix.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "scan/output_names.h"

namespace {

// Path separators and characters such as '?' and tab become '_'. Names that reduce to nothing
// (".", "..", "") become "unnamed", and trailing dots and spaces are dropped. Reserved device
// names such as CON and com1 get a leading '_' whatever their case or extension. Accented letters
// and spaces pass through unchanged.
TEST(SafeFileName, UntrustedNamesBecomeOneHarmlessComponent) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "unnamed"},
        {".", "unnamed"},
        {"", "unnamed"},
        {"a\\b/c", "a_b_c"},
        {"what?.jpg", "what_.jpg"},
        {"tab\there", "tab_here"},
        {"trailing. . ", "trailing"},
        {"CON.txt", "_CON.txt"},
        {"com1", "_com1"},
        {"#EPORT.TXT", "#EPORT.TXT"},
        {"résumé 2024.docx", "résumé 2024.docx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan::safe_file_name(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(SafeFileName, LongNamesKeepTheirExtension) {
    // 300 'é' take 600 bytes in UTF-8, and ".jpg" adds 4, so the result must be cut inside the
    // stem to fit 255 bytes while keeping the extension.
    const QString name = QString(300, u'é') + QStringLiteral(".jpg");
    const QString safe = scan::safe_file_name(name);
    EXPECT_LE(safe.toUtf8().size(), 255);
    EXPECT_TRUE(safe.endsWith(QStringLiteral(".jpg")));
}

// c.txt already exists on disk, so its first request already gets "c (2).txt". "A.TXT" counts as
// the same name as the two earlier "a.txt" results, so it takes "(3)" but keeps its own casing.
// The suffix goes before the extension, or at the end when there is none.
TEST(OutputNamer, SameNamesNeverOverwriteEachOther) {
    QTemporaryDir dir;
    QFile existing(dir.filePath(QStringLiteral("c.txt")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    scan::output_namer namer(dir.path());
    EXPECT_EQ(namer.path_for(QStringLiteral("a.txt")), dir.filePath(QStringLiteral("a.txt")));
    EXPECT_EQ(namer.path_for(QStringLiteral("a.txt")), dir.filePath(QStringLiteral("a (2).txt")));
    EXPECT_EQ(namer.path_for(QStringLiteral("A.TXT")), dir.filePath(QStringLiteral("A (3).TXT")));
    EXPECT_EQ(namer.path_for(QStringLiteral("..")), dir.filePath(QStringLiteral("unnamed")));
    EXPECT_EQ(namer.path_for(QStringLiteral("c.txt")), dir.filePath(QStringLiteral("c (2).txt")));
    EXPECT_EQ(namer.path_for(QStringLiteral("noext")), dir.filePath(QStringLiteral("noext")));
    EXPECT_EQ(namer.path_for(QStringLiteral("noext")), dir.filePath(QStringLiteral("noext (2)")));
}

// The link's target does not exist, so a check that follows links would see the name as free; the
// namer must count the link itself as taken.
TEST(OutputNamer, PlantedLinksCountAsTaken) {
    QTemporaryDir dir;
    // Following this link would create a file outside the folder.
    const QString link = dir.filePath(QStringLiteral("00000000.jpg"));
    ASSERT_EQ(::symlink("/nonexistent/planted", link.toLocal8Bit().constData()), 0);
    scan::output_namer namer(dir.path());
    EXPECT_EQ(namer.path_for(QStringLiteral("00000000.jpg")), dir.filePath(QStringLiteral("00000000 (2).jpg")));
}

}  // namespace

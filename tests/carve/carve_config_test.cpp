// The signature configuration: the text format, the shipped file, and the fall-back to
// the built-in set.

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "carve/config.h"
#include "carve/sc_api.h"

namespace {

TEST(CarveConfig, PatternsMatchAsWritten) {
    struct pattern_case {
        const char* line;
        const char* data;  // at least 16 bytes
        bool matches;
    };
    const pattern_case cases[] = {
        {"t 1M footer ffd8ff 00", "\xFF\xD8\xFF\xE0............", true},
        {"t 1M footer ffd8ff 00", "\xFF\xD8\xFE\xE0............", false},
        {"t 1M footer ff??ff 00", "\xFF\x12\xFF..............", true},
        {"t 1M footer \"ftyp\"@4 00", "\0\0\0\x18" "ftypisom........", true},
        {"t 1M footer \"ftyp\"@4 00", "ftyp............", false},
        {"t 1M footer i\"<html\" 00", "<HtMl>..........", true},
        {"t 1M footer \"<html\" 00", "<HTML>..........", false},
        {"t 1M footer \"a\\x00b\\\"\" 00", "a\0b\"............", true},
        {"t 1M footer ????4142 00", "..AB............", true},  // leading wildcards become an offset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        auto config = carve::parse_config(c.line, &error);
        ASSERT_TRUE(config) << error;
        // matches takes only a pointer and no length, so each data string must cover the pattern
        // plus its offset. The "ftyp"@4 pattern fails on data where the string sits at 0 rather
        // than at 4.
        EXPECT_EQ(config->entries.at(0).header.matches(reinterpret_cast<const uint8_t*>(c.data)), c.matches);
    }
}

TEST(CarveConfig, BrokenLinesAreRejectedWithTheirNumber) {
    struct bad_case {
        const char* text;
        const char* says;
    };
    const bad_case cases[] = {
        {"jpg 1M jpeg ffd8ff\nlongname9 1M size 0102\n", "line 2: type name longer than 8 bytes"},
        {"jpg 1M nosuchrule ffd8ff\n", "line 1: unknown length rule"},
        {"jpg 0 jpeg ffd8ff\n", "line 1: bad maximum size"},
        {"jpg 1M jpeg ffd8f\n", "line 1: header: hex bytes come in pairs"},
        {"jpg 1M jpeg zz\n", "line 1: header: not a hex byte"},
        {"jpg 1M footer ffd8ff\n", "line 1: the footer rule needs a footer"},
        {"jpg 1M jpeg \"abc\n", "line 1: header: unterminated string"},
        {"jpg 1M jpeg ????\n", "line 1: header: a pattern needs at least one fixed byte"},
        {"# only comments\n\n", "no signatures"},
        {"step 3\njpg 1M jpeg ffd8ff\n", "line 1: step"},
        {"jpg 1M jpeg ffd8ff ffd9 extra\n", "line 1: expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // On failure the result tests false and error is filled. The message is checked by
        // substring, so it may carry more detail than the phrase.
        EXPECT_FALSE(carve::parse_config(c.text, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The config file in the source tree must reproduce builtin_config field by field and in the same
// entry order, so a change to one has to be made to the other as well.
TEST(CarveConfig, ShippedFileEnablesEveryBuiltInSignature) {
    QFile file(QStringLiteral(KF_SOURCE_DIR "/carve/Kestrafind.conf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    std::string error;
    // QByteArray data is passed with its explicit size, so the parser sees exactly the file's
    // bytes.
    auto shipped = carve::parse_config(std::string_view(text.constData(), size_t(text.size())), &error);
    ASSERT_TRUE(shipped) << error;
    const auto builtin = carve::builtin_config();
    EXPECT_EQ(shipped->step, builtin.step);
    ASSERT_EQ(shipped->entries.size(), builtin.entries.size());
    for (size_t i = 0; i < builtin.entries.size(); ++i) {
        const auto& a = shipped->entries[i];
        const auto& b = builtin.entries[i];
        SCOPED_TRACE(b.type);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.max_size, b.max_size);
        EXPECT_EQ(a.format, b.format);
        EXPECT_EQ(a.header.bytes, b.header.bytes);
        EXPECT_EQ(a.header.mask, b.header.mask);
        EXPECT_EQ(a.header.offset, b.header.offset);
        EXPECT_EQ(a.header.nocase, b.header.nocase);
    }
}

// A missing file and a file that breaks on its third line both make sc_load_config_ex return -1.
// The reason and the note about the fall-back arrive only through the notice callback, and nothing
// is printed.
TEST(CarveConfig, MissingOrBrokenFileFallsBackToTheBuiltInSet) {
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.conf"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# types\njpg 1M jpeg ffd8ff\npng 1M png 89504e47 extra tokens here\n");
    file.close();
    struct fallback_case {
        QString path;
        const char* says;
    };
    for (const auto& c : {fallback_case{dir.filePath(QStringLiteral("missing.conf")), "cannot be read"},
                          fallback_case{broken, "line 3"}}) {
        std::string err;
        // stderr is captured so the test can show that the library reports only through the
        // callback.
        testing::internal::CaptureStderr();
        EXPECT_EQ(sc_load_config_ex(
                      c.path.toLocal8Bit().constData(),
                      [](void* context, const sc_notice_s* n) {
                          // Only config notices are collected; notices of any other kind are
                          // ignored.
                          if (n->kind == sc_notice_config) *static_cast<std::string*>(context) += n->text;
                      },
                      &err),
                  -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library does not print";
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("using the built-in signatures"), std::string::npos) << err;
    }
    // A valid file still loads with 0 after the failed loads above.
    EXPECT_EQ(sc_load_config(KF_SOURCE_DIR "/carve/Kestrafind.conf"), 0);
}

// A 10000-byte file, where byte i holds i*7 truncated to a byte, is read back through the C file
// API near its end and past it.
TEST(CarveLibrary, ReadsTheDeviceBackWithinItsBounds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dev.img"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(10000, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    file.write(bytes);
    file.close();
    EXPECT_EQ(sc_open((path + QStringLiteral(".missing")).toLocal8Bit().constData()), nullptr);
    sc_file* f = sc_open(path.toLocal8Bit().constData());
    ASSERT_NE(f, nullptr);
    char buffer[8192];
    // The offset goes in as low and high 32-bit halves, as 0 and 1 meaning 4 GiB shows below. From
    // 9000 only 1000 bytes remain, so an 8192-byte read returns 1000.
    EXPECT_EQ(sc_seek(f, 9000, 0, 0), 0);
    EXPECT_EQ(sc_read(f, buffer, 8192), 1000);
    EXPECT_EQ(QByteArray(buffer, 1000), bytes.mid(9000));
    EXPECT_EQ(sc_read(f, buffer, 8192), 0);  // at the end
    // One byte past the 10000-byte size fails, while seeking to exactly 10000 succeeds.
    EXPECT_EQ(sc_seek(f, 10001, 0, 0), -1);
    EXPECT_EQ(sc_seek(f, 0, 1, 0), -1);  // 4 GiB: past the end
    EXPECT_EQ(sc_seek(f, 10000, 0, 0), 0);
    sc_close(f);
}

}  // namespace

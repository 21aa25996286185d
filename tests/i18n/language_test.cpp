/*
 * Tests loading the INI-style language file into the globals `ui_texts`, `language_names` and
 * `current_language_index`, and the lookups built on them. SetUp clears those globals, and each
 * file is written into a temporary folder. Tests that want the English fallback load the English
 * section first, then the chosen one, whose non-empty values replace English ones. Also covered
 * are language codes, right-to-left wrapping of sizes, the per-language image paths and the
 * completeness of the shipped file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "i18n/language.h"

namespace {

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        ui_texts.clear();
        language_names.clear();
        current_language_index = 0;
    }
    // The file is closed when `f` leaves scope at the return, so the content is on disk before
    // `load_language` reads the path.
    QString write(const QByteArray& content) {
        const QString path = dir_.filePath(QStringLiteral("language.ini"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    QTemporaryDir dir_;
};

// Covers escapes inside values, inner quotes, a section header with surrounding blanks, a comment
// line starting with ";", an empty value and a key with a blank before "=".
const QByteArray kTwoLanguages =
    "[English]\n"
    "btn_back=\"Back\"\n"
    "btn_scan=\"Scan\"\n"
    "multi=\"a\\tb\\nc\"\n"
    "quoted=\"say \"hi\" now\"\n"
    "empty=\"English empty\"\n"
    "  [Deutsch]  \n"
    "btn_back=\"Zur\xC3\xBC" "ck\"\n"
    "empty=\"\"\n"
    "; btn_scan=\"commented\"\n"
    "spaced =\"blank before equals\"\n";

TEST_F(Language, ChosenSectionOverEnglishFallback) {
    const QString file = write(kTwoLanguages);
    ASSERT_EQ(load_language(QStringLiteral("English"), false, file), 0);
    ASSERT_EQ(load_language(QStringLiteral("Deutsch"), true, file), 0);
    EXPECT_EQ(ui_text("btn_back"), QStringLiteral("Zurück"));
    EXPECT_EQ(ui_text("btn_scan"), QStringLiteral("Scan"));  // missing in Deutsch
    EXPECT_EQ(ui_text("empty"), QStringLiteral("English empty"));  // empty value ignored
    EXPECT_EQ(ui_text("spaced"), QString());  // the key is "spaced " with its blank
    EXPECT_EQ(ui_text("spaced "), QStringLiteral("blank before equals"));
    EXPECT_EQ(ui_text("multi"), QStringLiteral("a\tb\nc"));
    EXPECT_EQ(ui_text("quoted"), QStringLiteral("say \"hi\" now"));
    EXPECT_EQ(ui_text("nonexistent"), QString());
    // The padded "  [Deutsch]  " header is still recognised, and names are listed in file order,
    // so Deutsch is at index 1 and gives the code "de".
    EXPECT_EQ(language_names, (QStringList{QStringLiteral("English"), QStringLiteral("Deutsch")}));
    EXPECT_EQ(current_language_index, 1);
    EXPECT_EQ(language_code(), QStringLiteral("de"));
}

TEST_F(Language, OnlyTheFirstOfTwoSameNamedSectionsIsRead) {
    const QString file = write("[English]\nk=\"one\"\n[English]\nk=\"two\"\nonly2=\"x\"\n");
    // The names list gets an entry for each header, duplicates included, but keys are only taken
    // from the first matching section.
    load_language(QStringLiteral("English"), true, file);
    EXPECT_EQ(ui_text("k"), QStringLiteral("one"));
    EXPECT_EQ(ui_text("only2"), QString());
    EXPECT_EQ(language_names.size(), 2);
}

TEST_F(Language, MissingFileChangesNothing) {
    language_names = {QStringLiteral("Keep")};
    current_language_index = 0;
    // An unopenable file returns −1 and leaves the names untouched. "Keep" is not a known name, so
    // the code falls back to "en".
    EXPECT_EQ(load_language(QStringLiteral("English"), true, dir_.filePath(QStringLiteral("none.ini"))), -1);
    EXPECT_EQ(language_names, QStringList{QStringLiteral("Keep")});
    EXPECT_EQ(language_code(), QStringLiteral("en"));
}

TEST_F(Language, AbsentSectionKeepsTheIndexAndCodeUsesTheFirstSection) {
    const QString file = write("[Fran\xC3\xA7" "ais]\nk=\"v\"\n[English]\nk=\"e\"\n");
    load_language(QStringLiteral("English"), false, file);
    // A section name not in the file leaves the index at 0, so the code comes from the first
    // section, Français, while the texts are still the English ones.
    load_language(QStringLiteral("Klingon"), true, file);
    EXPECT_EQ(current_language_index, 0);
    EXPECT_EQ(language_code(), QStringLiteral("fr"));
    EXPECT_EQ(ui_text("k"), QStringLiteral("e"));
}

TEST_F(Language, ByteOrderMarkSpoilsTheFirstLine) {
    // The byte order mark makes the first header unreadable, so its key is never stored as English
    // and only Deutsch is listed.
    const QString file = write("\xEF\xBB\xBF[English]\nk=\"v\"\n[Deutsch]\n");
    load_language(QStringLiteral("English"), true, file);
    EXPECT_EQ(ui_text("k"), QString());
    EXPECT_EQ(language_names, QStringList{QStringLiteral("Deutsch")});
}

TEST_F(Language, CodesAndImagePaths) {
    const struct {
        const char* name;
        const char* code;
    } cases[] = {{"English", "en"}, {"DEUTSCH", "de"}, {"日本語", "jp"}, {"العربية", "ar"},
                 {"繁體中文", "hk"}, {"Esperanto", "en"}};
    for (const auto& c : cases) {
        language_names = {QString::fromUtf8(c.name)};
        current_language_index = 0;
        EXPECT_EQ(language_code(), QString::fromLatin1(c.code)) << c.name;
    }
    // Sizes inside an Arabic sentence stay one left-to-right run; elsewhere untouched.
    for (const auto& c : cases) {
        language_names = {QString::fromUtf8(c.name)};
        const bool rtl = qstrcmp(c.code, "ar") == 0;
        EXPECT_EQ(language_is_rtl(), rtl) << c.name;
        // Only Arabic wraps a size in the Unicode left-to-right isolate U+2066 and the pop isolate
        // U+2069; every other language returns it unchanged.
        EXPECT_EQ(ltr_run(QStringLiteral("219.76G")),
                  rtl ? QString(QChar(0x2066)) + QStringLiteral("219.76G") + QChar(0x2069)
                      : QStringLiteral("219.76G"))
            << c.name;
    }
    language_names = {QStringLiteral("Italiano")};
    // Only `top_button_image` includes the resource colon; the other two paths start with "/".
    EXPECT_EQ(top_button_image(QStringLiteral("2"), QStringLiteral("3")),
              QStringLiteral(":/images/multilang/it/btn_top23.png"));
    EXPECT_EQ(start_scan_image(QStringLiteral("1")), QStringLiteral("/images/multilang/it/btn_start_scan1.png"));
    EXPECT_EQ(resume_recovery_image(QStringLiteral("2")),
              QStringLiteral("/images/multilang/it/btn_resume_recovery2.png"));
}

// The shipped file: every language defines every key English defines, with the same
// placeholders, so no language ever falls back or breaks a format string.
TEST_F(Language, ShippedFileIsCompleteInEveryLanguage) {
    const QString file = QStringLiteral(KF_SOURCE_DIR "/i18n/language.ini");
    ASSERT_EQ(load_language(QStringLiteral("English"), false, file), 0);
    // English is copied before `ui_texts` is cleared for each language, so it stays as the
    // reference.
    const auto english = ui_texts;
    ASSERT_GE(english.size(), 45u);
    ASSERT_EQ(language_names.size(), 11);
    // A placeholder is "%" followed by one digit or lowercase letter. The lists are compared in
    // order, so a reordered placeholder fails as well as a missing one.
    static const QRegularExpression placeholder(QStringLiteral("%[0-9a-z]"));
    for (const auto& known : known_languages) {
        const QString name = QString::fromUtf16(known.name);
        ASSERT_TRUE(language_names.contains(name)) << name.toStdString();
        // Cleared before each load, so English entries left from earlier loads cannot satisfy the
        // check.
        ui_texts.clear();
        load_language(name, true, file);
        for (const auto& [key, text] : english) {
            auto it = ui_texts.find(key);
            ASSERT_NE(it, ui_texts.end()) << name.toStdString() << " lacks " << key;
            QStringList want, got;
            for (const auto& m : placeholder.globalMatch(text)) want << m.captured();
            for (const auto& m : placeholder.globalMatch(it->second)) got << m.captured();
            EXPECT_EQ(got, want) << name.toStdString() << " " << key;
        }
        EXPECT_EQ(language_code(), QString::fromLatin1(known.code));
    }
}

}  // namespace

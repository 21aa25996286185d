/*
 * Tests `load_settings` and `save_settings` against a temporary folder. SetUp redirects QSettings'
 * user-scope paths there, points the settings folder at it, copies the shipped language file in,
 * and clears the language globals and `app_settings`, so every test starts with no settings file
 * and an empty per-user store. The language comes from the settings file if it names one,
 * otherwise from a number in the per-user store, otherwise English.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "i18n/language.h"
#include "i18n/settings.h"

namespace {

// Points the settings file, the language file and the per-user store at a fresh folder.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("user")));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("user")));
        settings_set_folder(dir_.path());
        QFile::copy(QStringLiteral(KF_SOURCE_DIR "/i18n/language.ini"), dir_.filePath(QStringLiteral("language.ini")));
        ui_texts.clear();
        language_names.clear();
        current_language_index = 0;
        app_settings.reset();
    }
    void TearDown() override {
        // Resetting here keeps the temporary folder from leaking into tests that run later.
        app_settings.reset();
        settings_set_folder(QString());
    }
    void set_registry(const QVariant& number) {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrafind_Init"));
        store.setValue(QStringLiteral("language"), number);
    }
    QString ini() const { return dir_.filePath(QStringLiteral("Kestrafind.ini")); }
    QTemporaryDir dir_;
};

TEST_F(Settings, RegistryLanguageIsWrittenToTheFile) {
    // Number 4 maps to Français. On load, the name is written back into the settings file as its
    // only key.
    set_registry(4);
    EXPECT_EQ(load_settings(), 0);
    EXPECT_EQ(language_value, QStringLiteral("Français"));
    EXPECT_EQ(language_code(), QStringLiteral("fr"));
    QSettings file(ini(), QSettings::IniFormat);
    EXPECT_EQ(file.allKeys(), QStringList{QStringLiteral("language")});
    EXPECT_EQ(file.value(QStringLiteral("language")).toString(), QStringLiteral("Français"));
}

TEST_F(Settings, NoFileAndNoRegistryMeansEnglishAndNoFile) {
    load_settings();
    EXPECT_EQ(language_value, QStringLiteral("English"));
    EXPECT_FALSE(ui_text("btn_scan").isEmpty());
    // With neither source, English texts are loaded and no settings file is created.
    EXPECT_FALSE(QFile::exists(ini()));
}

TEST_F(Settings, RegistryValuesOutsideTheTableAreIgnored) {
    // 0, 11 and a non-number are all rejected, while 4 and 10 are accepted.
    for (const QVariant& v : {QVariant(0), QVariant(11), QVariant(QStringLiteral("abc"))}) {
        set_registry(v);
        EXPECT_FALSE(registry_language_name().has_value()) << v.toString().toStdString();
    }
    set_registry(10);
    EXPECT_EQ(registry_language_name().value_or(QString()), QStringLiteral("Português"));
}

TEST_F(Settings, UnknownLanguageFallsBackToEnglishTexts) {
    {
        QSettings file(ini(), QSettings::IniFormat);
        file.setValue(QStringLiteral("language"), QStringLiteral("Klingon"));
    }
    set_registry(2);  // not consulted: the file names a language
    load_settings();
    EXPECT_EQ(language_value, QStringLiteral("Klingon"));
    load_language(QStringLiteral("English"), false, dir_.filePath(QStringLiteral("language.ini")));
    // English text is read straight from the map after loading English, so an unknown language
    // must show the same text through `ui_text`.
    const QString english = ui_texts["btn_scan"];
    EXPECT_EQ(ui_text("btn_scan"), english);
}

TEST_F(Settings, SaveWritesBothKeysWithTheFolderReadAtStartUp) {
    load_settings();
    language_value = QStringLiteral("Deutsch");
    save_settings();
    QSettings file(ini(), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
    EXPECT_TRUE(file.contains(QStringLiteral("recovery_folder")));
    // The recovery folder is written even though nothing set it, as an empty string.
    EXPECT_EQ(file.value(QStringLiteral("recovery_folder")).toString(), QString());
}

}  // namespace

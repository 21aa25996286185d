#pragma once
// The text table: every user-visible text, looked up by key, loaded from language.ini.

#include <map>
#include <string>

#include <QString>
#include <QStringList>

extern std::map<std::string, QString> ui_texts;
extern QStringList language_names;
extern int current_language_index;

// Reads the section `name` of language.ini (in the working directory, or `file` when
// given) into ui_texts and rebuilds language_names. Returns 0 after reading the file,
// -1 when it cannot be opened (nothing is changed then).
int load_language(const QString& name, bool make_current, const QString& file = QString());

// The text for `key`; a key that is not in the table gets an empty text.
QString ui_text(const char* key);

// The two-letter code of the current language ("en" when unknown).
QString language_code();
// Whether the current language is written right to left (Arabic).
bool language_is_rtl();
// `text` (a size, a number, a path) kept in one left-to-right run inside a sentence of
// the current language: wrapped in Unicode directional isolates when that language is
// written right to left, else unchanged.
QString ltr_run(const QString& text);
// Resource paths of the per-language button images; button and state are "1".."3".
QString top_button_image(const QString& button, const QString& state);
QString start_scan_image(const QString& state);
QString resume_recovery_image(const QString& state);

// The display names the application knows, with their codes, in table order.
struct language_s {
    const char16_t* name;
    const char* code;
};
extern const language_s known_languages[11];

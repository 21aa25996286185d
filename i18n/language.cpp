/*
 * Holds the interface texts read from one section of an INI-like language file, the names of all
 * its sections, and which of them is current. language_code turns the current name into a
 * two-letter code, which decides right-to-left wrapping and the per-language image paths.
 * load_language adds and overwrites keys without clearing ui_texts, so loading one section after
 * another layers the second over the first. All readers and load_language share texts_mutex.
 */
#include "i18n/language.h"

#include <cstdio>
#include <mutex>
#include <regex>

#include <QFile>

std::map<std::string, QString> ui_texts;
QStringList language_names;
int current_language_index = 0;

const language_s known_languages[11] = {
    {u"English", "en"},  {u"Deutsch", "de"},   {u"Français", "fr"},   {u"Español", "es"},
    {u"简体中文", "cn"}, {u"繁體中文", "hk"},  {u"Italiano", "it"},   {u"日本語", "jp"},
    {u"Português", "pt"}, {u"Nederlands", "nl"}, {u"العربية", "ar"},
};

namespace {

// Guards ui_texts, language_names and current_language_index between load_language and the
// lookups.
std::mutex texts_mutex;

// Replaces every two-character sequence `\` + `from` by `to`, scanning left to right
// and going on after the inserted character.
std::string unescape(std::string text, char from, char to) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // E.g. with from 'n', the characters a, backslash, n, b become a, newline, b; a backslash
        // at the very end is copied unchanged.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == from) {
            out.push_back(to);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

int load_language(const QString& name, bool make_current, const QString& file) {
    const QString path = file.isEmpty() ? QStringLiteral("language.ini") : file;
    std::FILE* in = std::fopen(QFile::encodeName(path).constData(), "r");
    if (!in) return -1;

    // Compiled once. A header is [name] with optional blanks; a key line is key = "value", where a
    // key starting with ';' is skipped and an empty value never matches.
    static const std::regex header(R"(^\s*\[(.*)\]\s*$)", std::regex::ECMAScript);
    static const std::regex key_line(R"__(^\s*([^;].*)\s*=\s*"(.+)"\s*$)__", std::regex::ECMAScript);

    std::lock_guard lock(texts_mutex);
    // Rebuilt from every section header in the file, so current_language_index is the chosen
    // section's position in file order.
    language_names.clear();
    bool inside = false;
    char buffer[2048];
    // Lines longer than the buffer arrive as several pieces, each matched on its own.
    while (std::fgets(buffer, sizeof buffer, in)) {
        // The line keeps the newline from fgets; both patterns end in \s*$ to absorb it.
        const std::string line(buffer);
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            const QString section = QString::fromUtf8(m[1].str());
            language_names.append(section);
            // Any header after the chosen section closes it.
            if (inside) {
                inside = false;
            } else if (section == name) {
                inside = true;
                if (make_current) current_language_index = static_cast<int>(language_names.size() - 1);
            }
            continue;
        }
        if (inside && std::regex_match(line, m, key_line)) {
            // Only \t and \n escapes are translated; a key read twice keeps its last value.
            const std::string value = unescape(unescape(m[2].str(), 't', '\t'), 'n', '\n');
            ui_texts[m[1].str()] = QString::fromUtf8(value);
        }
    }
    std::fclose(in);
    return 0;
}

QString ui_text(const char* key) {
    std::lock_guard lock(texts_mutex);
    return ui_texts[key];  // a missing key is added with an empty text
}

bool language_is_rtl() {
    return language_code() == QLatin1String("ar");
}

QString ltr_run(const QString& text) {
    if (!language_is_rtl()) return text;
    // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
    return QChar(0x2066) + text + QChar(0x2069);
}

QString language_code() {
    QString current;
    {
        std::lock_guard lock(texts_mutex);
        // An index outside the list, such as 0 with no sections read, falls back to English.
        if (current_language_index < 0 || current_language_index >= language_names.size()) {
            return QStringLiteral("en");
        }
        current = language_names[current_language_index];
    }
    // Entry 0 (English) is not matched because the fallback below already gives "en"; names
    // compare case-insensitively.
    for (size_t i = 1; i < std::size(known_languages); ++i) {
        if (current.compare(QString::fromUtf16(known_languages[i].name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(known_languages[i].code);
    }
    return QStringLiteral("en");
}

// E.g. button "2", state "1" in German gives :/images/multilang/de/btn_top21.png.
QString top_button_image(const QString& button, const QString& state) {
    return QStringLiteral(":/images/multilang/") + language_code() + QStringLiteral("/btn_top") +
           button + state + QStringLiteral(".png");
}

QString start_scan_image(const QString& state) {
    return QStringLiteral("/images/multilang/") + language_code() + QStringLiteral("/btn_start_scan") +
           state + QStringLiteral(".png");
}

QString resume_recovery_image(const QString& state) {
    return QStringLiteral("/images/multilang/") + language_code() +
           QStringLiteral("/btn_resume_recovery") + state + QStringLiteral(".png");
}

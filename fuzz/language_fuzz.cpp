// The language file parser on arbitrary bytes.
#include <cstdint>
#include <cstdio>

#include <QFile>
#include <QTemporaryDir>

#include "i18n/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one temporary directory and one file path serve every run; the file is truncated
    // and rewritten with each input.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("language.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    // Clearing first keeps texts from earlier inputs out of this run; the two loads follow
    // load_settings, a base section and then a current one.
    ui_texts.clear();
    load_language(QStringLiteral("English"), false, path);
    load_language(QStringLiteral("Deutsch"), true, path);
    (void)ui_text("btn_scan");
    (void)language_code();
    return 0;
}

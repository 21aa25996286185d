/*
 * Builds one modal QMessageBox on the stack for each call, runs it with exec, and reduces the
 * outcome to Ok, Yes or No. show_warning only looks up the text by key and passes it on.
 */
#include "shell/messages.h"

#include <QPixmap>

#include "i18n/language.h"

QString short_title() {
    return QStringLiteral("Kestrafind");
}
QString display_title() {
    return QStringLiteral("Kestrafinder");
}

QMessageBox::StandardButton show_message(const QString& text, const QString& title,
                                         warning_buttons buttons, QWidget* parent) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/top.ico")));
    // These flags replace the box's default window flags.
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setWindowTitle(title);
    box.setText(text);
    if (buttons != warning_buttons::ok) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        // With careful buttons Enter gives No; with yes_no it gives Yes.
        box.setDefaultButton(buttons == warning_buttons::careful ? QMessageBox::No
                                                                 : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    const int chosen = box.exec();
    // An OK box reports Ok however it was closed.
    if (buttons == warning_buttons::ok) return QMessageBox::Ok;
    // Anything other than Yes, such as the close button or Escape, counts as No.
    return chosen == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
}

QMessageBox::StandardButton show_warning(const char* key, const QString& title,
                                         warning_buttons buttons, QWidget* parent) {
    return show_message(ui_text(key), title, buttons, parent);
}

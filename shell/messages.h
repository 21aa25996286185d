#pragma once
// The one message box of the application: modal, warning role with the application's
// own icon, a product-name title, a text from the text table, OK or Yes/No.

#include <QMessageBox>
#include <QString>

class QWidget;

// careful: Yes/No for a question whose Yes can destroy or overwrite data; No is the
// default, so Enter means No as Escape does.
enum class warning_buttons { ok, yes_no, careful };

// The button chosen: QMessageBox::Ok, Yes or No. Closing a Yes/No box, or Escape,
// counts as No. With no parent the box is centred on the screen.
QMessageBox::StandardButton show_warning(const char* key, const QString& title,
                                         warning_buttons buttons, QWidget* parent);
// The same box with a text composed by the caller (error details filled into a text
// from the table).
QMessageBox::StandardButton show_message(const QString& text, const QString& title,
                                         warning_buttons buttons, QWidget* parent);

// The two titles a box may carry.
QString short_title();    // "Kestrafind"
QString display_title();  // "Kestrafinder"

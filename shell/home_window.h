#pragma once
// The first page: Start Scan and Resume Recovery over three lines of introduction.

#include <QWidget>

#include "ui_home_form.h"

class main_window_c;

class home_window_c : public QWidget {
    Q_OBJECT
public:
    // Built without a parent: the main window's layout adopts the page.
    explicit home_window_c(main_window_c* main_window);

    QPushButton* start_button() const { return form.btn_start; }
    QPushButton* resume_button() const { return form.btn_resume; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::HomeForm form;
    main_window_c* main_window;
};

// A push-button style sheet with three border images; the paths come without the
// leading colon of a resource path.
QString three_state_sheet(const QString& normal, const QString& hover, const QString& pressed);

#pragma once
// The page where the user picks the physical drive for the partition search.

#include <vector>

#include <QLabel>
#include <QWidget>

#include "devices/drive_list.h"
#include "pages/device_models.h"
#include "ui_drive_form.h"

class drive_window_c : public QWidget, public Ui::DriveForm {
    Q_OBJECT
public:
    explicit drive_window_c(QObject* main_window);

    // Installs a new model over `list` and makes the first drive (row 1) current.
    void set_drive_list(const std::vector<drive_item_s>& list);
    // Rebuilds drive_list and installs a new model; no row is current.
    void refresh_drives();
    // The current row's item; the header item when no row is current; null before any
    // list was set.
    const drive_item_s* selected_drive() const;

    drive_model_c* current_model() const { return model; }
    QLabel* empty_note() const { return lbl_empty; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void install_model(const std::vector<drive_item_s>& list);

    QObject* main_window;
    drive_model_c* model = nullptr;
    QLabel* lbl_empty = nullptr;
};

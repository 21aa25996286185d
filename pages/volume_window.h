#pragma once
// The page where the user picks the volume to scan.

#include <vector>

#include <QLabel>
#include <QWidget>

#include "devices/volume_list.h"
#include "pages/device_models.h"
#include "ui_volume_form.h"

class volume_window_c : public QWidget, public Ui::VolumeForm {
    Q_OBJECT
public:
    // `main_window` receives the button connections (a main_window_c).
    explicit volume_window_c(QObject* main_window);

    // Installs a new model over `list` (which must outlive it); no row is current.
    void set_volume_list(const std::vector<volume_item_s>& list);
    // The current row's item, the header included; null (after a warning box) when no
    // row is current.
    const volume_item_s* selected_volume();

    volume_model_c* current_model() const { return model; }
    // The one line shown over an empty list.
    QLabel* empty_note() const { return lbl_empty; }

signals:
    void start_scan();

public slots:
    void on_double_clicked(const QModelIndex& index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QObject* main_window;
    volume_model_c* model = nullptr;
    QLabel* lbl_empty = nullptr;
};

// Shared by the volume and drive pages: the line that says why a device list is empty,
// placed inside the list below its header row.
QLabel* make_empty_note(QWidget* page);
void place_empty_note(QLabel* note, const QRect& list_geometry);

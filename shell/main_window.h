#pragma once
// The application's only top-level window: the skinned frame holding the five pages in
// one place, showing one at a time. Every page change goes through here.

#include <QWidget>

#include "skin/skin_widget.h"
#include "ui_main_form.h"

class home_window_c;
class volume_window_c;
class drive_window_c;
class partition_window_c;
class recovery_window_c;

inline constexpr int kPageHome = 0;
inline constexpr int kPageVolume = 1;
inline constexpr int kPageDrive = 2;
inline constexpr int kPagePartition = 3;
inline constexpr int kPageRecovery = 4;

class main_window_c : public QSkinWidget {
    Q_OBJECT
public:
    explicit main_window_c(QWidget* parent = nullptr);
    ~main_window_c() override;

    void show_page(int index) override;
    void reset_recovery_page() override;

    void action_undelete_files() override;
    void action_partition_recovery() override;
    void action_raw_recovery() override;

    // Attaches a disk image as a drive and refreshes both lists; false (after telling
    // the user why) when it cannot be used.
    bool open_disk_image(const QString& path);

    QWidget* page(int index) const;
    QWidget* current() const { return current_page; }
    home_window_c* home_page() const { return home; }
    volume_window_c* volume_page() const { return volume; }
    drive_window_c* drive_page() const { return drive; }
    partition_window_c* partition_page() const { return partition; }
    recovery_window_c* recovery_page() const { return recovery; }

public slots:
    void on_click_home_start();
    void on_click_home_resume();
    void on_click_volume_back();
    void on_click_recovery_back();
    void on_click_volume_refresh();
    void on_click_volume_scan();
    void on_click_drive_scan();
    void on_click_drive_refresh();
    void on_click_drive_back();
    void on_click_partition_back();
    void on_init_finished();

    void on_click_close() override;
    void on_click_help() override;
    void on_click_language() override;
    void on_click_open_image() override;

private:
    // False (after the start-up warning) until the device lists exist.
    bool ready_or_warn();
    // False when a running scan must stay: the user answered No to back_warning.
    bool may_leave_scan();

    Ui::MainForm form;
    QWidget* current_page = nullptr;
    home_window_c* home = nullptr;
    drive_window_c* drive = nullptr;
    volume_window_c* volume = nullptr;
    partition_window_c* partition = nullptr;
    recovery_window_c* recovery = nullptr;
    // The page the results page was reached from, for its Back button.
    int recovery_from = kPageVolume;
};

// Where the help page lives; the path "help/" is fixed.
inline constexpr const char* kHelpAddress = "https://www.kestrafind.com/help/";

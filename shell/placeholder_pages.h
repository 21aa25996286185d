#pragma once
// The partition page and the scan results page as far as they exist: each holds its
// place in the main window, answers the calls the main window makes and leads back.
// The partition search and the scan results arrive with their own pages.

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "devices/drive_list.h"
#include "devices/volume_list.h"

// A scan thread started by the results page is running. GUI thread only.
extern bool scan_running;

class partition_window_c : public QWidget {
    Q_OBJECT
public:
    explicit partition_window_c(QObject* main_window);

    void start_search(const drive_item_s& drive);
    void stop_search();

    QPushButton* btn_back = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString drive_path;
};

class recovery_window_c : public QWidget {
    Q_OBJECT
public:
    explicit recovery_window_c(QObject* main_window);

    // 0 when the scan started, -1 when the volume cannot be scanned by the asked method.
    int begin_scan(const volume_item_s& volume, bool raw);
    // 0 when a scan file was loaded, -1 when cancelled or nothing loaded.
    int load_scan_file();
    // Acts only while scan_running.
    void abandon_scan();
    void clear_results();

    const volume_item_s& scanned_volume() const { return volume; }
    bool raw_scan() const { return raw; }

    QPushButton* btn_back = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    volume_item_s volume;
    bool raw = false;
};

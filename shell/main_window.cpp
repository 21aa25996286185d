/*
 * Holds the five pages in one grid cell and switches between them by hiding the current page and
 * raising the next. current_page records which page is shown. Menu actions first check that
 * start-up has finished (ready_or_warn) and that a running scan or copy may be left
 * (may_leave_scan). They then empty the results page before changing pages. raw_scan_mode, set by
 * the menu, decides the kind of scan the volume page starts. recovery_from remembers which page
 * led to the results page, so that its Back button returns there.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QUrl>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"
#include "i18n/language.h"
#include "i18n/settings.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "platform/catalog.h"
#include "results/recovery_window.h"
#include "shell/home_window.h"
#include "shell/messages.h"
#include "shell/startup.h"

main_window_c::main_window_c(QWidget* parent) : QSkinWidget(parent) {
    form.setupUi(this);

    // Each page gets a pointer back to this window; the grid layout below reparents every page to
    // this window, which then deletes them with itself.
    home = new home_window_c(this);
    home->show();
    volume = new volume_window_c(this);
    volume->hide();
    drive = new drive_window_c(this);
    drive->hide();
    partition = new partition_window_c(this);
    partition->hide();
    recovery = new recovery_window_c(this);
    recovery->hide();
    // These two Back buttons go through this window, which asks before leaving a running search,
    // scan or copy.
    connect(partition->btn_back, &QPushButton::clicked, this, &main_window_c::on_click_partition_back);
    connect(recovery->btn_back, &QPushButton::clicked, this, &main_window_c::on_click_recovery_back);

    // All pages share one cell; the one raised last is the one seen.
    for (QWidget* p :
         {static_cast<QWidget*>(home), static_cast<QWidget*>(volume), static_cast<QWidget*>(drive),
          static_cast<QWidget*>(partition), static_cast<QWidget*>(recovery)})
        form.gridLayout->addWidget(p, 0, 0, 1, 1);

    // The home page is raised last so that it is on top, and current_page must name it before the
    // first show_page, which hides current_page.
    home->raise();
    current_page = home;

    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWindowIcon(QIcon(QStringLiteral(":/images/top.ico")));
}

main_window_c::~main_window_c() = default;

// Any other index gives nullptr, which show_page ignores.
QWidget* main_window_c::page(int index) const {
    switch (index) {
        case kPageHome:
            return home;
        case kPageVolume:
            return volume;
        case kPageDrive:
            return drive;
        case kPagePartition:
            return partition;
        case kPageRecovery:
            return recovery;
        default:
            return nullptr;
    }
}

// Showing the page that is already current hides it and shows it again.
void main_window_c::show_page(int index) {
    QWidget* next = page(index);
    if (!next) return;
    current_page->hide();
    next->raise();
    current_page = next;
    next->show();
    update();
}

// The scan is abandoned before the results are cleared.
void main_window_c::reset_recovery_page() {
    recovery->abandon_scan();
    recovery->clear_results();
}

bool main_window_c::ready_or_warn() {
    if (init_ready) return true;
    show_warning("startup_warning", short_title(), warning_buttons::ok, this);
    return false;
}

// A scan is asked about before a copy, so when both run only the scan question appears; both
// questions use careful buttons, so Enter means No.
bool main_window_c::may_leave_scan() {
    if (recovery->scanning())
        return show_warning("back_warning", short_title(), warning_buttons::careful, this) ==
               QMessageBox::Yes;
    if (recovery->copying())
        return show_message(ui_text("copy_leave_warning").arg(recovery->copy_destination()),
                            short_title(), warning_buttons::careful, this) == QMessageBox::Yes;
    return true;
}

// raw_scan_mode is read later by on_click_volume_scan: false starts an undelete scan, true a deep
// one.
void main_window_c::action_undelete_files() {
    if (!ready_or_warn() || !may_leave_scan()) return;
    raw_scan_mode = false;
    reset_recovery_page();
    show_page(kPageVolume);
}

// raw_scan_mode is left as it was, because the drive page does not use it.
void main_window_c::action_partition_recovery() {
    if (!ready_or_warn() || !may_leave_scan()) return;
    reset_recovery_page();
    show_page(kPageDrive);
}

void main_window_c::action_raw_recovery() {
    if (!ready_or_warn() || !may_leave_scan()) return;
    raw_scan_mode = true;
    reset_recovery_page();
    show_page(kPageVolume);
}

// Neither raw_scan_mode nor the results page is reset here, so the last menu choice still decides
// the kind of scan.
void main_window_c::on_click_home_start() {
    if (!ready_or_warn()) return;
    show_page(kPageVolume);
}

void main_window_c::on_click_home_resume() {
    if (!ready_or_warn()) return;
    // A return value of 0 means the file was loaded; on any other value the home page stays shown.
    if (recovery->load_scan_file() == 0) {
        recovery_from = kPageHome;
        show_page(kPageRecovery);
    }
}

void main_window_c::on_click_volume_back() {
    show_page(kPageHome);
}

void main_window_c::on_click_recovery_back() {
    if (!may_leave_scan()) return;
    reset_recovery_page();
    // recovery_from is either kPageHome (resumed from a scan file) or kPageVolume.
    show_page(recovery_from);
}

void main_window_c::on_click_volume_refresh() {
    enumerate_volumes();
    // The device lists are rebuilt first, and only then is the page given the new volume_list.
    disk_table_rescan();
    volume->set_volume_list(volume_list);
}

void main_window_c::on_click_volume_scan() {
    const volume_item_s* selected = volume->selected_volume();
    if (!selected) return;  // the page has already warned
    if (selected->device_name.isEmpty()) {
        // With no parent the box is centred on the screen.
        show_warning("main_warning2", display_title(), warning_buttons::ok, nullptr);
        return;
    }
    if (recovery->begin_scan(*selected, raw_scan_mode) == 0) {
        recovery_from = kPageVolume;
        show_page(kPageRecovery);
    }
}

void main_window_c::on_click_drive_scan() {
    const drive_item_s* selected = drive->selected_drive();
    if (!selected || selected->path.isEmpty()) {
        show_warning("main_warning1", display_title(), warning_buttons::ok, nullptr);
        return;
    }
    // The search starts before the page is shown, so the page opens on a search that is already
    // running.
    partition->start_search(*selected);
    show_page(kPagePartition);
}

void main_window_c::on_click_drive_refresh() {
    drive->refresh_drives();
}

void main_window_c::on_click_drive_back() {
    show_page(kPageHome);
}

void main_window_c::on_click_partition_back() {
    // The question is asked only while the search runs; answering No keeps the page, and otherwise
    // the search is stopped and the drive list shown.
    if (partition->search().isRunning() &&
        show_message(ui_text("search_back_warning").arg(partition->search().drive().path),
                     short_title(), warning_buttons::careful, this) != QMessageBox::Yes)
        return;
    partition->stop_search();
    // The partition page is reached from the drive list only.
    show_page(kPageDrive);
}

void main_window_c::on_init_finished() {
    volume->set_volume_list(volume_list);
    drive->set_drive_list(drive_list);
}

void main_window_c::on_click_close() {
    // Only a running scan asks before closing, and with yes_no buttons Yes is the default.
    if (recovery->scanning() && show_warning("quit_warning", short_title(), warning_buttons::yes_no,
                                     this) != QMessageBox::Yes)
        return;
    close();
}

void main_window_c::on_click_help() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHelpAddress)));
}

void main_window_c::on_click_language() {
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry) return;
    const int index = entry->data().toInt();
    // The index comes from the action's data; a value out of range, or equal to the current
    // language, changes nothing.
    if (index == current_language_index || index < 0 || index >= language_names.size()) return;
    // The choice is only stored in the settings; the pages already built keep their current texts.
    language_value = language_names[index];
    current_language_index = index;
    save_settings();
    show_warning("language_warning", short_title(), warning_buttons::ok, this);
}

void main_window_c::on_click_open_image() {
    if (!ready_or_warn()) return;
    QString caption = ui_text("menu_open_image");
    // A trailing ellipsis is dropped for the dialog caption, so "Open image…" becomes "Open
    // image"; a cancelled dialog gives an empty path, and nothing happens.
    if (caption.endsWith(u'…')) caption.chop(1);
    const QString path = QFileDialog::getOpenFileName(this, caption);
    if (!path.isEmpty()) open_disk_image(path);
}

bool main_window_c::open_disk_image(const QString& path) {
    // A scan reads through the disk table by drive number; renumbering the drives under
    // it would send its reads to another disk.
    if (recovery->scanning() || recovery->copying()) {
        show_warning("open_image_busy", short_title(), warning_buttons::ok, this);
        return false;
    }
    // The error tests true on failure, and its message is filled into the image_open_failed text.
    if (const platform::io_error error = platform::attach_image(path)) {
        show_message(ui_text("image_open_failed").arg(error.message), short_title(),
                     warning_buttons::ok, this);
        return false;
    }
    on_click_volume_refresh();
    drive->refresh_drives();
    update();
    return true;
}

// Renders each page of the main window (window 800 x 600) to a PNG, so the look can be
// checked without a display:
//   kestrafind-screens [--language NAME] OUTPUT_FOLDER [DISK_IMAGE...]
// Only the given disk images are listed as drives, never the machine's own disks. Run it
// in the build folder (language.ini and Kestrafind.ini are read from there).

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QThread>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"
#include "i18n/language.h"
#include "i18n/settings.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "platform/catalog.h"
#include "results/preview.h"
#include "results/recovery_window.h"
#include "shell/main_window.h"
#include "shell/startup.h"

namespace {

// The system catalog restricted to attached images.
class images_only_catalog : public platform::Catalog {
public:
    explicit images_only_catalog(platform::Catalog& system) : system_(system) {}
    std::optional<platform::drive_info_s> drive(int n) override {
        if (n >= platform::attached_images().size()) return std::nullopt;
        return system_.drive(n);
    }
    std::optional<std::vector<platform::volume_info_s>> volumes() override {
        // Probed from the image files alone: the machine's own disks are not looked at.
        return platform::attached_image_volumes();
    }
    bool may_read(const platform::volume_info_s& v) override { return system_.may_read(v); }

private:
    platform::Catalog& system_;
};

// Runs the event loop until `done` holds, for at most two minutes.
template <class F>
void wait_for(F done) {
    for (int i = 0; i < 1200 && !done(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    QCoreApplication::processEvents();
}

// Scans the first FAT or NTFS volume of the images (while the page is hidden, so no
// question is asked), opens the first folder, ticks its first file and previews a
// picture or text in it.
void show_scan_results(recovery_window_c* page) {
    for (size_t i = 1; i < volume_list.size(); ++i) {
        const volume_item_s& v = volume_list[i];
        if (v.file_system != QLatin1String("NTFS") && !v.file_system.startsWith(QLatin1String("FAT"))) continue;
        if (page->begin_scan(v, false) != 0) return;
        wait_for([page] { return !page->scanning(); });
        TreeModel* tree = page->folder_model();
        const QModelIndex top = tree->index(0, 0);
        if (!top.isValid()) continue;
        const QModelIndex folder = tree->rowCount(top) > 0 ? tree->index(0, 0, top) : top;
        page->tv_dirtree->setCurrentIndex(folder);
        page->on_tree_clicked(folder);
        const auto& rows = page->row_list();
        if (rows.empty()) return;
        recovery_model_c* model = page->file_model();
        page->on_list_clicked(model->index(0, 0));
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].size <= kPreviewMaxBytes) {
                page->table()->setCurrentIndex(model->index(static_cast<int>(r), 1));
                page->on_list_clicked(model->index(static_cast<int>(r), 1));
                break;
            }
        }
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    load_settings();
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--language")) {
        // As if the language had been chosen at the last start.
        load_language(QStringLiteral("English"), false);
        if (load_language(args[1], true) != 0 || language_names.indexOf(args[1]) < 0) {
            std::fprintf(stderr, "no language %s in language.ini\n", qPrintable(args[1]));
            return 2;
        }
        args = args.mid(2);
    }
    if (language_is_rtl()) app.setLayoutDirection(Qt::RightToLeft);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--language NAME] OUTPUT_FOLDER [DISK_IMAGE...]\n",
                     argv[0]);
        return 2;
    }
    images_only_catalog catalog(platform::catalog());
    platform::set_catalog_for_testing(&catalog);
    for (const QString& image : args.mid(1)) {
        if (auto error = platform::attach_image(image)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return 1;
        }
    }
    const QDir out(args[0]);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args[0]));
        return 1;
    }

    main_window_c window;
    window.resize(800, 600);
    window.show();
    init_c worker;
    QObject::connect(&worker, &init_c::init_finished, &window, &main_window_c::on_init_finished);
    worker.start();
    worker.wait();
    QCoreApplication::processEvents();
    if (drive_list.size() > 1)
        window.volume_page()->lv_volumes->setCurrentIndex(
            window.volume_page()->current_model()->index(1, 0));

    const char* names[] = {"home", "volume", "drive", "partition", "recovery"};
    for (int page = 0; page < 5; ++page) {
        if (page == kPagePartition && drive_list.size() > 1) {
            window.partition_page()->start_search(drive_list[1]);
            wait_for([&] { return !window.partition_page()->search().isRunning(); });
        }
        if (page == kPageRecovery) show_scan_results(window.recovery_page());
        window.show_page(page);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            window.repaint();
        }
        const QString file = out.filePath(QStringLiteral("%1.png").arg(QLatin1String(names[page])));
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }
    platform::set_catalog_for_testing(nullptr);
    disk_table_shutdown();
    return 0;
}

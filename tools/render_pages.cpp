// Renders each page of the main window (window 800 x 600) to a PNG, so the look can be
// checked without a display:
//   kestrafind-screens OUTPUT_FOLDER [DISK_IMAGE...]
// Only the given disk images are listed as drives, never the machine's own disks. Run it
// in the build folder (language.ini and Kestrafind.ini are read from there).

#include <cstdio>

#include <QApplication>
#include <QDir>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"
#include "i18n/settings.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "platform/catalog.h"
#include "shell/main_window.h"
#include "partition/partition_window.h"
#include "results/recovery_window.h"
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
        auto all = system_.volumes();
        if (!all) return all;
        std::vector<platform::volume_info_s> images;
        for (auto& v : *all)
            if (v.disk_number >= 0 && v.disk_number < platform::attached_images().size())
                images.push_back(std::move(v));
        return images;
    }
    bool may_read(const platform::volume_info_s& v) override { return system_.may_read(v); }

private:
    platform::Catalog& system_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [DISK_IMAGE...]\n", argv[0]);
        return 2;
    }
    load_settings();
    QApplication app(argc, argv);
    images_only_catalog catalog(platform::catalog());
    platform::set_catalog_for_testing(&catalog);
    for (int i = 2; i < argc; ++i) {
        if (auto error = platform::attach_image(QString::fromLocal8Bit(argv[i]))) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message));
            return 1;
        }
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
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
    if (drive_list.size() > 1) window.volume_page()->lv_volumes->setCurrentIndex(
        window.volume_page()->current_model()->index(1, 0));

    const char* names[] = {"home", "volume", "drive", "partition", "recovery"};
    for (int page = 0; page < 5; ++page) {
        if (page == kPagePartition && drive_list.size() > 1)
            window.partition_page()->start_search(drive_list[1]);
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

/*
 * Runs the partition page. start_search clears the list and starts partition_repair_c on its own
 * thread. Each partition_found signal, delivered queued to this widget's thread, and the 400 ms
 * timer pull a fresh copy of the found list and the progress, which the list view shows through
 * partition_model_c and partition_delegate_c. on_repair_clicked takes the selected rows or every
 * partition found, checks them for conflicts and mounted volumes, and asks the repair object for a
 * plan. It shows that plan and writes it, with a timestamped backup file, only after an explicit
 * Yes.
 */
#include "partition/partition_window.h"

#include <QDateTime>
#include <QDir>
#include <QPainter>

#include <algorithm>

#include <QMessageBox>

#include "i18n/format.h"
#include "platform/data_paths.h"
#include "platform/mounts.h"
#include "i18n/language.h"
#include "shell/messages.h"

partition_model_c::partition_model_c(std::vector<partition_item_s> items, QObject* parent)
    : QAbstractListModel(parent), partitions(std::move(items)) {}

int partition_model_c::rowCount(const QModelIndex& parent) const {
    // A flat list: children of a valid index have no rows. There is one extra row for the header,
    // so 3 partitions give 4 rows.
    return parent.isValid() ? 0 : static_cast<int>(partitions.size()) + 1;
}

// Row 0 yields a default item whose empty file system makes the delegate draw the header. Rows
// past the copy, other roles and invalid indexes yield an empty QVariant.
QVariant partition_model_c::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0) return {};
    if (index.row() == 0) return QVariant::fromValue(partition_item_s{});  // the header row
    const auto row = static_cast<size_t>(index.row() - 1);
    if (row >= partitions.size()) return {};
    return QVariant::fromValue(partitions[row]);
}

QSize partition_delegate_c::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row is a fixed 30 pixels tall and spans the view's width.
    return {option.rect.width(), 30};
}

// Five columns start at 0, 20, 40, 60 and 80 per cent of the row's width, with text inset 15
// pixels; a 500-pixel row puts them at 0, 100, 200, 300 and 400. Values that are no
// partition_item_s fall back to the default painting.
void partition_delegate_c::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.canConvert<partition_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const partition_item_s item = value.value<partition_item_s>();
    const QRect r = option.rect;
    const double w = r.width();
    const int y = r.top();
    painter->save();
    // Even rows get a tint and the selection colour paints over it. The header, row 0, is then
    // filled again in its own colour.
    if (index.row() % 2 == 0) painter->fillRect(r, QColor(241, 250, 255));
    if (option.state & QStyle::State_Selected) painter->fillRect(r, QColor(81, 149, 206));
    auto at = [&](double fraction) { return r.left() + static_cast<int>(fraction * w); };
    // An empty file system marks the header row, which data() gives for row 0.
    if (item.file_system.isEmpty()) {
        painter->fillRect(r, QColor(232, 246, 255));
        painter->setPen(QColor(211, 231, 255));
        for (double f : {0.2, 0.4, 0.6, 0.8}) painter->drawLine(at(f), y, at(f), y + r.height());
        painter->setFont(QFont(QStringLiteral("Verdana"), 10));
        painter->setPen(Qt::black);
        painter->drawText(r.left() + 15, y + 20, ui_text("partition_number"));
        painter->drawText(at(0.2) + 15, y + 20, ui_text("partition_fs"));
        painter->drawText(at(0.4) + 15, y + 20, ui_text("partition_ss"));
        painter->drawText(at(0.6) + 15, y + 20, ui_text("partition_es"));
        painter->drawText(at(0.8) + 15, y + 20, ui_text("drive_size"));
    } else {
        painter->setFont(QFont(QStringLiteral("Verdana"), 8));
        painter->setPen(Qt::black);
        // Row 0 is the header: the first partition found is number 0.
        painter->drawText(r.left() + 15, y + 20, QString::number(index.row() - 1));
        painter->drawText(at(0.2) + 15, y + 20, item.file_system);
        painter->drawText(at(0.4) + 15, y + 20, QString::number(item.start_sector));
        painter->drawText(at(0.6) + 15, y + 20, QString::number(item.end_sector));
        // The count includes both ends, and a reversed range counts as 0 instead of wrapping. For
        // example, sectors 2048 to 4095 are 2048 sectors, which is 1 MiB at 512 bytes per sector.
        const uint64_t sectors =
            item.end_sector >= item.start_sector ? item.end_sector - item.start_sector + 1 : 0;
        painter->drawText(at(0.8) + 15, y + 20, format_size(sectors * item.sector_bytes));
    }
    painter->restore();
}

partition_window_c::partition_window_c(QObject* main) : main_window(main) {
    // Registers partition_item_s with Qt's meta-type system under this name before any model hands
    // it out in a QVariant.
    qRegisterMetaType<partition_item_s>("partition_item_s");
    setupUi(this);
    lv_volumes->setItemDelegate(new partition_delegate_c(lv_volumes));
    lv_volumes->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Several rows may be chosen for the repair when found partitions conflict.
    lv_volumes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list starts with only its header row.
    install_model({});
    for (QPushButton* b : {btn_back, btn_stop, btn_repair}) b->resize(100, 30);
    btn_back->setText(ui_text("btn_back"));
    btn_stop->setText(ui_text("btn_stop"));
    btn_repair->setText(ui_text("btn_repair"));

    // partition_found is emitted on the search thread, so this connection runs the slot later on
    // this widget's thread, where touching the view is allowed.
    connect(&search_thread, &partition_repair_c::partition_found, this,
            &partition_window_c::on_partition_found);
    connect(&search_thread, &QThread::finished, this, &partition_window_c::on_thread_finished);
    connect(btn_stop, &QPushButton::clicked, this, &partition_window_c::on_stop_clicked);
    connect(&timer, &QTimer::timeout, this, &partition_window_c::on_timer);
    connect(btn_repair, &QPushButton::clicked, this, &partition_window_c::on_repair_clicked);
    // Progress is polled rather than signalled: every 400 ms the bar takes the search's current
    // fraction.
    timer.start(400);
    progress_bar.set_images(QStringLiteral(":/images/partition_search/loding_on.png"),
                            QColor(226, 240, 253));
}

partition_window_c::~partition_window_c() {
    // Ends the search before the members it reports into are torn down.
    stop_search();
}

void partition_window_c::install_model(std::vector<partition_item_s> items) {
    // The view is switched to the new model before the old one is deleted, so it never refers to a
    // freed model. Replacing the model also gives the view a new selection model, so any earlier
    // row selection is dropped.
    auto* fresh = new partition_model_c(std::move(items), this);
    lv_volumes->setModel(fresh);
    delete model;
    model = fresh;
}

int partition_window_c::start_search(const drive_item_s& drive) {
    // Any earlier search ends first, so only one search thread reads a drive at a time.
    stop_search();
    install_model({});
    // Cleared so that last_backup() speaks only of repairs made after this search.
    backup_file.clear();
    progress_bar.set_value(0.0);
    btn_stop->setText(ui_text("btn_stop"));
    search_thread.start_search(drive);
    update();
    return 0;
}

void partition_window_c::stop_search() {
    if (!search_thread.isRunning()) return;
    // The search checks the request before each 128 KiB window, so this is short; a
    // forced end could leave the drive open mid-read.
    search_thread.request_stop();
    search_thread.wait();
    // With no search running, the same button restarts it (see on_stop_clicked).
    btn_stop->setText(ui_text("btn_start"));
}

void partition_window_c::on_partition_found() {
    // The whole list is copied again under the repair object's lock rather than a single row being
    // appended.
    install_model(search_thread.partitions());
}

void partition_window_c::on_thread_finished() {
    btn_stop->setText(ui_text("btn_start"));
    // Picks up the final list and the final progress, including whatever arrived after the last
    // timer tick.
    install_model(search_thread.partitions());
    progress_bar.set_value(search_thread.progress());
    update();
}

void partition_window_c::on_timer() {
    progress_bar.set_value(search_thread.progress());
    update();
}

// One button that toggles: it stops a running search, otherwise it searches again the drive last
// handed to the repair object.
void partition_window_c::on_stop_clicked() {
    if (search_thread.isRunning()) {
        stop_search();
        return;
    }
    const drive_item_s drive = search_thread.drive();
    if (drive.path.isEmpty()) return;  // never started: no drive to search again
    start_search(drive);
}

namespace {

QString found_text(const partition_item_s& p) {
    // For example "NTFS 2048–4095": the file system and the inclusive sector range.
    return QStringLiteral("%1 %2–%3").arg(p.file_system).arg(p.start_sector).arg(p.end_sector);
}

QString entry_text(const partition::table_entry_s& e, partition::table_kind kind) {
    // A GPT type shows as the first 8 characters of its GUID text, and an MBR type as two hex
    // digits, so type 7 reads "0x07".
    const QString type = kind == partition::table_kind::gpt
                             ? partition::guid_text(e.type_guid).left(8)
                             : QStringLiteral("0x%1").arg(e.mbr_type, 2, 16, QChar(u'0'));
    return QStringLiteral("%1 %2–%3").arg(type).arg(e.first).arg(e.last);
}

// The table now and after the repair, one line per entry, in numbers only: it stands in
// a translated question.
QString preview(const partition::repair_plan_s& plan) {
    // Pairs each planned entry with the current entry at the same place, then lists old and new
    // side by side under a first line such as "MBR → GPT".
    QStringList lines;
    auto same = [](const partition::table_entry_s& a, const partition::table_entry_s& b) {
        // Entries are the same when slot, logical flag and first sector agree. The last current
        // entry to match wins.
        return a.slot == b.slot && a.logical == b.logical && a.first == b.first;
    };
    lines << QStringLiteral("%1 → %2")
                 .arg(partition::table_kind_name(plan.current.kind), partition::table_kind_name(plan.kind));
    for (const auto& e : plan.planned) {
        // A dot labels logical entries, and a primary entry shows its slot counted from 1.
        const QString label = e.logical ? QStringLiteral("·") : QString::number(e.slot + 1);
        const partition::table_entry_s* before = nullptr;
        for (const auto& c : plan.current.entries)
            if (same(c, e)) before = &c;
        // "+ " and the trailing file system mark entries the repair adds; a dash stands for a slot
        // that is empty now.
        lines << QStringLiteral("%1:  %2  →  %3%4")
                     .arg(label, before ? entry_text(*before, plan.current.kind) : QStringLiteral("—"),
                          e.added ? QStringLiteral("+ ") : QString(), entry_text(e, plan.kind))
                     .append(e.added ? QStringLiteral("  ") + e.file_system : QString());
    }
    return lines.join(u'\n');
}

QStringList refused_texts(const partition::repair_plan_s& plan) {
    // Lists only the found partitions the plan leaves out. Overlaps also name the table entry they
    // clash with, and every other fate gets one generic line.
    QStringList out;
    for (const auto& f : plan.fates) {
        if (f.what == partition::fate::matches || f.what == partition::fate::added) continue;
        out << (f.what == partition::fate::overlaps
                    ? ui_text("partition_refused_overlap").arg(found_text(f.item), entry_text(f.other, plan.kind))
                    : ui_text("partition_refused_other").arg(found_text(f.item)));
    }
    return out;
}

// Found partitions that cannot be written together: overlapping ones, and ones running
// past the drive's end.
bool conflicting(const std::vector<partition_item_s>& items, uint64_t drive_bytes) {
    // The ranges are inclusive, so sectors 0–10 and 10–20 conflict. A drive size of 0 skips the
    // end check. Otherwise, for a 1,000,000-byte drive with 512-byte sectors, the last sector is
    // 1952, and an end sector of 1953 conflicts.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& a = items[i];
        if (drive_bytes != 0 && a.end_sector >= drive_bytes / a.sector_bytes) return true;
        for (size_t j = i + 1; j < items.size(); ++j)
            if (a.start_sector <= items[j].end_sector && items[j].start_sector <= a.end_sector) return true;
    }
    return false;
}

// Returns true only when Yes was clicked.
bool ask_no_by_default(const QString& text, QWidget* parent) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(short_title());
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Enter and Escape both mean No: writing a partition table takes a deliberate click.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

void partition_window_c::on_repair_clicked() {
    // The found list may still grow and the drive is still open while the search runs, so the
    // click is ignored.
    if (search_thread.isRunning()) return;
    const std::vector<partition_item_s> found = search_thread.partitions();
    if (found.empty()) {
        show_warning("partition_none_found", short_title(), warning_buttons::ok, this);
        return;
    }
    // The rows the user selected, or every partition found.
    std::vector<partition_item_s> chosen;
    for (const QModelIndex& index : lv_volumes->selectionModel()->selectedIndexes()) {
        // Rows are counted down by one for the header, and a selected header row is skipped. With
        // no valid row selected, every partition found is used.
        const int row = index.row() - 1;  // row 0 is the header
        if (row >= 0 && static_cast<size_t>(row) < found.size()) chosen.push_back(found[static_cast<size_t>(row)]);
    }
    if (chosen.empty()) chosen = found;
    // Ordered by start sector before the conflict check, the plan and the repair.
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& a, const auto& b) { return a.start_sector < b.start_sector; });
    const drive_item_s drive = search_thread.drive();
    // The conflict check applies only to more than one partition. A single partition running past
    // the end goes on to the plan, which lists it as not written.
    if (conflicting(chosen, drive.size) && chosen.size() > 1) {
        show_warning("partition_pick", short_title(), warning_buttons::ok, this);
        return;
    }
    // The mount check comes before planning, and any volume of the drive still mounted stops the
    // repair.
    const QStringList mounted = platform::mounted_volumes_of(drive.path);
    if (!mounted.isEmpty()) {
        show_message(ui_text("partition_mounted").arg(mounted.join(QStringLiteral(", "))), short_title(),
                     warning_buttons::ok, this);
        return;
    }
    const partition::repair_plan_s plan = search_thread.plan(nullptr, &chosen);
    if (plan.refused != partition::refusal::none) {
        QString text;
        if (plan.refused == partition::refusal::whole_disk) {
            // Names the chosen partition that starts at sector 0; if there are several, the last
            // one is named.
            for (const auto& p : chosen)
                if (p.start_sector == 0) text = ui_text("partition_whole_disk").arg(found_text(p));
        } else if (plan.refused == partition::refusal::nothing_to_add) {
            text = ui_text("partition_nothing_to_add");
            const QStringList why = refused_texts(plan);
            if (!why.isEmpty()) text += QStringLiteral("\n\n") + why.join(u'\n');
        } else {
            text = ui_text("partition_repair_failed");
        }
        show_message(text, short_title(), warning_buttons::ok, this);
        return;
    }
    // The question carries the drive's native path and the numeric preview, followed by the lines
    // for the partitions that will not be written.
    QString question = ui_text("partition_query_drive").arg(QDir::toNativeSeparators(drive.path), preview(plan));
    const QStringList refused = refused_texts(plan);
    if (!refused.isEmpty()) question += QStringLiteral("\n\n") + refused.join(u'\n');
    if (!ask_no_by_default(question, this)) return;

    QString folder = backup_folder;
    // An empty backup folder falls back to the per-user data folder, which is created if needed.
    if (folder.isEmpty())
        folder = platform::user_data_folder();
    QDir().mkpath(folder);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString file = QDir(folder).filePath(QStringLiteral("partition-backup-%1.bin").arg(stamp));
    // A name already taken within the same second gets "-2", "-3" and so on; after "-999" the loop
    // stops and passes on the last name tried.
    for (int n = 2; QFileInfo::exists(file) && n < 1000; ++n)
        file = QDir(folder).filePath(QStringLiteral("partition-backup-%1-%2.bin").arg(stamp).arg(n));

    QString why;  // for the log of a caller; the box says it in the user's language
    bool wrote = false;
    // A failed repair that still changed the drive keeps the backup path, because the backup then
    // holds the sectors that were replaced. When nothing was written, last_backup() stays empty.
    if (search_thread.repair(file, &why, &wrote, &chosen) == 0) {
        backup_file = file;
        show_message(ui_text("partition_backup_saved").arg(QDir::toNativeSeparators(file)),
                     short_title(), warning_buttons::ok, this);
    } else if (wrote) {
        backup_file = file;
        show_message(ui_text("partition_repair_partial").arg(QDir::toNativeSeparators(file)), short_title(),
                     warning_buttons::ok, this);
    } else {
        show_warning("partition_repair_failed", short_title(), warning_buttons::ok, this);
    }
}

void partition_window_c::resizeEvent(QResizeEvent*) {
    // The layout is fixed: the list fills the window below the 120-pixel status band, the buttons
    // sit 54 pixels above the bottom edge, and the stop button is at the top right.
    const int w = width(), h = height();
    btn_back->move(200, h - 54);
    btn_repair->move(w - 300, h - 54);
    btn_stop->move(w - 168, 42);
    lv_volumes->setGeometry(25, 120, w - 50, h - 180);
}

void partition_window_c::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap band(QStringLiteral(":/images/background/bai.png"));
    // The background image tiles a band as tall as the image, or 50 pixels when the image cannot
    // be loaded.
    painter.fillRect(QRect(0, 0, width(), band.isNull() ? 50 : band.height()), QBrush(band));
    painter.drawPixmap(45, 30,
                       QPixmap(QStringLiteral(":/images/partition_search/icon_found1.png")));
    painter.setPen(QColor(139, 184, 241));
    painter.drawRect(25, 12, width() - 50, 92);
    progress_bar.draw(&painter, QRect(120, 50, 450, 12));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Verdana"), 10));
    // One status line: searching, nothing found after a completed search, or the error text in red
    // after an open or read failure. A stopped search, or one that found something, shows no line.
    if (search_thread.isRunning()) {
        painter.drawText(120, 40, ui_text("partition_text1"));
    } else if (search_thread.last_end() == partition_repair_c::search_end::completed &&
               search_thread.partition_count() == 0) {
        painter.drawText(120, 40, ui_text("partition_nothing_found"));
    } else if (const auto end = search_thread.last_end();
               end == partition_repair_c::search_end::open_failed ||
               end == partition_repair_c::search_end::read_error) {
        // Why the list may be short or empty.
        painter.setPen(Qt::red);
        painter.drawText(120, 40, search_thread.last_error());
    }
}

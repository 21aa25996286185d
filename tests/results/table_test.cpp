// The found-file table: sorting each column both ways by its raw value, the header's
// check-all box and sort sections, and keyboard movement acting as a click.

#include <gtest/gtest.h>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "results/recovery_model.h"
#include "results/table_view.h"

namespace {

// Sets only the fields the sort and check tests read. checked defaults to false, so only rows
// passed true start ticked.
recovery_item_s row(const char* name, uint64_t size, int64_t date1, int64_t date2,
                    bool checked = false) {
    recovery_item_s r;
    r.name = QString::fromUtf8(name);
    r.size = size;
    r.date1 = date1;
    r.date2 = date2;
    r.checked = checked;
    return r;
}

// The values make each column's order differ from the others. Sizes run from 0 to 2^40 to need 64
// bits, date1 has a negative value, and names mix case, a prefix ("a" before "a.txt") and a
// non-ASCII letter. Only b.txt and a are ticked.
std::vector<recovery_item_s> sample_rows() {
    return {row("b.txt", 300, 50, 7, true), row("B.txt", 20, 10, 9),
            row("a.txt", 1ull << 40, 30, 8), row("a", 0, -5, 1000, true),
            row("ä.txt", 4000, 20, 3)};
}

// The raw values of a column, top to bottom.
QVariantList column(const recovery_model_c& model, int col) {
    // DisplayRole answers with the whole row, so kRawValueRole is what gives one comparable value
    // per cell. The comparison is against stored numbers and strings, not formatted text.
    QVariantList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.data(model.index(r, col), recovery_model_c::kRawValueRole);
    return out;
}

// Each column is sorted three times in a row. The first sort_by_column on a column sorts it
// ascending, the second reverses it and the third sorts it ascending again, so the direction
// toggles per column.
TEST(FoundFileTable, EachColumnSortsAscendingThenDescending) {
    // up is the expected ascending raw column. The descending expectation is just up reversed,
    // which works because every column in the sample holds five distinct values. In the name
    // column, "ä" (U+00E4) is above every ASCII letter, so ä.txt comes last.
    struct {
        int col;
        QVariantList up;
    } const cases[] = {
        // UTF-16 code units, case-sensitive: upper case before lower, a prefix first.
        {kColumnName,
         {QStringLiteral("B.txt"), QStringLiteral("a"), QStringLiteral("a.txt"),
          QStringLiteral("b.txt"), QStringLiteral("ä.txt")}},
        {kColumnSize, {0ull, 20ull, 300ull, 4000ull, 1ull << 40}},
        {kColumnDate1, {-5ll, 10ll, 20ll, 30ll, 50ll}},
        {kColumnDate2, {3ll, 7ll, 8ll, 9ll, 1000ll}},
    };
    for (const auto& c : cases) {
        // A fresh vector and model for every case, so the direction left over from one column
        // cannot affect the next.
        std::vector<recovery_item_s> rows = sample_rows();
        // The model gets the address of rows. The final loop reads rows directly, so whatever the
        // sorts do to the vector must keep each checked flag on its own name.
        recovery_model_c model(&rows);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.sort_by_column(c.col);
        EXPECT_EQ(column(model, c.col), c.up) << c.col;
        model.sort_by_column(c.col);
        QVariantList down = c.up;
        std::reverse(down.begin(), down.end());
        EXPECT_EQ(column(model, c.col), down) << c.col;
        model.sort_by_column(c.col);
        EXPECT_EQ(column(model, c.col), c.up) << c.col;
        // Three sorts give exactly three dataChanged emissions.
        EXPECT_EQ(changed.count(), 3);
        // Check marks travel with their rows.
        for (const auto& r : rows)
            EXPECT_EQ(r.checked, r.name == QLatin1String("b.txt") || r.name == QLatin1String("a"));
    }
}

TEST(FoundFileTable, ModelCarriesWholeRowsAndHeaderTexts) {
    std::vector<recovery_item_s> rows = sample_rows();
    recovery_model_c model(&rows);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.columnCount(), 5);
    // Asking for rows under a valid index gives 0: the model is flat, with no children below any
    // cell.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    // Row 2 is a.txt in the unsorted sample. Every column answers DisplayRole with the same whole
    // recovery_item_s.
    for (int col = 0; col < kColumnCount; ++col)
        EXPECT_EQ(model.data(model.index(2, col), Qt::DisplayRole).value<recovery_item_s>().name,
                  QStringLiteral("a.txt"));
    // Row 9 lies past the five rows, and the model answers with an invalid QVariant.
    EXPECT_FALSE(model.data(model.index(9, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("checkbox"));
    // Column 0's horizontal header text is "checkbox", while vertical headers give nothing.
    EXPECT_FALSE(model.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // set_checked writes straight into the vector and signals just the changed row's column-0
    // cell.
    model.set_checked(1, true);
    EXPECT_TRUE(rows[1].checked);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 0));
    // An empty table sorts without complaint.
    std::vector<recovery_item_s> none;
    recovery_model_c empty(&none);
    empty.sort_by_column(kColumnName);
    // The first sort of a column leaves it ascending, even with no rows to order.
    EXPECT_TRUE(empty.ascending(kColumnName));
}

class HeaderTest : public ::testing::Test {
protected:
    // Fixed section widths (33, 235, then 100 each) give known x positions. The widget is shown
    // and exposed so presses land on real geometry.
    void SetUp() override {
        rows = sample_rows();
        model = std::make_unique<recovery_model_c>(&rows);
        view.setHorizontalHeader(header);
        view.setModel(model.get());
        header->resizeSection(0, 33);
        header->resizeSection(1, 235);
        for (int i = 2; i < 5; ++i) header->resizeSection(i, 100);
        view.resize(700, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Presses at y=10, inside the 24-pixel header height asserted below.
    void press(int x) { QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(x, 10)); }

    std::vector<recovery_item_s> rows;
    std::unique_ptr<recovery_model_c> model;
    MyQTableView view;
    // This initializer takes &view, so view must stay declared before header. The header is
    // parented to view, and the view deletes it.
    MyHeaderView* header = new MyHeaderView(&view);
};

TEST_F(HeaderTest, SectionsSortAndTheBoxChecksAll) {
    QSignalSpy sorts(header, &MyHeaderView::sort_column);
    QSignalSpy checks(header, &MyHeaderView::check_all);
    // Right edges of the sections as laid out (the style may widen the first one).
    int edge[5];
    // Running sum of section widths. With the requested sizes this gives edge = {33, 268, 368,
    // 468, 568}.
    for (int i = 0, sum = 0; i < 5; ++i) edge[i] = sum += header->sectionSize(i);
    struct {
        int x;
        // -1 means the press must emit no sort_column at all.
        int sort;  // -1: none
    } const cases[] = {
        {edge[0] + 1, 1}, {edge[1] - 1, 1}, {edge[1], -1},    {edge[1] + 1, 2}, {edge[2], -1},
        {edge[2] + 5, 3}, {edge[3], -1},    {edge[3] + 5, 4}, {edge[4], -1},    {edge[4] + 20, -1},
    };
    // A press exactly on a cumulative edge sorts nothing, while a pixel inside a section sorts
    // that section. Past the last section, still within the 700-pixel view, nothing sorts.
    for (const auto& c : cases) {
        sorts.clear();
        press(c.x);
        if (c.sort < 0) {
            EXPECT_EQ(sorts.count(), 0) << c.x;
        } else {
            ASSERT_EQ(sorts.count(), 1) << c.x;
            EXPECT_EQ(sorts[0][0].toInt(), c.sort);
        }
    }
    EXPECT_EQ(checks.count(), 0);
    // The box toggles: the press at x=5 emits check_all(true), then the press exactly at edge[0]
    // emits false. The boundary between the first two sections counts as the box.
    press(5);
    press(edge[0]);
    ASSERT_EQ(checks.count(), 2);
    EXPECT_TRUE(checks[0][0].toBool());
    EXPECT_FALSE(checks[1][0].toBool());
    EXPECT_EQ(header->sizeHint().height(), 24);
}

TEST_F(HeaderTest, ArrowKeysAndSpaceActAsClicks) {
    QSignalSpy clicks(&view, &QAbstractItemView::clicked);
    // Starts at row 0, column 0. Down moves to row 1 and is reported as a click there.
    view.setCurrentIndex(model->index(0, 0));
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].value<QModelIndex>(), model->index(1, 0));
    // Moving within the row is not a click.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(clicks.count(), 1);
    QTest::keyClick(&view, Qt::Key_Space);
    ASSERT_EQ(clicks.count(), 2);
    // Space reports (1,0), the same index Down reported.
    EXPECT_EQ(clicks[1][0].value<QModelIndex>(), model->index(1, 0));
}

TEST(FoundFileTable, DatesShowAsLocalDays) {
    // A timestamp of 0 means no date and formats as an empty string.
    EXPECT_EQ(table_date_text(0), QString());
    // Local noon on a leap day is turned into epoch seconds. It must read back as the same local
    // day in yyyy-MM-dd form.
    const QDateTime noon(QDate(2024, 2, 29), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(table_date_text(noon.toSecsSinceEpoch()), QStringLiteral("2024-02-29"));
}

}  // namespace

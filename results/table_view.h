#pragma once
// The found-file table's view: a header whose first section is a check-all box and
// whose other sections sort, a painter for the rows, and a view that treats moving to
// another row by keyboard like a click on it.

#include <QHeaderView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableView>

class MyHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit MyHeaderView(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool check_all_state = false;

signals:
    void check_all(bool var);
    void sort_column(int col);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QPixmap unchecked_image;
    QPixmap checked_image;
};

class recovery_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit recovery_delegate_c(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QPixmap unchecked_image;
    QPixmap checked_image;
};

class MyQTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    // Arrow keys that change the row act as a click on the new current cell; Space acts
    // as a click on the check box of the current row.
    void keyPressEvent(QKeyEvent* event) override;
};

// The date text of the table: local date "yyyy-MM-dd"; empty for 0 (unknown).
QString table_date_text(int64_t seconds);

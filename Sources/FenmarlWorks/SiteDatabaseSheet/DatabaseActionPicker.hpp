#pragma once

#include <QWidget>

class QAbstractButton;

namespace fenmarl {

// The database sheet's mode control: "Link Existing" (false) and "Create & Link" (true) as two
// segments, one lit.
class DatabaseActionPicker : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseActionPicker(QWidget* parent = nullptr);

    bool creating() const { return creating_; }
    // Lights the segment; emits `creatingChanged` only when the choice changed.
    void setCreating(bool creating);
    QAbstractButton* segment(bool creating) const { return creating ? create_ : link_; }

signals:
    void creatingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool creating_ = false;
    QAbstractButton* link_;
    QAbstractButton* create_;
};

} // namespace fenmarl
